// The real program in a folder that another process shares: standard output
// that is one of the run's own files, and a second run started beside the
// first.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/e2e/e2e_support.hpp"
#include "tests/harness/piped_run.hpp"

namespace molvanex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

constexpr std::string_view kWholeRun = "1.234\n0.987\ny";

// Standard output that is the template, or a working copy already there (in
// any letter case), is refused as cat refuses an input that is also its
// output: one line on stderr, exit status 2, and nothing touched -- the
// transcript never lands in the image. Output to any other file runs.
TEST(StandardOutput, ThatIsTheTemplateOrTheWorkingCopyIsRefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* what;
        const char* leftover;  // a ZIRVO.BIN there before the run, by this name
        const char* output;    // the file standard output appends to
        const char* named;     // the name the message gives
    };
    const Case cases[] = {
        {"the template", nullptr, "ZIRVO20.BIN", "ZIRVO20.BIN"},
        {"the template in lower case", nullptr, "zirvo20.bin", "ZIRVO20.BIN"},
        {"a working copy already there", "zirvo.bin", "zirvo.bin", "ZIRVO.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        if (std::string_view(c.output) == "zirvo20.bin")
            fs::rename(folder / "ZIRVO20.BIN", folder / "zirvo20.bin");
        std::map<std::string, std::string> others;
        if (c.leftover != nullptr) {
            WriteFile(folder / c.leftover, "leftover");
            others[c.leftover] = "leftover";
        }
        const auto before = folder.Files();
        testing::PipedRun run = Piped(folder, std::string(kWholeRun));
        run.output = testing::Output::Append;
        run.append_to = c.output;
        const testing::Outcome out = testing::RunPiped(MOLVANEX_BINARY, run);
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(out.err, "molvanex: standard output is " + std::string(c.named) + "\n");
        EXPECT_EQ(folder.Files(), before) << "nothing is touched";
    }

    RunFolder folder;
    testing::PipedRun run = Piped(folder, std::string(kWholeRun));
    run.output = testing::Output::Append;
    run.append_to = "RUN.LOG";
    const testing::Outcome out = testing::RunPiped(MOLVANEX_BINARY, run);
    EXPECT_EQ(out.status, 0) << out.err;
    const std::string log = ReadFile(folder / "RUN.LOG");
    EXPECT_NE(log.find(kCustomized), std::string::npos) << log;
    folder.ExpectFiles(
        {{"ZIRVO.EXE", WithRates(folder.image(), "0.987", "1.234")}, {"RUN.LOG", log}});
}

// One run per folder: a second one started while the first waits at a
// prompt is refused at once, saying why, and touches nothing; the first goes
// on and customizes. The lock leaves no file behind, and a run killed
// outright releases it: the next run in the folder goes through.
TEST(OneRunPerFolder, ASecondRunIsRefusedAtOnceAndACrashReleasesTheLock) {
    RunFolder folder;
    {
        auto first = Start(folder);
        ASSERT_TRUE(first->WaitForRow(kLowPromptRow, Trimmed(kLowPrompt), kPauseWait))
            << first->ScreenText();
        const auto before = folder.Files();
        const auto started = std::chrono::steady_clock::now();
        const testing::Outcome second =
            testing::RunPiped(MOLVANEX_BINARY, Piped(folder, std::string(kWholeRun)));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, "molvanex: another molvanex is already running in this folder\n");
        EXPECT_EQ(second.out, "") << "nothing drawn";
        EXPECT_LT(took, 2s) << "refused at once, not after a wait";
        EXPECT_EQ(folder.Files(), before);

        // The first is unaffected.
        first->Send("1.234\r0.987\r");
        ASSERT_TRUE(first->WaitForText(kReviewQuestion, kPauseWait)) << first->ScreenText();
        first->Send("y");
        const auto status = first->WaitExit(kPauseWait);
        ASSERT_TRUE(status.has_value()) << first->ScreenText();
        EXPECT_EQ(*status, 0);
        folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.987", "1.234")}});
    }

    fs::remove(folder / "ZIRVO.EXE");
    {
        auto crashed = Start(folder);
        ASSERT_TRUE(crashed->WaitForRow(kLowPromptRow, Trimmed(kLowPrompt), kPauseWait))
            << crashed->ScreenText();
        crashed->Signal(SIGKILL);
        ASSERT_TRUE(crashed->WaitExit().has_value());
    }
    const testing::Outcome next =
        testing::RunPiped(MOLVANEX_BINARY, Piped(folder, std::string(kWholeRun)));
    EXPECT_EQ(next.status, 0) << next.err;
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.987", "1.234")}});
}

}  // namespace
}  // namespace molvanex::e2e
