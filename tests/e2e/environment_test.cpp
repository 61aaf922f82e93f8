// The real program under the environment a user sets: NO_COLOR.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.hpp"

namespace molvanex::e2e {
namespace {

using testing::kDefaultColour;

// NO_COLOR takes the colours away and nothing else: the same rows in the same
// places, the warning still blinking, every cell in the terminal's own
// colours, even on a terminal that says it takes 24-bit colour.
TEST(NoColour, DrawsTheSameScreenInTheTerminalsOwnColours) {
    ScratchDir dir;  // no template: the start screen, then "Sorry!"
    testing::SessionOptions options;
    options.cwd = dir.path();
    options.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", "1"}};
    TerminalSession session(options);
    const auto status = session.WaitExit();
    ASSERT_TRUE(status.has_value()) << session.ScreenText();
    EXPECT_EQ(*status, 1);
    // Once the program has ended, the screen stands one row up: the shell's
    // next line comes below the title row; and one more for the line on
    // standard error.
    constexpr int up = kHandBackMovedUp + kEndLineMovedUp;
    for (int row = 1 + up; row <= 5; ++row)
        EXPECT_EQ(session.Row(row - up), kStartRows[row - 1]) << "row " << row;
    EXPECT_EQ(session.Row(6 - up),
              "Sorry!  You must have both MOLVANEX.EXE and ZIRVO20.BIN in the current");
    EXPECT_EQ(session.Row(25 - up), kTitle);
    EXPECT_EQ(session.Row(24), "molvanex: ZIRVO20.BIN: missing or empty");
    for (const StartCell& want : kStartCells)
        EXPECT_EQ(session.Cell(want.row - up, want.column).blink,
                  want.colour == StartColour::BlinkingRed)
            << "row " << want.row << ", column " << want.column;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const CellInfo cell = session.Cell(row, column);
            ASSERT_EQ(cell.fg, kDefaultColour) << "row " << row << ", column " << column;
            ASSERT_EQ(cell.bg, kDefaultColour) << "row " << row << ", column " << column;
        }
    }
    ExpectCursorBelowEverything(session);
    ExpectTerminalHandedBack(session);
}

// Standard output redirected to a log while a person types at the terminal
// (`molvanex > log`): the screen is drawn on the controlling terminal, keys
// and pauses as ever, and the log gets the plain transcript of the run.
TEST(RedirectedOutput, TheScreenGoesToTheTerminalAndTheTranscriptToTheLog) {
    RunFolder folder;
    ScratchDir elsewhere;
    const std::filesystem::path log = elsewhere / "run.log";
    testing::SessionOptions options;
    options.cwd = folder.path();
    options.program = "/bin/sh";
    options.args = {"-c", "exec \"$0\" >\"$1\"", MOLVANEX_BINARY, log.string()};
    TerminalSession session(options);
    ASSERT_TRUE(session.WaitForRow(kLowPromptRow, Trimmed(kLowPrompt), kPauseWait))
        << session.ScreenText();
    EXPECT_EQ(session.Row(3), kStepTwo);
    session.Send("0.250\r\r");
    ASSERT_TRUE(session.WaitForText(kReviewQuestion, kPauseWait)) << session.ScreenText();
    session.Send("y");
    const auto status = session.WaitExit();
    ASSERT_TRUE(status.has_value()) << session.ScreenText();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(session.ScreenText().find(kCustomized), std::string::npos) << session.ScreenText();
    ExpectTerminalHandedBack(session);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});

    const std::string text = testing::ReadFile(log);
    EXPECT_TRUE(text.starts_with(std::string(kTitle) + "\n")) << text;
    EXPECT_NE(text.find(Echo(kLowPrompt, "0.250") + "\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(std::string(kCustomized) + "\n")) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no escape sequence in the log";
}

}  // namespace
}  // namespace molvanex::e2e
