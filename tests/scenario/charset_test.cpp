// The pound sign typed at the rate prompt in each charset the locale can
// name: the same PC byte (0x9C) on the screen, shown back in the terminal's
// own bytes on the screen and in a transcript; a byte the charset does not
// have as a character gives nothing.
#include "services/text/charset.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "services/text/cp437.hpp"
#include "tests/harness/screen_emulator.hpp"
#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

struct PoundCase {
    const char* name;
    Charset charset;
    std::string typed;      // "1", the pound sign, "2" as the keyboard sends them
    std::string on_screen;  // the PC bytes the prompt's row holds after the prompt
    std::string shown;      // the entry in the terminal's bytes
    std::string read_back;  // the entry as a terminal of that charset shows it, in UTF-8
};

const PoundCase kPoundCases[] = {
    {"Utf8", Charset::Utf8,
     "1\xC2\xA3"
     "2",
     "1\x9C"
     "2",
     "1\xC2\xA3"
     "2",
     "1£2"},
    {"Latin1", Charset::Latin1,
     "1\xA3"
     "2",
     "1\x9C"
     "2",
     "1\xA3"
     "2",
     "1£2"},
    {"Cp437", Charset::Cp437,
     "1\x9C"
     "2",
     "1\x9C"
     "2",
     "1\x9C"
     "2",
     "1£2"},
    {"Ascii", Charset::Ascii,
     "1\xA3"
     "2",
     "12", "12", "12"},
};

// The screen a terminal of `charset` shows for `bytes`, in UTF-8. A code
// page 437 terminal (the Linux console with that font and its straight map:
// every byte from 128 up a glyph, but 0x9B its 8-bit CSI) is read as its
// glyphs' UTF-8; a C-locale terminal as an 8-bit (Latin-1) one.
std::string ScreenShown(Charset charset, std::string_view bytes) {
    std::string utf8;
    auto input = testing::ScreenEmulator::Input::Latin1;
    if (charset == Charset::Utf8) {
        input = testing::ScreenEmulator::Input::Utf8;
        utf8 = bytes;
    } else if (charset == Charset::Cp437) {
        input = testing::ScreenEmulator::Input::Utf8;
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
    } else {
        utf8 = bytes;
    }
    testing::ScreenEmulator emulator(ScreenModel::kRows, ScreenModel::kColumns, input);
    emulator.Feed(utf8);
    return emulator.ScreenText();
}

class TypedPound : public ::testing::TestWithParam<PoundCase> {};

TEST_P(TypedPound, OnTheScreenIsTheSamePcByteShownInTheTerminalsCharset) {
    const PoundCase& c = GetParam();
    RunFolder folder;
    ConsoleOptions options;
    options.charset = c.charset;
    RunDriver run(folder.path(), options);
    run.Type(c.typed + std::string(kCtrlC));
    run.terminal().EndInput();
    EXPECT_EQ(run.Run(), 130);
    EXPECT_EQ(run.Row(kLowPromptRow), std::string(kLowPrompt) + c.on_screen + "*Break*");
    // Where the hand-back leaves it (it may scroll the screen a row up).
    const std::string shown = ScreenShown(c.charset, run.output());
    EXPECT_NE(shown.find(std::string(kLowPrompt) + c.read_back + "*Break*"), std::string::npos)
        << shown;
}

TEST_P(TypedPound, InATranscriptIsWrittenInTheTerminalsCharset) {
    const PoundCase& c = GetParam();
    RunFolder folder;
    ConsoleOptions options;
    options.output = ConsoleOptions::Output::Transcript;
    options.charset = c.charset;
    RunDriver run(folder.path(), options);
    run.Type(c.typed + std::string(kCtrlC));
    run.terminal().EndInput();
    EXPECT_EQ(run.Run(), 130);
    EXPECT_TRUE(run.output().ends_with(std::string(kLowPrompt) + c.shown + "*Break*\n"))
        << run.output();
}

INSTANTIATE_TEST_SUITE_P(Charsets, TypedPound, ::testing::ValuesIn(kPoundCases),
                         [](const ::testing::TestParamInfo<PoundCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace molvanex::scenario
