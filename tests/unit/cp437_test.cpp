#include "services/text/cp437.hpp"

#include <gtest/gtest.h>

namespace molvanex {
namespace {

TEST(Cp437, GlyphsOfKnownBytes) {
    struct Case {
        std::uint8_t byte;
        std::string_view glyph;
    };
    const Case cases[] = {
        {0, " "},   {1, "☺"},   {7, "•"},   {31, "▼"},  {32, " "},  {65, "A"},
        {126, "~"}, {127, "⌂"}, {128, "Ç"}, {130, "é"}, {156, "£"}, {176, "░"},
        {196, "─"}, {219, "█"}, {225, "ß"}, {227, "π"}, {254, "■"}, {255, " "},
    };
    for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8(c.byte), c.glyph) << int(c.byte);
}

TEST(Cp437, TypedCharactersMapBackToTheirByte) {
    struct Case {
        char32_t code_point;
        std::optional<std::uint8_t> byte;
    };
    const Case cases[] = {
        {U'é', 0x82},         {U'ü', 0x81},      {U'£', 0x9C}, {U'ñ', 0xA4},
        {U'░', 0xB0},         {U'\u00A0', 0xFF},  // the no-break space, though it shows as a blank
        {U'A', std::nullopt},                     // ASCII comes as bytes, not through the table
        {U'☺', std::nullopt},                     // control pictures are never typed as text
        {U'€', std::nullopt},                     // not in code page 437
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnicodeToCp437(c.code_point), c.byte) << std::hex << int(c.code_point);
}

// Key texts compared with "Y" and file names share this one rule.
TEST(UpperCase, OnlyLowerCaseAsciiLettersChange) {
    EXPECT_EQ(UpperCase(""), "");
    EXPECT_EQ(UpperCase("y"), "Y");
    EXPECT_EQ(UpperCase("Abc xyz{`@[ 123"), "ABC XYZ{`@[ 123");
    EXPECT_EQ(UpperCase("sub/zirvo.bin"), "SUB/ZIRVO.BIN");
    EXPECT_EQ(UpperCase(std::string("\0;", 2)), std::string("\0;", 2));  // F1 stays F1
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    const std::string upper = UpperCase(all);
    ASSERT_EQ(upper.size(), 256u);
    for (int byte = 0; byte < 256; ++byte) {
        const bool letter = byte >= 'a' && byte <= 'z';
        EXPECT_EQ(upper[byte], letter ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[byte - 'a'] : all[byte])
            << byte;
    }
}

}  // namespace
}  // namespace molvanex
