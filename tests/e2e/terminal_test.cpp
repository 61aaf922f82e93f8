// The real program wherever a user meets it: keys from a pipe and a log for
// output, terminals with and without colour or cursor addressing, a window
// too small and resized, and a stop and a continue under a job-control shell.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.hpp"
#include "tests/harness/case_names.hpp"
#include "tests/harness/piped_run.hpp"

namespace molvanex::e2e {
namespace {

using namespace std::chrono_literals;

// The README's example: `printf '0.250\n\ny' | molvanex > log` customizes and
// leaves a log to read, with no byte of an escape sequence in it.
TEST(PipedKeys, AScriptedCustomizationLeavesAReadableLog) {
    RunFolder folder;
    const testing::Outcome outcome =
        testing::RunPiped(MOLVANEX_BINARY, Piped(folder, "0.250\n\ny"));
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err, "");
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
    const std::string& log = outcome.out;
    EXPECT_TRUE(log.starts_with(std::string(kTitle) + "\n" + std::string(kWarningRow) + "\n"))
        << log;
    for (const std::string& line :
         {Echo(kLowPrompt, "0.250"), Trimmed(kHighPrompt), std::string(kChecking),
          std::string(kLowReviewLabel) + "0.250", std::string(kHighReviewLabel) + "0.380"}) {
        EXPECT_NE(log.find("\n" + line + "\n"), std::string::npos) << line << "\n" << log;
    }
    EXPECT_TRUE(log.ends_with(std::string(kInserting) + "\n" + std::string(kCustomized) + "\n"))
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\a'), std::string::npos);
}

// Piped keys that end before the question is answered: a break, and the old
// ZIRVO.EXE kept.
TEST(PipedKeys, TheirEndAtAWaitEndsTheRunAsABreak) {
    RunFolder folder;
    folder.AddOldProgram();
    const testing::Outcome outcome = testing::RunPiped(MOLVANEX_BINARY, Piped(folder, ""));
    EXPECT_EQ(outcome.status, 130) << outcome.out << outcome.err;
    EXPECT_TRUE(outcome.out.ends_with(std::string(kOverwriteQuestionEnd) + "\n")) << outcome.out;
    EXPECT_EQ(outcome.out.find(kHitAnyKey), std::string::npos) << "nobody to press a key";
    folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
    EXPECT_TRUE(SameTime(testing::ModTime(folder / "ZIRVO.EXE"), kOldProgramStamp));
}

// The start screen as each kind of terminal gets it; every run is then
// answered with n at the overwrite question.
using Rgb = std::array<std::uint8_t, 3>;
struct TerminalKindCase {
    const char* term;  // nullptr: unset
    const char* colorterm;
    int warning_fg;                  // the palette index of PC red, or kDefaultColour
    std::optional<Rgb> warning_rgb;  // direct colour
    bool screen;                     // drawn by cursor addressing (else a transcript)
};
const TerminalKindCase kTerminalKindCases[] = {
    {"xterm-256color", nullptr, kTerminalRed, std::nullopt, true},
    {"xterm-256color", "truecolor", testing::kDirectColour, Rgb{0xAA, 0x00, 0x00}, true},
    {"vt100", "truecolor", testing::kDefaultColour, std::nullopt, true},
    {"dumb", nullptr, testing::kDefaultColour, std::nullopt, false},
};

class TerminalKinds : public ::testing::TestWithParam<TerminalKindCase> {};

TEST_P(TerminalKinds, ColoursAndCursorFollowTermAndColorterm) {
    const TerminalKindCase& c = GetParam();
    RunFolder folder;
    folder.AddOldProgram();
    testing::SessionOptions options;
    options.cwd = folder.path();
    options.env = {{"TERM", c.term}, {"COLORTERM", c.colorterm ? c.colorterm : ""}};
    TerminalSession s(options);
    ASSERT_TRUE(s.WaitForText(kOverwriteQuestionEnd)) << s.ScreenText();
    const testing::CellInfo warning = s.Cell(c.screen ? 3 : 2, 1);
    EXPECT_EQ(warning.fg, c.warning_fg);
    EXPECT_EQ(warning.fg_rgb, c.warning_rgb);
    if (c.warning_rgb) {
        // Brown is the PC's own: #AA5500.
        EXPECT_EQ(s.Cell(25, 1).fg_rgb, (Rgb{0xAA, 0x55, 0x00}));
    }
    if (c.screen) {
        EXPECT_EQ(s.Row(25), kTitle);
        EXPECT_EQ(s.Row(3), kWarningRow);
    } else {
        EXPECT_EQ(s.RawOutput().find('\x1b'), std::string::npos);
        EXPECT_EQ(s.Row(1), kTitle);
    }
    s.Send("n");
    const auto status = s.WaitExit();
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 0);
    ExpectTerminalHandedBack(s);
    folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
}

INSTANTIATE_TEST_SUITE_P(TermAndColorterm, TerminalKinds, ::testing::ValuesIn(kTerminalKindCases),
                         [](const ::testing::TestParamInfo<TerminalKindCase>& info) {
                             const TerminalKindCase& c = info.param;
                             return testing::CaseName(std::string("term ") +
                                                      (c.term ? c.term : "unset") + " colorterm " +
                                                      (c.colorterm ? c.colorterm : "unset"));
                         });

// A window smaller than 80 x 24: a message that says why, nothing touched;
// keys typed at it are dropped, since nobody saw what they would answer. The
// run starts once the window is larger.
TEST(WindowSize, TooSmallAtStartWaitsUntilLargerThenRuns) {
    RunFolder folder;
    folder.AddOldProgram();
    testing::SessionOptions options;
    options.cwd = folder.path();
    options.rows = 23;
    TerminalSession s(options);
    ASSERT_TRUE(s.WaitForText("this one has 80 x 23")) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find("at least 80 x 24"), std::string::npos);
    s.Send("n");  // typed at the message: dropped
    EXPECT_TRUE(StillWaiting(s));
    folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});

    s.Resize(25, 80);
    ASSERT_TRUE(s.WaitForText(kOverwriteQuestionEnd)) << s.ScreenText();
    EXPECT_TRUE(StillWaiting(s)) << "the key typed at the message answered the question";
    s.Send("n");
    const auto status = s.WaitExit();
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 0);
    ExpectStartScreen(s, kHandBackMovedUp);
    EXPECT_EQ(s.Row(12 - kHandBackMovedUp), kAbortingCustomization);
    ExpectCursorBelowEverything(s);
    ExpectTerminalHandedBack(s);
    folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
}

// Ctrl-C at the message ends the run at once as a break: status 130, no key
// prompt, the terminal handed back below the message.
TEST(WindowSize, CtrlCAtTheMessageEndsAtOnceWith130) {
    RunFolder folder;
    testing::SessionOptions options;
    options.cwd = folder.path();
    options.rows = 20;
    options.cols = 60;
    TerminalSession s(options);
    ASSERT_TRUE(s.WaitForText("this one has 60 x 20")) << s.ScreenText();
    s.Send(std::string(kCtrlC));
    const auto status = s.WaitExit(std::chrono::seconds(2));
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 130);
    EXPECT_EQ(s.ScreenText().find(kHitAnyKey), std::string::npos);
    // Below the message, the line on standard error.
    EXPECT_EQ(s.Row(5), "molvanex: break (Ctrl-C)");
    EXPECT_EQ(s.CursorState().row, 6);
    ExpectCursorBelowEverything(s);
    ExpectTerminalHandedBack(s);
    folder.ExpectFiles({});
}

// The usual window of 80 x 24 (an xterm's, a tmux pane's) runs the whole
// customization: rows 1 to 24 as on 80 x 25, the title as the window's
// title, the terminal's own title back at the end, and the shell's next
// output below the last row drawn.
TEST(WindowSize, AWholeRunOn80x24ShowsTheBodyAndTheTitleAsTheWindowTitle) {
    RunFolder folder;
    testing::SessionOptions options;
    options.cwd = folder.path();
    options.rows = 24;
    TerminalSession s(options);
    ASSERT_TRUE(s.WaitForRow(kLowPromptRow, Trimmed(kLowPrompt), kPauseWait)) << s.ScreenText();
    EXPECT_EQ(s.Row(3), kStepTwo);
    EXPECT_EQ(s.Title(), kTitle);
    EXPECT_EQ(s.ScreenText().find(kTitle), std::string::npos) << "no row 25 on the screen";
    EXPECT_TRUE(s.WaitFor([&] {
        const auto cursor = s.CursorState();
        return cursor.row == kLowPromptRow && cursor.col == kEntryColumn && cursor.visible;
    }));
    s.Send("2.468\r0.135\r");
    ASSERT_TRUE(s.WaitForText(kReviewQuestion, kPauseWait)) << s.ScreenText();
    EXPECT_EQ(s.Title(), kReviewTitle);
    s.Send("y");
    const auto status = s.WaitExit();
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(s.Row(9), std::string(kLowReviewLabel) + "2.468");
    EXPECT_EQ(s.Row(15), kCustomized);
    EXPECT_EQ(s.Title(), "") << "the terminal's own title back";
    EXPECT_EQ(s.CursorState().row, 16);
    ExpectCursorBelowEverything(s);
    ExpectTerminalHandedBack(s);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.135", "2.468")}});
}

// Shrunk at a rate prompt, the window shows the message; grown again, the
// whole screen comes back with the text typed so far and the cursor after it.
TEST(WindowSize, ResizedAtAPromptDrawsTheScreenAgainWithTheTypedText) {
    RunFolder folder;
    TerminalSession s([&] {
        testing::SessionOptions options;
        options.cwd = folder.path();
        return options;
    }());
    ASSERT_TRUE(s.WaitForRow(kLowPromptRow, Trimmed(kLowPrompt), kPauseWait)) << s.ScreenText();
    s.Send("0.25");
    ASSERT_TRUE(s.WaitForRow(kLowPromptRow, Echo(kLowPrompt, "0.25"))) << s.ScreenText();
    s.Resize(20, 60);
    ASSERT_TRUE(s.WaitForText("this one has 60 x 20")) << s.ScreenText();
    s.Resize(30, 100);
    ASSERT_TRUE(s.WaitForRow(3, kStepTwo)) << s.ScreenText();
    ASSERT_TRUE(s.WaitForRow(kLowPromptRow, Echo(kLowPrompt, "0.25"))) << s.ScreenText();
    // The redraw may reach the emulator in more than one read: row 25 comes
    // after the prompt's row.
    EXPECT_TRUE(s.WaitForRow(25, kTitle)) << s.ScreenText();
    EXPECT_TRUE(s.WaitFor([&] {
        const auto cursor = s.CursorState();
        return cursor.row == kLowPromptRow && cursor.col == kEntryColumn + 4 && cursor.visible;
    }));
    s.Send(std::string(kCtrlC));
    ASSERT_TRUE(s.WaitForText(kHitAnyKey)) << s.ScreenText();
    const auto status = PressKeyUntilExit(s, "x");
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 130);
    ExpectTerminalHandedBack(s);
}

// Under a job-control shell: Ctrl-Z hands the terminal back as it was found
// and stops the program; fg continues it with the whole screen drawn again.
TEST(JobControl, CtrlZStopsWithTheTerminalHandedBackAndFgGoesOn) {
    RunFolder folder;
    folder.AddOldProgram();
    testing::SessionOptions options;
    options.program = "/bin/bash";
    options.args = {"--norc", "--noprofile", "-i"};
    options.cwd = folder.path();
    options.env = {{"PS1", "$ "}, {"HISTFILE", "/dev/null"}};
    TerminalSession s(options);
    ASSERT_TRUE(s.WaitForText("$")) << s.ScreenText();
    s.Send(std::string(MOLVANEX_BINARY) + "\r");
    ASSERT_TRUE(s.WaitForText(kOverwriteQuestionEnd)) << s.ScreenText();
    EXPECT_EQ(s.SlaveTermios().c_lflag & ICANON, 0u) << "raw mode while it runs";

    // Handed back: the cursor shown, and the shell at work on the terminal
    // (it keeps its own line-editing modes, so those are its business).
    s.Send("\x1a");
    ASSERT_TRUE(s.WaitForText("Stopped")) << s.ScreenText();
    EXPECT_TRUE(s.CursorState().visible);
    s.Send("echo here\r");
    ASSERT_TRUE(s.WaitFor([&] { return s.ScreenText().find("\nhere\n") != std::string::npos; }))
        << s.ScreenText();

    s.Send("fg\r");
    ASSERT_TRUE(s.WaitFor([&] {
        return s.Row(3) == kWarningRow && s.Row(11) == kOverwriteQuestionEnd &&
               s.ScreenText().find("Stopped") == std::string::npos;
    })) << s.ScreenText();
    EXPECT_EQ(s.SlaveTermios().c_lflag & ICANON, 0u) << "raw mode again";
    s.Send("n");
    ASSERT_TRUE(s.WaitForRow(12, kAbortingCustomization)) << s.ScreenText();
    s.Send("echo status=$?\r");
    ASSERT_TRUE(s.WaitForText("status=0")) << s.ScreenText();
    EXPECT_TRUE(s.CursorState().visible);
    EXPECT_FALSE(s.UsedAltScreen());
    folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
    s.Send("exit\r");
    EXPECT_TRUE(s.WaitExit().has_value());
}

}  // namespace
}  // namespace molvanex::e2e
