#include "services/cp437.hpp"

#include <gtest/gtest.h>

namespace molvanex {
namespace {

TEST(Cp437, GlyphsOfKnownBytes) {
    struct Case {
        std::uint8_t byte;
        std::string_view glyph;
    };
    const Case cases[] = {
        {0, " "},    {1, "☺"},    {7, "•"},    {31, "▼"},   {32, " "},  {65, "A"},
        {126, "~"},  {127, "⌂"},  {128, "Ç"},  {130, "é"},  {156, "£"}, {176, "░"},
        {196, "─"},  {219, "█"},  {225, "ß"},  {227, "π"},  {254, "■"}, {255, " "},
    };
    for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8(c.byte), c.glyph) << int(c.byte);
}

TEST(Cp437, TypedCharactersMapBackToTheirByte) {
    struct Case {
        char32_t code_point;
        std::optional<std::uint8_t> byte;
    };
    const Case cases[] = {
        {U'é', 0x82}, {U'ü', 0x81}, {U'£', 0x9C}, {U'ñ', 0xA4}, {U'░', 0xB0},
        {U'\u00A0', 0xFF},  // the no-break space, though it shows as a blank
        {U'A', std::nullopt},       // ASCII comes as bytes, not through the table
        {U'☺', std::nullopt},       // control pictures are never typed as text
        {U'€', std::nullopt},       // not in code page 437
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnicodeToCp437(c.code_point), c.byte) << std::hex << int(c.code_point);
}

}  // namespace
}  // namespace molvanex
