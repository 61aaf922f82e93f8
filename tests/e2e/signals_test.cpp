// Termination signals: the program ends at once, without a prompt, and hands
// the terminal back as it found it.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/e2e/e2e_support.hpp"
#include "tests/harness/case_names.hpp"

namespace molvanex::e2e {
namespace {

namespace fs = std::filesystem;

struct TerminationCase {
    const char* what;
    int signal_number;
    std::string wait_for;  // the prompt the program waits at
    const char* line;      // on standard error, below the screen
};
const TerminationCase kTerminationCases[] = {
    {"SIGTERM at the overwrite question", SIGTERM, "aborted and the old copy kept intact.",
     "molvanex: terminated by SIGTERM"},
    {"SIGHUP at the overwrite question", SIGHUP, "aborted and the old copy kept intact.",
     "molvanex: terminated by SIGHUP"},
    {"SIGTERM at a rate prompt", SIGTERM, Trimmed(kLowPrompt), "molvanex: terminated by SIGTERM"},
};

class Termination : public ::testing::TestWithParam<TerminationCase> {};

TEST_P(Termination, EndsAtOnceWithTheTerminalHandedBack) {
    const TerminationCase& c = GetParam();
    RunFolder folder;
    const bool at_overwrite_question = c.wait_for != Trimmed(kLowPrompt);
    if (at_overwrite_question) folder.AddOldProgram();
    auto session = Start(folder);
    ASSERT_TRUE(session->WaitForText(c.wait_for, kPauseWait)) << session->ScreenText();
    const std::string screen = session->ScreenText();
    session->Signal(c.signal_number);
    const auto status = session->WaitExit();
    ASSERT_TRUE(status.has_value()) << session->ScreenText();
    EXPECT_EQ(*status, 128 + c.signal_number);
    // Nothing more is shown; the screen moved up one row for the shell's
    // next line, below the title row, and one more for the line on standard
    // error, which is there.
    const std::size_t two_rows = screen.find('\n', screen.find('\n') + 1) + 1;
    EXPECT_EQ(session->ScreenText(), screen.substr(two_rows) + "\n" + c.line + "\n");
    ExpectCursorBelowEverything(*session);
    ExpectTerminalHandedBack(*session);
    if (at_overwrite_question) {
        folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
    } else {
        folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::ValuesIn(kTerminationCases),
                         testing::NameFromWhat());

// A break or a termination signal during the real 3-second pause after the
// copy ends it at once: the pause wakes on the key typed or the signal, and
// does not sit out its length first. The screen shows "Step One" when it
// comes, and the run is over well before the pause would have been.
struct PauseBreakCase {
    const char* what;
    std::function<void(TerminalSession&)> send;
    int status;
};
const PauseBreakCase kPauseBreakCases[] = {
    {"Ctrl-C typed", [](TerminalSession& s) { s.Send(kCtrlC); }, 130},
    {"SIGINT", [](TerminalSession& s) { s.Signal(SIGINT); }, 130},
    {"SIGTERM", [](TerminalSession& s) { s.Signal(SIGTERM); }, 128 + SIGTERM},
};

class BreakOrTerminationDuringAPause : public ::testing::TestWithParam<PauseBreakCase> {};

TEST_P(BreakOrTerminationDuringAPause, EndsTheRunWithinASecond) {
    const PauseBreakCase& c = GetParam();
    RunFolder folder;
    auto session = Start(folder);
    TerminalSession& s = *session;
    ASSERT_TRUE(s.WaitForText(kStepOne, kPauseWait)) << s.ScreenText();
    // "Step One" shows before the copy: the pause has begun once the
    // copy holds every byte and the template's stamp (set last), and a
    // moment has passed for its flush.
    ASSERT_TRUE(s.WaitFor([&] {
        const fs::path copy = folder / "ZIRVO.BIN";
        std::error_code error;
        if (fs::file_size(copy, error) != folder.image().size() || error) return false;
        const timespec stamp = testing::ModTime(copy);
        return stamp.tv_sec == testing::kTemplateStamp.tv_sec &&
               stamp.tv_nsec == testing::kTemplateStamp.tv_nsec;
    })) << s.ScreenText();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto sent = std::chrono::steady_clock::now();
    c.send(s);
    if (c.status == 130) {
        ASSERT_TRUE(s.WaitForText(kHitAnyKey, std::chrono::seconds(1))) << s.ScreenText();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
        EXPECT_TRUE(s.WaitForRow(kLowPromptRow, Echo(kLowPrompt, "*Break*"))) << s.ScreenText();
    }
    // The key prompt drops keys typed before it is up: the key is typed
    // until the program takes one.
    const auto status = c.status == 130 ? PressKeyUntilExit(s, "x") : s.WaitExit();
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, c.status);
    ExpectTerminalHandedBack(s);
    folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakOrTerminationDuringAPause,
                         ::testing::ValuesIn(kPauseBreakCases), testing::NameFromWhat());

}  // namespace
}  // namespace molvanex::e2e
