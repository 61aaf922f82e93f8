/*
 * Maps code page 437 bytes to Unicode and back, all through one 256-entry table of code points.
 * Cp437ToUtf8 encodes each entry once into a static table of UTF-8 strings and hands out views
 * into it, which stay valid for the whole run. Cp437ToUnicode reads the table directly.
 * UnicodeToCp437 searches it backwards from a code point.
 */
#include "services/text/cp437.hpp"

#include <array>
#include <string>

namespace molvanex {

namespace {

// clang-format off: eight code points a row, as the code page is charted.
// The pictures the PC shows for bytes 1..31.
constexpr std::array<char16_t, 32> kControlPictures = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //  0.. 7
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //  8..15
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16..23
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24..31
};

// Bytes 128..255.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// clang-format on

// Code page 437, one code point per byte: the control pictures, ASCII, the
// house for 127, and the upper half. The one table both directions use.
constexpr std::array<char16_t, 256> kCodePoints = [] {
    // Byte 0 keeps the control-picture entry 0x0000, so Cp437ToUnicode(0) gives 0.
    std::array<char16_t, 256> table{};
    for (std::size_t i = 0; i < 32; ++i) table[i] = kControlPictures[i];
    for (std::size_t i = 32; i < 127; ++i) table[i] = static_cast<char16_t>(i);
    table[127] = 0x2302;
    // kHigh[i] belongs to byte 128 + i, so 0x00A3 at index 28 is byte 0x9C.
    for (std::size_t i = 0; i < 128; ++i) table[128 + i] = kHigh[i];
    return table;
}();

// Every code point in the table fits in 16 bits and none is a surrogate, so one to three bytes are
// always enough.
std::string EncodeUtf8(char16_t code_point) {
    std::string text;
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        // Two bytes for 0x80..0x7FF, e.g. 0x00E9 gives C3 A9.
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        // Three bytes, e.g. 0x263A gives E2 98 BA.
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return text;
}

}  // namespace

std::string_view Cp437ToUtf8(std::uint8_t byte) {
    // Built on the first call only; the returned views point into this static array.
    static const std::array<std::string, 256> glyphs = [] {
        std::array<std::string, 256> table;
        for (std::size_t i = 0; i < 256; ++i) table[i] = EncodeUtf8(kCodePoints[i]);
        // NUL and the no-break space show as a plain blank: one column on
        // every terminal.
        table[0] = " ";
        // Byte 255 is the no-break space 0xA0, which would otherwise encode as C2 A0.
        table[255] = " ";
        return table;
    }();
    return glyphs[byte];
}

char32_t Cp437ToUnicode(std::uint8_t byte) { return kCodePoints[byte]; }

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& byte : upper) byte = UpperCaseByte(byte);
    return upper;
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t code_point) {
    // Only bytes 128..255 are searched, so an ASCII code point or a control picture gives nullopt.
    // For example, 0x00A3 gives 0x9C.
    for (std::size_t i = 128; i < 256; ++i)
        if (kCodePoints[i] == code_point) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

}  // namespace molvanex
