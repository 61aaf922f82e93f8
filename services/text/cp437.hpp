// The PC code page 437: the glyphs the screen's character bytes are shown
// with, how typed text becomes its bytes, and its letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace molvanex {

// The UTF-8 text of the glyph that `byte` shows on the PC text screen, one
// terminal column wide. The control range 1..31 and 127 show their pictures
// (1 -> "☺", 127 -> "⌂"); 0 and 255 (a no-break space) show as a blank.
std::string_view Cp437ToUtf8(std::uint8_t byte);

// The Unicode character of the glyph `byte` shows: the control pictures for
// 1..31 and 127, ASCII for 32..126, the upper half's letters and signs (255
// is the no-break space, U+00A0); NUL is U+0000.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The byte of the upper half (128..255) that shows `code_point`, if code page
// 437 has it: how typed UTF-8 text becomes the PC's characters. Bytes 1..31
// and 127 come from the keyboard as control bytes, never as text.
std::optional<std::uint8_t> UnicodeToCp437(char32_t code_point);

// Bytes 97..122 (a..z) become 65..90; every other byte, 128..255 included,
// stays as it is. The one rule for the key texts the run compares with "Y"
// and for the names files are matched and created by.
constexpr char UpperCaseByte(char byte) {
    return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
}
std::string UpperCase(std::string_view text);

}  // namespace molvanex
