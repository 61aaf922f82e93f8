// The customization on the real program, on a pseudo-terminal read back
// through a terminal emulator: what only a real terminal and real time show.
// Every way a run ends, the rate check and the line editor are scenarios in
// the test process (tests/scenario); these runs prove the pieces fit -- raw
// mode, the colours as a terminal draws them, keys typed ahead and not echoed
// during the real pauses, the break by Ctrl-C and by SIGINT, and the terminal
// handed back as the shell left it.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "tests/e2e/e2e_support.hpp"

namespace molvanex::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pauses as the PC's clock ticks them, less a margin for how late the
// test may see the screen that starts one: a lower bound that proves the
// real pause is there, never a speed claim.
constexpr auto kCopyPauseAtLeast = 2'966ms - 500ms;
constexpr auto kCheckPauseAtLeast = 4'943ms - 500ms;

// The end every run must reach: the exit status, exactly the template and
// `files` in the folder, and the terminal as the shell left it.
void ExpectCleanEnd(const TerminalSession& s, std::optional<int> status, int expected_status,
                    const RunFolder& folder, const std::map<std::string, std::string>& files) {
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, expected_status);
    folder.ExpectFiles(files);
    ExpectTerminalHandedBack(s);
}

// A rate prompt waiting for its first key: nothing typed after it yet.
bool AtPrompt(TerminalSession& s, int row, std::string_view prompt,
              std::chrono::milliseconds timeout = testing::kDefaultWait) {
    return s.WaitFor(
        [&] {
            const auto cursor = s.CursorState();
            return s.Row(row) == Trimmed(prompt) && cursor.visible && cursor.row == row &&
                   cursor.col == kEntryColumn;
        },
        timeout);
}

TEST(RealTerminal, WholeCustomizationWithKeysTypedAheadDuringTheRealPauses) {
    RunFolder folder;
    auto session = Start(folder);
    TerminalSession& s = *session;
    ASSERT_TRUE(s.WaitForText(kStepOne)) << s.ScreenText();
    const auto copy_pause_start = Clock::now();
    ExpectStartScreen(s);
    EXPECT_EQ(s.Row(6), kStepOne);
    // The 3-second pause after the copy is running now: keys typed here
    // wait for the prompts, and the terminal does not echo them.
    s.Send("2.468\r0.135\r");
    s.Pump(200ms);
    EXPECT_EQ(s.ScreenText().find("2.468"), std::string::npos) << "typed keys were echoed";
    EXPECT_EQ(s.Row(7), "");

    ASSERT_TRUE(s.WaitForText(kChecking, kPauseWait)) << s.ScreenText();
    EXPECT_GE(Clock::now() - copy_pause_start, kCopyPauseAtLeast);
    const auto check_pause_start = Clock::now();
    EXPECT_EQ(s.Row(3), kStepTwo);
    EXPECT_EQ(s.Row(kLowPromptRow), Echo(kLowPrompt, "2.468"));
    EXPECT_EQ(s.Row(kHighPromptRow), Echo(kHighPrompt, "0.135"));
    EXPECT_EQ(s.Row(kCheckingRow), kChecking);
    // The entry format in red, the body in brown, on black.
    EXPECT_EQ(s.Cell(8, 9).fg, kTerminalRed);
    EXPECT_EQ(s.Cell(kLowPromptRow, kEntryColumn).fg, kTerminalBrown);
    EXPECT_EQ(s.Cell(kLowPromptRow, 1).bg, kTerminalBlack);
    // The 5-second pause after the check is running now.
    s.Send("y");

    ASSERT_TRUE(s.WaitForText(kCustomized, kPauseWait)) << s.ScreenText();
    EXPECT_GE(Clock::now() - check_pause_start, kCheckPauseAtLeast);
    const auto status = s.WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
        s, status, 0, folder, {{"ZIRVO.EXE", WithRates(folder.image(), "0.135", "2.468")}}));
    constexpr int up = kHandBackMovedUp;
    EXPECT_EQ(s.Row(25 - up), kReviewTitle);
    EXPECT_EQ(s.Row(9 - up), std::string(kLowReviewLabel) + "2.468");
    EXPECT_EQ(s.Row(11 - up), std::string(kHighReviewLabel) + "0.135");
    EXPECT_EQ(s.Row(13 - up), kReviewQuestion);
    EXPECT_EQ(s.Row(14 - up), kInserting);
    EXPECT_EQ(s.Row(15 - up), kCustomized);
    EXPECT_EQ(s.Cell(15 - up, 1).fg, kTerminalBrown);
    // The shell goes on below everything, the title row included.
    EXPECT_EQ(s.CursorState().row, 25);
    EXPECT_EQ(s.CursorState().col, 1);
    ExpectCursorBelowEverything(s);
}

// The break at a rate prompt: Ctrl-C, which a terminal in raw mode sends as
// a character, and SIGINT, the terminal's Ctrl-Break.
struct BreakCase {
    const char* name;
    // Entered at the 1200/2400 prompt first; nullptr breaks there.
    const char* first_answer;
    const char* typed;
    bool by_signal;
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class RealTerminalBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(RealTerminalBreak, EndsWith130AfterTheKeyPromptAndLeavesTheWorkingCopy) {
    const BreakCase& c = GetParam();
    RunFolder folder;
    auto session = Start(folder);
    TerminalSession& s = *session;
    ASSERT_TRUE(AtPrompt(s, kLowPromptRow, kLowPrompt, kPauseWait)) << s.ScreenText();
    int row = kLowPromptRow;
    std::string_view prompt = kLowPrompt;
    if (c.first_answer != nullptr) {
        s.Send(std::string(c.first_answer) + "\r");
        row = kHighPromptRow;
        prompt = kHighPrompt;
        ASSERT_TRUE(AtPrompt(s, row, prompt)) << s.ScreenText();
    }
    s.Send(c.typed);
    ASSERT_TRUE(s.WaitForRow(row, Echo(prompt, c.typed))) << s.ScreenText();

    if (c.by_signal) {
        s.Signal(SIGINT);
    } else {
        s.Send(kCtrlC);
    }
    ASSERT_TRUE(s.WaitForText(kHitAnyKey)) << s.ScreenText();
    EXPECT_EQ(s.Row(row), Echo(prompt, c.typed) + "*Break*");
    EXPECT_EQ(s.Row(row + 1), kHitAnyKey);
    EXPECT_EQ(s.Row(25), kTitle);
    EXPECT_TRUE(StillWaiting(s));

    const auto status = PressKeyUntilExit(s, "x");
    ASSERT_NO_FATAL_FAILURE(
        ExpectCleanEnd(s, status, 130, folder, {{"ZIRVO.BIN", folder.image()}}));
    EXPECT_EQ(s.Row(row + 2), "");
    EXPECT_EQ(s.ScreenText().find(kChecking), std::string::npos);
    EXPECT_TRUE(SameTime(testing::ModTime(folder / "ZIRVO.BIN"), kTemplateStamp));
}

INSTANTIATE_TEST_SUITE_P(AtEitherPrompt, RealTerminalBreak,
                         ::testing::Values(BreakCase{"CtrlCAtThe1200Prompt", nullptr, "1.2", false},
                                           BreakCase{"CtrlCAtThe9600Prompt", "1.234", "0.9", false},
                                           BreakCase{"SigintAtThe9600Prompt", "", "7.7", true}),
                         [](const ::testing::TestParamInfo<BreakCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace molvanex::e2e
