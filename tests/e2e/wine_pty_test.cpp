// The Windows build, molvanex.exe, under wine on a pseudo-terminal read back
// through a terminal emulator, as the POSIX program is in the other
// end-to-end tests. wine makes the program's console from the terminal its
// standard handles are on: what the program writes to the console reaches
// the terminal as escape sequences, and keys typed on the terminal reach the
// program through ReadConsoleInputW. So this proves the Windows console
// backend end to end: the screen's text and where it stands, the cursor,
// the keys, the real pauses and the file the run writes.
//
// It runs only where it is told which program to run: MOLVANEX_WINDOWS_EXE
// names molvanex.exe, and WINEPREFIX the wine prefix (by default the
// "wineprefix" folder beside the program). scripts/test-windows.sh sets both
// and keeps one wineserver running for the whole run, so that no wine
// process outlives it. Without the program or without wine the test skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "tests/e2e/e2e_support.hpp"

namespace molvanex::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Hang guard for wine's start: a cold prefix takes seconds before the
// program runs at all. Never a speed claim.
constexpr auto kWineStartWait = 60s;

// The environment scripts/test-windows.sh runs wine with: no debug output,
// no Mono or Gecko installers, no desktop integration.
constexpr std::string_view kWineDllOverrides = "mscoree,mshtml=;winemenubuilder.exe=d";

// The first executable `name` on PATH.
std::optional<fs::path> FindOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::istringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) &&
            (fs::status(candidate, error).permissions() & fs::perms::owner_exec) != fs::perms::none)
            return candidate;
    }
    return std::nullopt;
}

// What a run under wine needs; `skip` says why there is none.
struct WineProgram {
    fs::path wine;
    fs::path exe;
    fs::path prefix;
    std::string skip;
};

WineProgram FindWineProgram() {
    WineProgram found;
    const char* exe = std::getenv("MOLVANEX_WINDOWS_EXE");
    if (exe == nullptr || *exe == '\0') {
        found.skip =
            "MOLVANEX_WINDOWS_EXE does not name molvanex.exe (scripts/test-windows.sh sets it)";
        return found;
    }
    std::error_code error;
    found.exe = fs::absolute(exe, error);
    if (error || !fs::is_regular_file(found.exe, error)) {
        found.skip = "MOLVANEX_WINDOWS_EXE names no file: " + std::string(exe);
        return found;
    }
    const auto wine = FindOnPath("wine");
    if (!wine) {
        found.skip = "wine is not installed (not on PATH)";
        return found;
    }
    found.wine = *wine;
    const char* prefix = std::getenv("WINEPREFIX");
    found.prefix = prefix != nullptr && *prefix != '\0' ? fs::path(prefix)
                                                        : found.exe.parent_path() / "wineprefix";
    return found;
}

std::unique_ptr<TerminalSession> StartUnderWine(const WineProgram& program,
                                                const RunFolder& folder) {
    testing::SessionOptions options;
    options.program = program.wine;
    options.args = {program.exe.string()};
    options.cwd = folder.path();
    options.env = {{"WINEPREFIX", program.prefix.string()},
                   {"WINEDEBUG", "-all"},
                   {"WINEDLLOVERRIDES", std::string(kWineDllOverrides)}};
    return std::make_unique<TerminalSession>(std::move(options));
}

// A rate prompt with the cursor where the entry starts, or after `typed`.
bool AtPrompt(TerminalSession& s, int row, std::string_view prompt, std::string_view typed,
              std::chrono::milliseconds timeout) {
    return s.WaitFor(
        [&] {
            const auto cursor = s.CursorState();
            return s.Row(row) == Echo(prompt, typed) && cursor.row == row &&
                   cursor.col == kEntryColumn + static_cast<int>(typed.size());
        },
        timeout);
}

TEST(WineConsole, WholeCustomizationOnAPseudoTerminal) {
    const WineProgram program = FindWineProgram();
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;

    RunFolder folder;
    auto session = StartUnderWine(program, folder);
    TerminalSession& s = *session;

    // The start screen: the warning on rows 3 and 4, the title on row 25,
    // in the foreground colours the POSIX terminal shows too.
    ASSERT_TRUE(s.WaitForText(kWarningRow, kWineStartWait)) << s.ScreenText();
    // wine draws the screen as the program writes it, row by row.
    ASSERT_TRUE(s.WaitForRow(4, kDamageRow)) << s.ScreenText();
    ASSERT_TRUE(s.WaitForRow(25, kTitle)) << s.ScreenText();
    for (int row = 1; row <= 5; ++row) EXPECT_EQ(s.Row(row), kStartRows[row - 1]) << row;
    EXPECT_EQ(s.Cell(3, 11).fg, kTerminalRed);
    EXPECT_EQ(s.Cell(25, 1).fg, kTerminalBrown);

    // After the copy and its 3-second pause, the first rate prompt.
    ASSERT_TRUE(AtPrompt(s, kLowPromptRow, kLowPrompt, "", kPauseWait)) << s.ScreenText();
    EXPECT_EQ(s.Row(3), kStepTwo);
    EXPECT_EQ(s.Row(kHighPromptRow), "");
    s.Send("0.250");
    ASSERT_TRUE(AtPrompt(s, kLowPromptRow, kLowPrompt, "0.250", testing::kDefaultWait))
        << s.ScreenText();
    s.Send("\r");
    ASSERT_TRUE(AtPrompt(s, kHighPromptRow, kHighPrompt, "", testing::kDefaultWait))
        << s.ScreenText();
    // An empty answer keeps the 9600 baud rate the template has.
    s.Send("\r");
    ASSERT_TRUE(s.WaitForRow(kCheckingRow, kChecking)) << s.ScreenText();

    // After the check and its 5-second pause, the review.
    ASSERT_TRUE(s.WaitForText(kReviewQuestion, kPauseWait)) << s.ScreenText();
    EXPECT_EQ(s.Row(25), kReviewTitle);
    EXPECT_EQ(s.Row(9), std::string(kLowReviewLabel) + "0.250");
    EXPECT_EQ(s.Row(11), std::string(kHighReviewLabel) + "0.380");
    EXPECT_EQ(s.Row(13), kReviewQuestion);
    s.Send("y");

    ASSERT_TRUE(s.WaitForText(kCustomized, kPauseWait)) << s.ScreenText();
    const auto status = s.WaitExit(kPauseWait);
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 0) << s.ScreenText();
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
    // The console is handed back as the program left it: no row moved, the
    // cursor on the row below the last line written.
    EXPECT_EQ(s.Row(14), kInserting);
    EXPECT_EQ(s.Row(15), kCustomized);
    EXPECT_EQ(s.Cell(15, 1).fg, kTerminalBrown);
    EXPECT_EQ(s.Row(25), kReviewTitle);
    EXPECT_EQ(s.CursorState().row, 16);
    EXPECT_EQ(s.CursorState().col, 1);
}

}  // namespace
}  // namespace molvanex::e2e
