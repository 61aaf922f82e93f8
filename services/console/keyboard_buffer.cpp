/*
 * Queues up to kCapacity keys, plus break and end-of-input entries that bypass that cap, and
 * reports what became of each offered key; Take hands entries out oldest first.
 */
#include "services/console/keyboard_buffer.hpp"

#include <algorithm>
#include <utility>

namespace molvanex {

KeyboardBuffer::Offered KeyboardBuffer::Offer(KeyText key) {
    if (entries_.size() < kCapacity) {
        entries_.push_back(KeyEntry{KeyEntry::Kind::Key, std::move(key)});
        return Offered::Queued;
    }
    // Reached only when the buffer is full; with room, a Ctrl-C is queued as a plain key, which
    // BreakWaiting still counts.
    if (key == kCtrlC) {
        break_ahead_ = true;
        return Offered::Break;
    }
    // Only the first drop after Quiet asks for a beep.
    if (beeped_) return Offered::Dropped;
    beeped_ = true;
    return Offered::DroppedBeep;
}

void KeyboardBuffer::AddBreak() {
    // Consecutive breaks merge into one; a break behind a key is still added.
    if (!entries_.empty() && entries_.back().kind == KeyEntry::Kind::Break) return;
    entries_.push_back(KeyEntry{KeyEntry::Kind::Break, {}});
}

void KeyboardBuffer::AddEndOfInput() {
    entries_.push_back(KeyEntry{KeyEntry::Kind::EndOfInput, {}});
}

std::optional<KeyEntry> KeyboardBuffer::Take() {
    if (entries_.empty()) return std::nullopt;
    KeyEntry entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
}

void KeyboardBuffer::Clear() {
    entries_.clear();
    break_ahead_ = false;
}

bool KeyboardBuffer::BreakWaiting() const {
    return break_ahead_ || std::any_of(entries_.begin(), entries_.end(), [](const KeyEntry& e) {
               return e.kind == KeyEntry::Kind::Break ||
                      (e.kind == KeyEntry::Kind::Key && e.key == kCtrlC);
           });
}

}  // namespace molvanex
