// Code page 437 both ways, and its letter case.
//
// The input is used three ways: each byte as a screen character, the input
// as a text to upper-case, and each 4 bytes as a code point to look up.
//
// Invariants:
//   - every byte's glyph is valid UTF-8 (shortest form, no surrogate) of
//     exactly one code point, printable, one terminal column wide (wcwidth in
//     the C.UTF-8 locale); bytes 32..126 show as themselves, 0 and 255 as a
//     blank;
//   - for bytes 128..254 UnicodeToCp437 of the glyph's code point gives the
//     byte back (255's glyph is a plain blank, which 437 has at 32);
//   - UnicodeToCp437 of any code point gives nothing or a byte from 128 up
//     whose glyph is that code point (U+00A0 -> 255, shown as a blank);
//   - UpperCase keeps the length and changes exactly the bytes a..z, each to
//     its capital; UpperCaseByte agrees with it.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "services/text/cp437.hpp"

namespace {

// The code point `text` encodes, if it is exactly one well-formed UTF-8
// character.
std::optional<char32_t> DecodeOne(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<std::uint8_t>(text[0]);
    std::size_t length = 0;
    char32_t code_point = 0;
    if (lead < 0x80) {
        length = 1;
        code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (text.size() != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if ((byte & 0xC0) != 0x80) return std::nullopt;
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    constexpr char32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kShortest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return std::nullopt;
    }
    return code_point;
}

void CheckGlyph(std::uint8_t byte) {
    const std::string_view glyph = molvanex::Cp437ToUtf8(byte);
    const auto code_point = DecodeOne(glyph);
    FUZZ_CHECK(code_point.has_value(), "byte %u: glyph of %zu bytes is not one UTF-8 character",
               byte, glyph.size());
    FUZZ_CHECK(
        *code_point >= 0x20 && *code_point != 0x7F && !(*code_point >= 0x80 && *code_point < 0xA0),
        "byte %u: glyph U+%04X is a control character", byte, static_cast<unsigned>(*code_point));
    const int width = ::wcwidth(static_cast<wchar_t>(*code_point));
    FUZZ_CHECK(width == 1, "byte %u: glyph U+%04X is %d columns wide", byte,
               static_cast<unsigned>(*code_point), width);
    if (byte >= 32 && byte <= 126) {
        FUZZ_CHECK(*code_point == byte, "byte %u shows U+%04X", byte,
                   static_cast<unsigned>(*code_point));
    }
    if (byte == 0 || byte == 255) FUZZ_CHECK(glyph == " ", "byte %u is not a blank", byte);
    if (byte >= 128 && byte <= 254) {
        const auto back = molvanex::UnicodeToCp437(*code_point);
        FUZZ_CHECK(back == byte, "byte %u: its glyph U+%04X maps back to %d", byte,
                   static_cast<unsigned>(*code_point), back ? int{*back} : -1);
    }
}

void CheckCodePoint(char32_t code_point) {
    const auto byte = molvanex::UnicodeToCp437(code_point);
    if (!byte) return;
    FUZZ_CHECK(*byte >= 128, "U+%04X maps to byte %u", static_cast<unsigned>(code_point), *byte);
    const auto shown = DecodeOne(molvanex::Cp437ToUtf8(*byte));
    FUZZ_CHECK(shown == code_point || (code_point == 0xA0 && *byte == 255 && shown == U' '),
               "U+%04X maps to byte %u, which shows something else",
               static_cast<unsigned>(code_point), *byte);
}

void CheckUpperCase(std::string_view text) {
    const std::string upper = molvanex::UpperCase(text);
    FUZZ_CHECK(upper.size() == text.size(), "UpperCase made %zu bytes of %zu", upper.size(),
               text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char expected = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        FUZZ_CHECK(upper[i] == expected, "UpperCase turned byte %u into %u",
                   static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(upper[i]));
        FUZZ_CHECK(molvanex::UpperCaseByte(c) == upper[i], "UpperCaseByte disagrees at byte %u",
                   static_cast<std::uint8_t>(c));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // wcwidth judges by the locale's character type.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "cp437_fuzz needs the C.UTF-8 locale\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) CheckGlyph(data[i]);
    CheckUpperCase(std::string_view(reinterpret_cast<const char*>(data), size));
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        char32_t code_point;
        std::memcpy(&code_point, data + i, sizeof code_point);
        CheckCodePoint(code_point);
        CheckCodePoint(code_point & 0xFFFF);  // mostly in the planes 437 uses
    }
    return 0;
}
