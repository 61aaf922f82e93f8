// The line editor behind ReadLine: a state machine over the entered text and
// the edit position. It knows nothing of the screen; the console echoes the
// text after each key.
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

    // Applies one key text (one byte, or NUL and a scan code).
    Result Apply(std::string_view key);

    const std::string& text() const { return text_; }
    std::size_t position() const { return position_; }
    bool insert_mode() const { return insert_; }

private:
    Result ApplyExtended(std::uint8_t scan_code);
    // Types one character byte at the edit position (overwriting or
    // inserting), within kMaxLength.
    Result Enter(char byte);

    std::string text_;
    std::size_t position_ = 0;
    bool insert_ = false;
};

}  // namespace molvanex
