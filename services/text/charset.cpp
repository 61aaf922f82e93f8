#include "services/text/charset.hpp"

#include <array>
#include <cctype>
#include <string>

#include "services/text/cp437.hpp"

namespace molvanex {

namespace {

// clang-format off: sixteen bytes a row, as the code page is charted. The
// rows 0x20..0x7F are ASCII itself (the house, 127, aside) and are filled in
// below.
constexpr std::string_view kStandIns[] = {
    " oo*****#o#oo***",  // 0x00: faces, card suits, bullets, notes, sun
    "><|!PS-|^v><L-^v",  // 0x10: pointers, arrows, pilcrow, section sign
    "CueaaaaceeeiiiAA",  // 0x80
    "EaAooouuyOUcLYPf",  // 0x90: ... cent, pound, yen, peseta, florin
    "aiounNao?--//!<>",  // 0xA0: ... fractions, guillemets
    "###|++++++|+++++",  // 0xB0: shades, box drawing
    "++++-++++++++=++",  // 0xC0
    "+++++++++++#####",  // 0xD0: ... blocks
    "asGpSsutFOOd8fen",  // 0xE0: Greek letters, infinity
    "=+><||/~o..vn2# ",  // 0xF0: ... no-break space
};
// clang-format on

constexpr std::array<char, 256> kAscii = [] {
    std::array<char, 256> table{};
    for (std::size_t row = 0; row < 2; ++row)
        for (std::size_t i = 0; i < 16; ++i) table[row * 16 + i] = kStandIns[row][i];
    for (std::size_t i = 32; i < 127; ++i) table[i] = static_cast<char>(i);
    table[127] = '^';  // the house
    for (std::size_t row = 2; row < 10; ++row)
        for (std::size_t i = 0; i < 16; ++i) table[(row + 6) * 16 + i] = kStandIns[row][i];
    return table;
}();

// Latin-1's printable bytes: ASCII's and 0xA0..0xFF (0x80..0x9F are C1
// controls).
bool PrintableLatin1(char32_t code_point) {
    return (code_point >= 0x20 && code_point < 0x7F) || (code_point >= 0xA0 && code_point <= 0xFF);
}

const std::array<char, 256>& Latin1Table() {
    static const std::array<char, 256> table = [] {
        std::array<char, 256> bytes = kAscii;
        // 1..254: NUL and 255 stay blanks, as in UTF-8.
        for (std::size_t i = 1; i < 255; ++i) {
            const char32_t code_point = Cp437ToUnicode(static_cast<std::uint8_t>(i));
            if (PrintableLatin1(code_point)) bytes[i] = static_cast<char>(code_point);
        }
        return bytes;
    }();
    return table;
}

// The byte the Linux console takes as CSI, whatever its font.
constexpr std::uint8_t kEightBitCsi = 0x9B;

constexpr std::array<char, 256> kCp437 = [] {
    std::array<char, 256> bytes = kAscii;
    for (std::size_t i = 128; i < 255; ++i)
        if (i != kEightBitCsi) bytes[i] = static_cast<char>(i);
    return bytes;
}();

// Lower case, without '-' and '_'.
std::string Normalized(std::string_view name) {
    std::string normal;
    for (const char c : name) {
        if (c == '-' || c == '_') continue;
        normal += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return normal;
}

}  // namespace

std::optional<Charset> CharsetOfCodeset(std::string_view codeset) {
    struct Name {
        std::string_view normal;
        Charset charset;
    };
    constexpr Name kNames[] = {
        {"utf8", Charset::Utf8},   {"iso88591", Charset::Latin1}, {"latin1", Charset::Latin1},
        {"l1", Charset::Latin1},   {"ibm819", Charset::Latin1},   {"cp819", Charset::Latin1},
        {"cp437", Charset::Cp437}, {"ibm437", Charset::Cp437},    {"ansix3.41968", Charset::Ascii},
        {"ascii", Charset::Ascii}, {"usascii", Charset::Ascii},
    };
    const std::string normal = Normalized(codeset);
    for (const Name& name : kNames)
        if (name.normal == normal) return name.charset;
    return std::nullopt;
}

std::optional<std::string_view> CodesetOfLocale(std::string_view locale) {
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view codeset = locale.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    if (codeset.empty()) return std::nullopt;
    return codeset;
}

std::string_view CtypeLocale(std::optional<std::string_view> lc_all,
                             std::optional<std::string_view> lc_ctype,
                             std::optional<std::string_view> lang) {
    for (const auto& value : {lc_all, lc_ctype, lang})
        if (value && !value->empty()) return *value;
    return "C";
}

Charset ChooseCharset(std::optional<std::string_view> lc_all,
                      std::optional<std::string_view> lc_ctype,
                      std::optional<std::string_view> lang,
                      std::optional<std::string_view> libc_codeset) {
    const std::string_view locale = CtypeLocale(lc_all, lc_ctype, lang);
    if (locale == "C" || locale == "POSIX") return Charset::Ascii;
    if (const auto codeset = CodesetOfLocale(locale))
        return CharsetOfCodeset(*codeset).value_or(Charset::Ascii);
    if (libc_codeset) return CharsetOfCodeset(*libc_codeset).value_or(Charset::Ascii);
    return Charset::Ascii;
}

std::string_view GlyphBytes(Charset charset, std::uint8_t cp437) {
    switch (charset) {
        case Charset::Utf8:
            return Cp437ToUtf8(cp437);
        case Charset::Latin1:
            return {&Latin1Table()[cp437], 1};
        case Charset::Cp437:
            return {&kCp437[cp437], 1};
        case Charset::Ascii:
            break;
    }
    return {&kAscii[cp437], 1};
}

char AsciiStandIn(std::uint8_t cp437) { return kAscii[cp437]; }

std::optional<std::uint8_t> TypedByteToCp437(Charset charset, std::uint8_t byte) {
    if (byte < 0x80) return std::nullopt;
    switch (charset) {
        case Charset::Latin1:
            if (byte < 0xA0) return std::nullopt;
            return UnicodeToCp437(byte);
        case Charset::Cp437:
            return byte;
        case Charset::Utf8:
        case Charset::Ascii:
            break;
    }
    return std::nullopt;
}

}  // namespace molvanex
