// The real program's one line on standard error at an end that is not a
// success: with standard error in a file, the file holds exactly that line
// and the screen on the terminal is the program's own, unchanged; with
// standard error on the terminal, the line comes once the terminal is handed
// back, on a fresh line below the screen.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.hpp"
#include "tests/harness/child_program.hpp"
#include "tests/harness/screen_rows.hpp"

namespace molvanex::e2e {
namespace {

namespace fs = std::filesystem;

// The program on an 80 x 25 pseudo-terminal in `cwd`, started by a shell
// that sends its standard error to `errors` (as `molvanex 2>errors` does),
// through `prefix` (a program that then runs it, with its arguments) when
// one is given.
std::unique_ptr<TerminalSession> StartWithErrorsTo(const fs::path& cwd, const fs::path& errors,
                                                   const std::vector<std::string>& prefix = {}) {
    testing::SessionOptions options;
    options.cwd = cwd;
    const std::string program = options.program.string();
    options.program = "/bin/sh";
    options.args = {"-c", "errors=$1; shift; exec \"$@\" 2>\"$errors\"", "sh", errors.string()};
    options.args.insert(options.args.end(), prefix.begin(), prefix.end());
    options.args.push_back(program);
    return std::make_unique<TerminalSession>(options);
}

// Nothing the program wrote to the terminal is the line.
void ExpectLineOffTheTerminal(const TerminalSession& s) {
    EXPECT_EQ(s.RawOutput().find("molvanex:"), std::string::npos);
    EXPECT_EQ(s.ScreenText().find("molvanex:"), std::string::npos) << s.ScreenText();
}

// A read-only folder as an ordinary user meets it (root would pass the
// folder's mode): the working copy cannot be created, the screen says
// "Unable to proceed" as it always has, and standard error says why.
TEST(EndLine, AReadOnlyFolderAsAnOrdinaryUserSaysPermissionDeniedOnStandardError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
    const std::optional<fs::path> setpriv = testing::FindProgram("setpriv");
    if (!setpriv) GTEST_SKIP() << "needs setpriv (util-linux) to start it as another user";
    ScratchDir elsewhere;
    RunFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    auto session =
        StartWithErrorsTo(folder.path(), elsewhere / "errors",
                          {setpriv->string(), "--reuid=65534", "--regid=65534", "--clear-groups"});
    const auto status = session->WaitExit();
    ::chmod(folder.path().c_str(), 0755);
    ASSERT_TRUE(status.has_value()) << session->ScreenText();
    EXPECT_EQ(*status, 1) << session->ScreenText();
    EXPECT_EQ(testing::ReadFile(elsewhere / "errors"),
              "molvanex: ZIRVO.BIN: cannot create: Permission denied\n");

    constexpr int up = kHandBackMovedUp;
    ExpectStartScreen(*session, up);
    const char* const rows[] = {
        "Step One:  Creating unmodified copy of ZIRVO V 2.0",
        "Unable to proceed with customization!  Please check the following:",
        "",
        " - Your diskette must NOT be write-protected;",
        "",
        " - There must be AT LEAST 48,000 bytes available on the disk;",
        "",
        " - If you are using a TSR virus protection program such as Flu-Shot+ that",
        "   protects executable programs from being modified, you must turn it OFF",
        "   or re-boot without it installed before you proceed.",
        "",
        "Please check the above problems, correct them as necessary, then re-run the",
        "MOLVANEX program!",
        ""};
    int row = 6 - up;
    for (const char* text : rows) EXPECT_EQ(session->Row(row++), text) << "row " << row - 1;
    ExpectCursorBelowEverything(*session);
    ExpectLineOffTheTerminal(*session);
    ExpectTerminalHandedBack(*session);
    folder.ExpectFiles({});
}

// The fatal-error screen of a wrong template, its key pressed: with standard
// error in a file the screen is the program's own, exactly, and the file
// holds the one line; with standard error on the terminal the same line
// comes below the handed-back screen, which moves up one row more for it.
TEST(EndLine, AWrongTemplateSaysSoInOneLineBelowTheScreen) {
    const std::string line =
        "molvanex: ZIRVO20.BIN: not ZIRVO 2.0 (no signature at offset 43268 = 0xA904)";
    for (const bool errors_on_terminal : {false, true}) {
        SCOPED_TRACE(errors_on_terminal ? "standard error on the terminal" : "in a file");
        ScratchDir elsewhere;
        RunFolder folder(testing::kWrongTemplates[0].options);
        auto session = errors_on_terminal ? Start(folder)
                                          : StartWithErrorsTo(folder.path(), elsewhere / "errors");
        ASSERT_TRUE(session->WaitForText(kPressAnyKeyToEnd)) << session->ScreenText();
        session->Send("x");
        const auto status = session->WaitExit();
        ASSERT_TRUE(status.has_value()) << session->ScreenText();
        EXPECT_EQ(*status, 250);

        // The line's own row, when it is on the terminal, moves the screen
        // up one more.
        const int up = kHandBackMovedUp + (errors_on_terminal ? 1 : 0);
        ExpectStartScreen(*session, up);
        EXPECT_TRUE(testing::RowsAre(*session, 6 - up,
                                     {std::string(kFatalError250) + ":0001", kContact, kCaptureHint,
                                      kPressAnyKeyToEnd, ""}));
        if (errors_on_terminal) {
            EXPECT_EQ(session->Row(25 - 1), line) << session->ScreenText();
            EXPECT_EQ(session->Row(25), "");
            EXPECT_EQ(session->CursorState().row, 25);
        } else {
            EXPECT_EQ(testing::ReadFile(elsewhere / "errors"), line + "\n");
            ExpectLineOffTheTerminal(*session);
        }
        ExpectCursorBelowEverything(*session);
        ExpectTerminalHandedBack(*session);
        folder.ExpectFiles({});
    }
}

}  // namespace
}  // namespace molvanex::e2e
