// The terminal's charset: which one the locale names, the bytes each glyph
// goes out in -- replayed through a terminal emulator reading them as that
// charset, every glyph in its cell and the cursor where the renderer counts
// it -- and what typed bytes from 128 up give.
#include "services/text/charset.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/key_decoder.hpp"
#include "services/console/renderer.hpp"
#include "services/console/screen_model.hpp"
#include "services/console/transcript.hpp"
#include "services/text/cp437.hpp"
#include "tests/harness/screen_emulator.hpp"

namespace molvanex {
namespace {

using Env = std::optional<std::string_view>;
constexpr Env kUnset = std::nullopt;

const char* Name(Charset charset) {
    switch (charset) {
        case Charset::Utf8:
            return "Utf8";
        case Charset::Latin1:
            return "Latin1";
        case Charset::Cp437:
            return "Cp437";
        case Charset::Ascii:
            return "Ascii";
    }
    return "?";
}

TEST(ChooseCharset, FollowsTheFirstLocaleSetAndItsCodeset) {
    struct Case {
        Env lc_all;
        Env lc_ctype;
        Env lang;
        Env libc_codeset;
        Charset want;
    };
    const Case cases[] = {
        // Nothing set: the C locale.
        {kUnset, kUnset, kUnset, kUnset, Charset::Ascii},
        {"", "", "", kUnset, Charset::Ascii},
        {kUnset, kUnset, "C", "ANSI_X3.4-1968", Charset::Ascii},
        {kUnset, kUnset, "POSIX", kUnset, Charset::Ascii},
        // The codeset part, however it is spelt.
        {kUnset, kUnset, "C.UTF-8", kUnset, Charset::Utf8},
        {kUnset, kUnset, "en_US.UTF-8", kUnset, Charset::Utf8},
        {kUnset, kUnset, "en_US.utf8", kUnset, Charset::Utf8},
        {kUnset, kUnset, "de_DE.Utf_8@euro", kUnset, Charset::Utf8},
        {kUnset, kUnset, "de_DE.ISO-8859-1", kUnset, Charset::Latin1},
        {kUnset, kUnset, "de_DE.iso88591", kUnset, Charset::Latin1},
        {kUnset, kUnset, "fr_FR.ISO_8859-1@euro", kUnset, Charset::Latin1},
        {kUnset, kUnset, "de_DE.latin1", kUnset, Charset::Latin1},
        {kUnset, kUnset, "en_US.CP437", kUnset, Charset::Cp437},
        {kUnset, kUnset, "en_US.IBM437", kUnset, Charset::Cp437},
        {kUnset, kUnset, "en_US.ibm-437", kUnset, Charset::Cp437},
        {kUnset, kUnset, "en_US.US-ASCII", kUnset, Charset::Ascii},
        // A codeset not listed: ASCII, whatever libc says.
        {kUnset, kUnset, "de_DE.ISO-8859-15", "UTF-8", Charset::Ascii},
        {kUnset, kUnset, "ru_RU.KOI8-R", kUnset, Charset::Ascii},
        // The name's codeset wins over libc (which may not have the locale).
        {kUnset, kUnset, "en_US.UTF-8", "ANSI_X3.4-1968", Charset::Utf8},
        // No codeset in the name: libc's, else ASCII.
        {kUnset, kUnset, "en_US", "ISO-8859-1", Charset::Latin1},
        {kUnset, kUnset, "en_US", "UTF-8", Charset::Utf8},
        {kUnset, kUnset, "de_DE@euro", "ISO-8859-15", Charset::Ascii},
        {kUnset, kUnset, "en_US", kUnset, Charset::Ascii},
        {kUnset, kUnset, "en_US.", kUnset, Charset::Ascii},
        // LC_ALL over LC_CTYPE over LANG; an empty one does not count.
        {"C", "en_US.UTF-8", "en_US.UTF-8", kUnset, Charset::Ascii},
        {"de_DE.ISO-8859-1", "C.UTF-8", "C.UTF-8", kUnset, Charset::Latin1},
        {kUnset, "C.UTF-8", "C", kUnset, Charset::Utf8},
        {"", "C.UTF-8", "C", kUnset, Charset::Utf8},
        {"", "", "de_DE.ISO-8859-1", kUnset, Charset::Latin1},
        {kUnset, "POSIX", "C.UTF-8", kUnset, Charset::Ascii},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseCharset(c.lc_all, c.lc_ctype, c.lang, c.libc_codeset), c.want)
            << "LC_ALL=" << c.lc_all.value_or("(unset)")
            << " LC_CTYPE=" << c.lc_ctype.value_or("(unset)")
            << " LANG=" << c.lang.value_or("(unset)")
            << " libc=" << c.libc_codeset.value_or("(none)") << ": got "
            << Name(ChooseCharset(c.lc_all, c.lc_ctype, c.lang, c.libc_codeset));
    }
}

// The glyphs the single-byte charsets send for a sample of the code page:
// their own byte where they have the character, the ASCII stand-in where not.
TEST(GlyphBytes, OwnByteWhereTheCharsetHasTheGlyphElseAnAsciiStandIn) {
    struct Case {
        std::uint8_t cp437;
        char latin1;
        char cp437_terminal;
        char ascii;
    };
    const Case cases[] = {
        {'A', 'A', 'A', 'A'},        {0x00, ' ', ' ', ' '},  // NUL: a blank
        {0xFF, ' ', ' ', ' '},                               // the no-break space: a blank
        {0x9C, '\xA3', '\x9C', 'L'},                         // pound sign
        {0x82, '\xE9', '\x82', 'e'},                         // e acute
        {0x8E, '\xC4', '\x8E', 'A'},                         // A diaeresis
        {0xE1, '\xDF', '\xE1', 's'},                         // sharp s
        {0xAB, '\xBD', '\xAB', '/'},                         // one half
        {0xF8, '\xB0', '\xF8', 'o'},                         // degree sign
        {0x14, '\xB6', 'P', 'P'},                            // pilcrow (a control byte in CP437)
        {0x15, '\xA7', 'S', 'S'},                            // section sign
        {0x9B, '\xA2', 'c', 'c'},                            // cent: the Linux console's CSI byte
        {0xC9, '+', '\xC9', '+'},                            // double corner
        {0xCD, '=', '\xCD', '='},                            // double horizontal
        {0xC4, '-', '\xC4', '-'},                            // single horizontal
        {0xB3, '|', '\xB3', '|'},                            // single vertical
        {0xDB, '#', '\xDB', '#'},                            // full block
        {0xB1, '#', '\xB1', '#'},                            // medium shade
        {0x10, '>', '>', '>'},                               // right pointer
        {0x1B, '<', '<', '<'},                               // left arrow (ESC in CP437)
        {0x07, '*', '*', '*'},                               // bullet (BEL in CP437)
        {0x7F, '^', '^', '^'},                               // house (DEL in CP437)
        {0xE0, 'a', '\xE0', 'a'},                            // alpha
        {0x9F, 'f', '\x9F', 'f'},                            // florin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.cp437));
        EXPECT_EQ(GlyphBytes(Charset::Latin1, c.cp437), std::string(1, c.latin1));
        EXPECT_EQ(GlyphBytes(Charset::Cp437, c.cp437), std::string(1, c.cp437_terminal));
        EXPECT_EQ(GlyphBytes(Charset::Ascii, c.cp437), std::string(1, c.ascii));
        EXPECT_EQ(AsciiStandIn(c.cp437), c.ascii);
    }
}

// Over all 256 bytes: one column, never a control byte, Latin-1 showing the
// same character as UTF-8 wherever it has one.
TEST(GlyphBytes, EveryGlyphIsOneCellAndNoControlInEveryCharset) {
    int latin1_own = 0;
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const auto pc = static_cast<std::uint8_t>(byte);
        const auto stand_in = static_cast<std::uint8_t>(AsciiStandIn(pc));
        EXPECT_TRUE(stand_in >= 0x20 && stand_in < 0x7F);
        if (byte >= 0x20 && byte < 0x7F) {
            EXPECT_EQ(stand_in, byte);
        }

        const std::string_view latin1 = GlyphBytes(Charset::Latin1, pc);
        ASSERT_EQ(latin1.size(), 1u);
        const auto l1 = static_cast<std::uint8_t>(latin1[0]);
        EXPECT_TRUE((l1 >= 0x20 && l1 < 0x7F) || l1 >= 0xA0) << "a control byte " << int(l1);
        if (l1 >= 0xA0) {
            ++latin1_own;
            EXPECT_EQ(Cp437ToUnicode(pc), char32_t{l1}) << "Latin-1 shows another character";
        } else if (byte >= 0x80 || byte < 0x20) {
            EXPECT_EQ(l1, stand_in);
        }

        const std::string_view cp437 = GlyphBytes(Charset::Cp437, pc);
        ASSERT_EQ(cp437.size(), 1u);
        const auto own = static_cast<std::uint8_t>(cp437[0]);
        if (byte >= 0x80 && byte < 0xFF && byte != 0x9B) {
            EXPECT_EQ(own, byte);
        } else {
            EXPECT_EQ(own, stand_in);
        }
        EXPECT_EQ(GlyphBytes(Charset::Ascii, pc), std::string(1, AsciiStandIn(pc)));
    }
    // The characters code page 437 and Latin-1 share above ASCII: 2 of its
    // control pictures and 52 of its upper half (the no-break space shows as
    // a blank).
    EXPECT_EQ(latin1_own, 54);
}

// All 256 glyphs written to the screen, 32 a row, rendered in each charset
// and read back by a terminal reading that charset: every cell shows the
// glyph (its UTF-8 as the emulator reports it), and after each row the
// terminal's cursor stands where the renderer counted it.
TEST(GlyphReplay, AllGlyphsReadBackInTheirCellsWithTheCursorRight) {
    struct Case {
        Charset charset;
        testing::ScreenEmulator::Input input;
    };
    const Case cases[] = {
        {Charset::Utf8, testing::ScreenEmulator::Input::Utf8},
        {Charset::Latin1, testing::ScreenEmulator::Input::Latin1},
        {Charset::Ascii, testing::ScreenEmulator::Input::Latin1},
        // A code page 437 terminal: simulated below on a UTF-8 emulator.
        {Charset::Cp437, testing::ScreenEmulator::Input::Utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.charset));
        // What each cell should read back as, in UTF-8.
        auto want_text = [&](std::uint8_t pc) -> std::string {
            const std::string_view bytes = GlyphBytes(c.charset, pc);
            if (c.charset == Charset::Utf8) return std::string(bytes);
            const auto byte = static_cast<std::uint8_t>(bytes[0]);
            if (c.charset == Charset::Cp437) return std::string(Cp437ToUtf8(byte));
            return byte < 0x80 ? std::string(1, static_cast<char>(byte))
                               : std::string{static_cast<char>(0xC0 | (byte >> 6)),
                                             static_cast<char>(0x80 | (byte & 0x3F))};
        };
        // The Linux console with a code page 437 font and its straight map:
        // every byte from 128 up a glyph, except 0x9B, its 8-bit CSI.
        auto as_terminal_reads = [&](const std::string& bytes) {
            if (c.charset != Charset::Cp437) return bytes;
            std::string utf8;
            for (const char ch : bytes) {
                const auto byte = static_cast<std::uint8_t>(ch);
                if (byte == 0x9B) {
                    utf8 += "\x1b[";
                } else if (byte >= 0x80) {
                    utf8 += Cp437ToUtf8(byte);
                } else {
                    utf8 += ch;
                }
            }
            return utf8;
        };

        ScreenModel model;
        Renderer renderer(ColourMode::Ansi16, TerminalFeatures{}, c.charset);
        testing::ScreenEmulator emulator(ScreenModel::kRows, ScreenModel::kColumns, c.input);
        emulator.Feed(renderer.Render(model));
        for (int row = 0; row < 8; ++row) {
            std::string glyphs;
            for (int i = 0; i < 32; ++i) glyphs += static_cast<char>(row * 32 + i);
            model.LocateCursor(row + 2, 5, 0);
            model.PrintText(glyphs);
            const std::string bytes = renderer.Render(model);
            for (const char ch : bytes) {
                const auto byte = static_cast<std::uint8_t>(ch);
                if (c.charset == Charset::Ascii) {
                    ASSERT_LT(byte, 0x80) << "row " << row;
                }
                if (c.charset == Charset::Latin1) {
                    ASSERT_FALSE(byte >= 0x80 && byte < 0xA0) << "a C1 control, row " << row;
                }
            }
            emulator.Feed(as_terminal_reads(bytes));
            for (int i = 0; i < 32; ++i) {
                const auto pc = static_cast<std::uint8_t>(row * 32 + i);
                EXPECT_EQ(emulator.Cell(row + 2, 5 + i).text, want_text(pc)) << "byte " << int(pc);
            }
            EXPECT_EQ(emulator.Cursor(), (std::pair<int, int>{row + 2, 37})) << "row " << row;
        }
    }
}

TEST(Transcript, WritesTheGlyphsInItsCharset) {
    struct Case {
        Charset charset;
        std::string want;
    };
    // The pound sign, a double corner, e acute, the house.
    const std::string text = "\x9C \xC9\x82\x7F";
    const Case cases[] = {
        {Charset::Utf8, "£ ╔é⌂\n"},
        {Charset::Latin1, "\xA3 +\xE9^\n"},
        {Charset::Cp437, "\x9C \xC9\x82^\n"},
        {Charset::Ascii, "L +e^\n"},
    };
    for (const Case& c : cases) {
        Transcript transcript(c.charset);
        transcript.Text(text);
        transcript.LineEnd();
        EXPECT_EQ(transcript.Take(), c.want) << Name(c.charset);
    }
}

// Typed bytes from 128 up, each charset's way: the key texts they give.
TEST(KeyDecoderCharset, TypedBytesGiveTheirCp437Characters) {
    struct Case {
        Charset charset;
        std::string typed;
        std::vector<KeyText> want;
    };
    const Case cases[] = {
        {Charset::Utf8,
         "1\xC2\xA3"
         "2",
         {"1", "\x9C", "2"}},
        {Charset::Utf8,
         "1\xA3"
         "2",
         {"1", "2"}},  // not UTF-8: no key
        {Charset::Latin1,
         "1\xA3"
         "2",
         {"1", "\x9C", "2"}},
        {Charset::Latin1, "\xE9\xC4\xDF\xA0", {"\x82", "\x8E", "\xE1", "\xFF"}},
        {Charset::Latin1, "\xC2\xA3", {"\x9C"}},  // A circumflex: not in CP437
        {Charset::Latin1,
         "a\x85\x9B"
         "b",
         {"a", "b"}},                           // C1 controls: no key
        {Charset::Latin1, "\xA4\xA9\xAE", {}},  // currency, copyright, registered
        {Charset::Latin1, "\xB6\xA7", {}},      // pilcrow, section: PC control bytes
        {Charset::Latin1, "\x1b[D\xA3", {KeyText{'\0', 75}, "\x9C"}},
        {Charset::Cp437,
         "1\x9C"
         "2\x80\xFF\x9B",
         {"1", "\x9C", "2", "\x80", "\xFF", "\x9B"}},
        {Charset::Ascii,
         "1\xA3"
         "2",
         {"1", "2"}},
        {Charset::Ascii, "\xC2\xA3\xE9", {}},
    };
    const auto now = KeyDecoder::Clock::time_point{} + std::chrono::seconds(1);
    for (const Case& c : cases) {
        KeyDecoder decoder(KeyDecoder::kDefaultEscapeTimeout, EscAndKey::AltChord, c.charset);
        for (const char byte : c.typed) decoder.Feed(static_cast<std::uint8_t>(byte), now);
        std::vector<KeyText> got;
        while (auto key = decoder.Next(now + std::chrono::seconds(1))) got.push_back(*key);
        EXPECT_EQ(got, c.want) << Name(c.charset) << " typed \"" << c.typed << "\"";
    }
}

// Every Latin-1 character code page 437 has comes back out as the byte it
// was typed as: what the line editor echoes is what was typed.
TEST(KeyDecoderCharset, Latin1TypedAndEchoedIsTheSameByte) {
    int characters = 0;
    for (int byte = 0xA0; byte < 0x100; ++byte) {
        KeyDecoder decoder(KeyDecoder::kDefaultEscapeTimeout, EscAndKey::AltChord, Charset::Latin1);
        const auto now = KeyDecoder::Clock::time_point{};
        decoder.Feed(static_cast<std::uint8_t>(byte), now);
        const auto key = decoder.Next(now);
        const auto pc = UnicodeToCp437(static_cast<char32_t>(byte));
        ASSERT_EQ(key.has_value(), pc.has_value()) << byte;
        if (!key) continue;
        ++characters;
        ASSERT_EQ(key->size(), 1u);
        const auto typed_as = static_cast<std::uint8_t>((*key)[0]);
        if (typed_as == 0xFF) continue;  // the no-break space echoes as a blank
        EXPECT_EQ(GlyphBytes(Charset::Latin1, typed_as), std::string(1, static_cast<char>(byte)))
            << byte;
    }
    EXPECT_EQ(characters, 53);  // the 52 letters and signs, and the no-break space
}

}  // namespace
}  // namespace molvanex
