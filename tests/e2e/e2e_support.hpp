// Shared pieces of the end-to-end tests: the real program started in a run
// folder (tests/harness/run_folder.hpp) on an 80 x 25 pseudo-terminal, and
// the checks every run's screen and exit must pass.
#pragma once

#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/harness/piped_run.hpp"
#include "tests/harness/run_folder.hpp"
#include "tests/harness/run_texts.hpp"
#include "tests/harness/scratch.hpp"
#include "tests/harness/terminal_session.hpp"
#include "tools/sample_template.hpp"

namespace molvanex::e2e {

using testing::CellInfo;
using testing::Files;
using testing::kOldProgramStamp;
using testing::kTemplateStamp;
using testing::RunFolder;
using testing::SameBytes;
using testing::SameTime;
using testing::ScratchDir;
using testing::TerminalSession;

// The run's texts, keys and field offsets.
using namespace testing::texts;

// Hang guard for a wait that a pause of the run comes before (3 s after the
// copy, 5 s after every rate check); never a speed claim.
inline constexpr std::chrono::milliseconds kPauseWait = std::chrono::seconds(20);

// Terminal palette indices of the PC colours the run uses.
inline constexpr int kTerminalBrown = 3;  // PC 6, the terminal's dark yellow
inline constexpr int kTerminalRed = 1;    // PC 4
inline constexpr int kTerminalBlack = 0;

// A run of the real program in `folder` with no terminal: `input` in a pipe
// on its standard input, its output read back.
inline testing::PipedRun Piped(const RunFolder& folder, std::string input) {
    testing::PipedRun run;
    run.cwd = folder.path();
    run.input = std::move(input);
    return run;
}

inline std::unique_ptr<TerminalSession> Start(const std::filesystem::path& cwd) {
    testing::SessionOptions options;
    options.cwd = cwd;
    return std::make_unique<TerminalSession>(options);
}

inline std::unique_ptr<TerminalSession> Start(const RunFolder& folder) {
    return Start(folder.path());
}

// After the program ended on a window of 25 rows: the hand-back scrolled the
// screen up one row, so that the shell's next output starts on a fresh line
// below the title row. The program's row r is then the window's row r - 1.
inline constexpr int kHandBackMovedUp = 1;
// An end that is not a success then writes its one line on standard error,
// on the terminal too: below the handed-back screen, which moves up one row
// more for it.
inline constexpr int kEndLineMovedUp = 1;

// Rows 3 to 5 and 25 as the start screen leaves them, with their colours;
// `moved_up`: the rows the screen moved up since (kHandBackMovedUp once the
// program has ended).
inline void ExpectStartScreen(const TerminalSession& s, int moved_up = 0) {
    for (int row = 1 + moved_up; row <= 5; ++row)
        EXPECT_EQ(s.Row(row - moved_up), kStartRows[row - 1]) << "row " << row;
    EXPECT_EQ(s.Row(25 - moved_up), kTitle);
    for (const StartCell& want : kStartCells) {
        const CellInfo cell = s.Cell(want.row - moved_up, want.column);
        const std::string at =
            "row " + std::to_string(want.row) + ", column " + std::to_string(want.column);
        EXPECT_EQ(cell.fg, want.colour == StartColour::Brown ? kTerminalBrown : kTerminalRed) << at;
        EXPECT_EQ(cell.blink, want.colour == StartColour::BlinkingRed) << at;
        EXPECT_EQ(cell.bg, kTerminalBlack) << at;
    }
}

// After the program ended: the terminal mode is what it was, the cursor is
// shown again, and the normal screen was used throughout.
inline void ExpectTerminalHandedBack(const TerminalSession& s) {
    const struct termios before = s.InitialTermios();
    const struct termios after = s.SlaveTermios();
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_TRUE(s.CursorState().visible);
    EXPECT_FALSE(s.UsedAltScreen());
}

// The hand-back leaves the cursor in column 1 below everything on the
// screen: the shell's next output cannot run into the program's.
inline void ExpectCursorBelowEverything(const TerminalSession& s) {
    const TerminalSession::Cursor cursor = s.CursorState();
    const std::string screen = s.ScreenText();
    int last = 0;  // the last row that shows anything
    int row = 1;
    for (std::size_t start = 0; start <= screen.size(); ++row) {
        const std::size_t end = std::min(screen.find('\n', start), screen.size());
        if (end > start) last = row;
        start = end + 1;
    }
    EXPECT_GT(cursor.row, last) << s.ScreenText();
    EXPECT_EQ(cursor.col, 1);
}

// The program is still waiting for a key: it has not ended on its own.
inline ::testing::AssertionResult StillWaiting(TerminalSession& s) {
    s.Pump(std::chrono::milliseconds(100));
    if (const auto status = s.WaitExit(std::chrono::milliseconds(50)))
        return ::testing::AssertionFailure() << "ended with status " << *status << " without a key";
    return ::testing::AssertionSuccess();
}

// The key prompt of a break first lets keys settle and then drops those
// already typed, so a key pressed at once may be dropped: presses `key`
// until the program has taken one. The exit status, or nullopt after about
// ten seconds.
inline std::optional<int> PressKeyUntilExit(TerminalSession& s, std::string_view key) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        s.Send(key);
        if (const auto status = s.WaitExit(std::chrono::milliseconds(250))) return status;
    }
    return std::nullopt;
}

}  // namespace molvanex::e2e
