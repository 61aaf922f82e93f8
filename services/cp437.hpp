// The glyphs of the PC code page 437, which the screen's character bytes are
// shown with.
#pragma once

#include <cstdint>
#include <string_view>

namespace molvanex {

// The UTF-8 text of the glyph that `byte` shows on the PC text screen, one
// terminal column wide. The control range 1..31 and 127 show their pictures
// (1 -> "☺", 127 -> "⌂"); 0 and 255 (a no-break space) show as a blank.
std::string_view Cp437ToUtf8(std::uint8_t byte);

}  // namespace molvanex
