// The line editor behind ReadLine: a state machine over the entered text and
// the edit position. It knows nothing of the screen; the console echoes the
// text after each key.
//
// Each key asks for one edit, looked up in a table (EditFor): the PC's
// editing keys, and the Unix line-editing keys a terminal user's fingers
// know -- Ctrl-A/Ctrl-E start and end, Ctrl-B/Ctrl-F left and right, Ctrl-U
// and Ctrl-K delete to the start and to the end, Ctrl-W the word before the
// edit position, Ctrl-H backspace. A key giving a printable character types
// it; any other control key (Tab among them) is refused with a beep rather
// than put into the text as a glyph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace molvanex {

class LineEditor {
public:
    static constexpr std::size_t kMaxLength = 255;

    enum class Result {
        Changed,   // the text changed (and maybe the position)
        Moved,     // only the edit position or the insert mode changed
        Refused,   // the key does nothing here: the console beeps
        Accepted,  // Enter
        Break,     // Ctrl-C
    };

    enum class Edit {
        Type,           // the key's character, overwriting or inserting
        Accept,         // Enter
        Break,          // Ctrl-C
        Left,           // Left, Ctrl-B
        Right,          // Right, Ctrl-F: past the end, types a blank
        Home,           // Home, Ctrl-A
        End,            // End, Ctrl-E
        Backspace,      // Backspace (Ctrl-H): the byte before the position
        Delete,         // Del: the byte at the position
        Clear,          // Esc: the whole text
        DeleteToStart,  // Ctrl-U: everything before the position
        DeleteToEnd,    // Ctrl-K: everything from the position on
        DeleteWord,     // Ctrl-W: blanks before the position, then the word
        ToggleInsert,   // Ins
        Refuse,         // no use here: a beep
    };

    // The edit a key text (one byte, or NUL and a scan code) asks for.
    static Edit EditFor(std::string_view key);

    // Applies one key text.
    Result Apply(std::string_view key);

    const std::string& text() const { return text_; }
    std::size_t position() const { return position_; }
    bool insert_mode() const { return insert_; }

private:
    // Types one character byte at the edit position (overwriting or
    // inserting), within kMaxLength.
    Result Enter(char byte);
    // Deletes the bytes [from, to) and leaves the position at `from`;
    // Refused when there are none.
    Result Erase(std::size_t from, std::size_t to);

    std::string text_;
    std::size_t position_ = 0;
    bool insert_ = false;
};

}  // namespace molvanex
