#include "services/console/line_editor.hpp"

#include "services/console/key_decoder.hpp"

namespace molvanex {

namespace {

using Edit = LineEditor::Edit;

// One row of the key table: a character key (its byte) or a key that gives
// no character (its scan code), and the edit it asks for.
struct Binding {
    bool extended;
    std::uint8_t code;
    Edit edit;
};

constexpr Binding kKeyTable[] = {
    // The PC's keys.
    {false, 13, Edit::Accept},  // Enter
    {false, 3, Edit::Break},    // Ctrl-C
    {false, 8, Edit::Backspace},
    {false, 27, Edit::Clear},  // Esc
    {true, scan::kLeft, Edit::Left},
    {true, scan::kRight, Edit::Right},
    {true, scan::kHome, Edit::Home},
    {true, scan::kEnd, Edit::End},
    {true, scan::kDel, Edit::Delete},
    {true, scan::kIns, Edit::ToggleInsert},
    // The Unix line-editing keys (Ctrl-H is Backspace above).
    {false, 1, Edit::Home},            // Ctrl-A
    {false, 5, Edit::End},             // Ctrl-E
    {false, 2, Edit::Left},            // Ctrl-B
    {false, 6, Edit::Right},           // Ctrl-F
    {false, 21, Edit::DeleteToStart},  // Ctrl-U
    {false, 11, Edit::DeleteToEnd},    // Ctrl-K
    {false, 23, Edit::DeleteWord},     // Ctrl-W
};

bool IsBlank(char byte) { return byte == ' '; }

}  // namespace

LineEditor::Edit LineEditor::EditFor(std::string_view key) {
    const bool extended = key.size() == 2 && key[0] == '\0';
    if (!extended && key.size() != 1) return Edit::Refuse;
    const auto code = static_cast<std::uint8_t>(key.back());
    for (const Binding& binding : kKeyTable) {
        if (binding.extended == extended && binding.code == code) return binding.edit;
    }
    // Any other key giving no character, and any other control byte (Tab,
    // Ctrl-D, DEL...), would only put a glyph in the text.
    if (extended || code < 32 || code == 127) return Edit::Refuse;
    return Edit::Type;
}

LineEditor::Result LineEditor::Apply(std::string_view key) {
    switch (EditFor(key)) {
        case Edit::Type:
            return Enter(key[0]);
        case Edit::Accept:
            return Result::Accepted;
        case Edit::Break:
            return Result::Break;
        case Edit::Left:
            if (position_ == 0) return Result::Refused;
            --position_;
            return Result::Moved;
        case Edit::Right:
            if (position_ < text_.size()) {
                ++position_;
                return Result::Moved;
            }
            // Past the end, Right types a blank, as the space bar would there.
            return Enter(' ');
        case Edit::Home:
            position_ = 0;
            return Result::Moved;
        case Edit::End:
            position_ = text_.size();
            return Result::Moved;
        case Edit::Backspace:
            return position_ == 0 ? Result::Refused : Erase(position_ - 1, position_);
        case Edit::Delete:
            return Erase(position_, position_ + 1);
        case Edit::Clear: {
            // Nothing to clear is not worth a beep: the key still did its job.
            const bool had_text = !text_.empty();
            text_.clear();
            position_ = 0;
            return had_text ? Result::Changed : Result::Moved;
        }
        case Edit::DeleteToStart:
            return Erase(0, position_);
        case Edit::DeleteToEnd:
            return Erase(position_, text_.size());
        case Edit::DeleteWord: {
            // As a terminal's own word erase: the blanks before the position,
            // then the bytes up to the next blank before them.
            std::size_t from = position_;
            while (from > 0 && IsBlank(text_[from - 1])) --from;
            while (from > 0 && !IsBlank(text_[from - 1])) --from;
            return Erase(from, position_);
        }
        case Edit::ToggleInsert:
            insert_ = !insert_;
            return Result::Moved;
        case Edit::Refuse:
            break;
    }
    return Result::Refused;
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

LineEditor::Result LineEditor::Erase(std::size_t from, std::size_t to) {
    if (to > text_.size()) to = text_.size();
    if (from >= to) return Result::Refused;
    text_.erase(from, to - from);
    position_ = from;
    return Result::Changed;
}

}  // namespace molvanex
