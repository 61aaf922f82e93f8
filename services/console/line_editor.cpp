#include "services/console/line_editor.hpp"

#include "services/console/key_decoder.hpp"

namespace molvanex {

namespace {

constexpr char kEnter = 13;
constexpr char kBackspace = 8;
constexpr char kEscape = 27;
constexpr char kCtrlC = 3;

}  // namespace

LineEditor::Result LineEditor::Apply(std::string_view key) {
    if (key.size() == 2 && key[0] == '\0') return ApplyExtended(static_cast<std::uint8_t>(key[1]));
    if (key.size() != 1) return Result::Refused;

    switch (key[0]) {
        case kEnter:
            return Result::Accepted;
        case kCtrlC:
            return Result::Break;
        case kBackspace:
            if (position_ == 0) return Result::Refused;
            --position_;
            text_.erase(position_, 1);
            return Result::Changed;
        case kEscape: {
            // Nothing to clear is not worth a beep: the key still did its job.
            const bool had_text = !text_.empty();
            text_.clear();
            position_ = 0;
            return had_text ? Result::Changed : Result::Moved;
        }
        default:
            return Enter(key[0]);
    }
}

LineEditor::Result LineEditor::ApplyExtended(std::uint8_t scan_code) {
    switch (scan_code) {
        case scan::kLeft:
            if (position_ == 0) return Result::Refused;
            --position_;
            return Result::Moved;
        case scan::kRight:
            if (position_ < text_.size()) {
                ++position_;
                return Result::Moved;
            }
            // Past the end, Right types a blank, as the space bar would there.
            return Enter(' ');
        case scan::kHome:
            position_ = 0;
            return Result::Moved;
        case scan::kEnd:
            position_ = text_.size();
            return Result::Moved;
        case scan::kDel:
            if (position_ == text_.size()) return Result::Refused;
            text_.erase(position_, 1);
            return Result::Changed;
        case scan::kIns:
            insert_ = !insert_;
            return Result::Moved;
        default:
            return Result::Refused;
    }
}

LineEditor::Result LineEditor::Enter(char byte) {
    const bool replaces = !insert_ && position_ < text_.size();
    if (replaces) {
        text_[position_] = byte;
    } else {
        if (text_.size() >= kMaxLength) return Result::Refused;
        text_.insert(position_, 1, byte);
    }
    ++position_;
    return Result::Changed;
}

}  // namespace molvanex
