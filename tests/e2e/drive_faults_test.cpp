// A drive fault met by the real program on a pseudo-terminal: the pieces of
// a "Drive not ready" retry fit together outside the test process -- the
// program's own file calls reaching a FUSE drive through the kernel, the
// prompt drawn on a real terminal, a real wait for a key that makes no calls
// on the drive, and the failed step run again once the door is closed.
//
// Every fault point, every kind of drive error and the ends they lead to
// are run in-process (tests/scenario/drive_faults_test.cpp). This run ends
// at the question about an old ZIRVO.EXE, before any pause.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/e2e_support.hpp"
#include "tests/harness/fault_drive.hpp"
#include "tests/harness/run_texts.hpp"

namespace molvanex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DriveLog;
using testing::DriveOp;
using testing::FaultDrive;
using testing::LogMark;
using testing::Trigger;

constexpr std::string_view kTemplate = "ZIRVO20.BIN";
constexpr std::string_view kTarget = "ZIRVO.EXE";

constexpr std::string_view kNotReady =
    "Drive not ready error, please check that disk is loaded and door closed.";
constexpr std::string_view kContinue = "Press any key to continue";

// No disk in the drive when the program first looks for the template: the
// prompt comes below the start screen, and while it waits the program makes
// no call on the drive and changes no file. Once the door is closed a key
// lets the run go on where it failed: it finds the old ZIRVO.EXE and asks
// before destroying it; any key but Y keeps it and ends the run.
TEST(DriveFaultOnTerminal, DoorClosedAfterThePromptTheRunGoesOnWhereItFailed) {
    if (::geteuid() != 0 || !fs::exists("/dev/fuse"))
        GTEST_SKIP() << "needs root and /dev/fuse to mount the fault drive";
    ScratchDir dir;
    fs::create_directory(dir / "backing");
    fs::create_directory(dir / "mnt");
    RunFolder medium = RunFolder::In(dir / "backing");
    medium.AddOldProgram();
    FaultDrive drive(medium.path(), dir / "mnt");
    // The program's first call on the template is its lookup ("getattr"),
    // before any open: the door is open from the very first touch.
    drive.OpenDoorOn(Trigger{"getattr", std::string(kTemplate), std::nullopt});
    // Declared after the drive: the program goes before its drive is
    // unmounted.
    std::unique_ptr<TerminalSession> session = Start(dir / "mnt");
    TerminalSession& s = *session;

    ASSERT_TRUE(s.WaitForRow(7, kContinue)) << s.ScreenText();
    ExpectStartScreen(s);
    EXPECT_EQ(s.Row(6), kNotReady);
    EXPECT_EQ(s.Row(7), kContinue);
    for (int below = 8; below <= 24; ++below) EXPECT_EQ(s.Row(below), "") << "row " << below;
    EXPECT_EQ(s.BellCount(), 1);
    {
        const DriveLog log = drive.Log();
        const std::optional<DriveOp> first = log.On(kTemplate).First();
        ASSERT_TRUE(first) << log.Describe();
        EXPECT_TRUE(first->Is("getattr", kTemplate)) << log.Describe();
        EXPECT_EQ(first->result, -ENOMEDIUM) << log.Describe();
    }
    // Nothing goes on behind the prompt: no call on the drive while the
    // program waits (a "release" aside: the kernel may send it late, for a
    // file the program closed before), no change to the files, no end.
    const LogMark waiting = drive.Mark();
    s.Pump(300ms);
    const DriveLog meanwhile = drive.Log().Since(waiting);
    EXPECT_TRUE(meanwhile.Except("release").empty()) << meanwhile.Describe();
    EXPECT_FALSE(s.WaitExit(50ms).has_value()) << "ended without a key";
    medium.ExpectFiles({{std::string(kTarget), medium.old_program()}});

    drive.SetDoorOpen(false);
    const LogMark retry = drive.Mark();
    s.Send(" ");
    ASSERT_TRUE(s.WaitForText(testing::kOverwriteQuestionEnd)) << s.ScreenText();
    ExpectStartScreen(s);
    EXPECT_EQ(s.Row(6), kNotReady);
    EXPECT_EQ(s.Row(7), kContinue);
    EXPECT_EQ(s.Row(8),
              "WARNING!  A copy of ZIRVO.EXE is already on this disk.  If you proceed with");
    EXPECT_EQ(s.Row(13), testing::kOverwriteQuestionEnd);
    EXPECT_EQ(s.BellCount(), 2);
    {
        // The retry looked the template up again, and succeeded.
        const DriveLog log = drive.Log().Since(retry);
        const std::optional<DriveOp> again = log.On(kTemplate).First();
        ASSERT_TRUE(again) << log.Describe();
        EXPECT_TRUE(again->Is("getattr", kTemplate)) << log.Describe();
        EXPECT_FALSE(again->Failed()) << log.Describe();
    }

    s.Send("n");
    const std::optional<int> status = s.WaitExit();
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 0) << s.ScreenText();
    EXPECT_EQ(s.Row(14 - kHandBackMovedUp), testing::kAbortingCustomization);
    EXPECT_EQ(s.Row(15 - kHandBackMovedUp), "");
    ExpectCursorBelowEverything(s);
    ExpectTerminalHandedBack(s);
    medium.ExpectFiles({{std::string(kTarget), medium.old_program()}});
    EXPECT_TRUE(SameTime(testing::ModTime(medium / kTarget), kOldProgramStamp));
}

}  // namespace
}  // namespace molvanex::e2e
