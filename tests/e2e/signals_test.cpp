// Termination signals: the program ends at once, without a prompt, and hands
// the terminal back as it found it.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.hpp"

namespace molvanex::e2e {
namespace {

TEST(Signals, TerminationEndsAtOnceWithTheTerminalHandedBack) {
    struct Case {
        const char* what;
        int signal_number;
        std::string wait_for;  // the prompt the program waits at
    };
    const Case cases[] = {
        {"SIGTERM at the overwrite question", SIGTERM, "aborted and the old copy kept intact."},
        {"SIGHUP at the overwrite question", SIGHUP, "aborted and the old copy kept intact."},
        {"SIGTERM at a rate prompt", SIGTERM, Trimmed(kLowPrompt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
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
        EXPECT_EQ(session->ScreenText(), screen) << "nothing more is shown";
        // The shell's next output starts on a line of its own.
        EXPECT_EQ(session->CursorState().col, 1);
        ExpectTerminalHandedBack(*session);
        if (at_overwrite_question) {
            folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
        } else {
            folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
        }
    }
}

}  // namespace
}  // namespace molvanex::e2e
