// Drive faults met by the real program: a drive that is not ready, an I/O
// error, a write-protected medium and a full disk, each switched on a FUSE
// drive at one chosen call while the program works inside the mount.
//
// A drive that is not ready (71) or an I/O error (57) must show the prompt
// below what is on screen and, after a key, run only the failed step again;
// the log of the drive shows what ran again. A write-protected medium is
// fatal (70), a full disk during the copy gives the "Unable to proceed"
// block. Full runs take real pauses (3 s after the copy, 5 s after the rate
// check), so each run below checks a whole chain of faults.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/template_layout.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/harness/fault_drive.hpp"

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
constexpr std::string_view kWorking = "ZIRVO.BIN";
constexpr std::string_view kTarget = "ZIRVO.EXE";

constexpr std::string_view kNotReady =
    "Drive not ready error, please check that disk is loaded and door closed.";
constexpr std::string_view kContinue = "Press any key to continue";

int Occurrences(std::string_view text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Body rows 1 to 24 with the trailing empty ones dropped.
std::vector<std::string> BodyRows(const TerminalSession& s) {
    std::vector<std::string> rows;
    for (int row = 1; row <= 24; ++row) rows.push_back(s.Row(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// The handler's two rows start at `row`.
void ExpectPromptAt(const TerminalSession& s, int row) {
    EXPECT_EQ(s.Row(row), kNotReady) << s.ScreenText();
    EXPECT_EQ(s.Row(row + 1), kContinue) << s.ScreenText();
}

// ... and, for the prompt now waiting, nothing is printed below them.
void ExpectLastPromptAt(const TerminalSession& s, int row) {
    ExpectPromptAt(s, row);
    for (int below = row + 2; below <= 24; ++below) EXPECT_EQ(s.Row(below), "") << "row " << below;
}

// The prompt is the last thing on the screen body (which may have scrolled).
void ExpectPromptLast(const TerminalSession& s) {
    const std::vector<std::string> rows = BodyRows(s);
    ASSERT_GE(rows.size(), 2u) << s.ScreenText();
    EXPECT_EQ(rows[rows.size() - 2], kNotReady) << s.ScreenText();
    EXPECT_EQ(rows[rows.size() - 1], kContinue) << s.ScreenText();
}

// A scratch folder with "backing" (the medium, holding the template) served
// through a FaultDrive at "mnt", where the program runs.
class DriveFaultRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/dev/fuse"))
            GTEST_SKIP() << "needs root and /dev/fuse to mount the fault drive";
        fs::create_directory(dir_ / "backing");
        fs::create_directory(dir_ / "mnt");
        backing_.emplace(RunFolder::In(dir_ / "backing"));
        drive_ = std::make_unique<FaultDrive>(backing_->path(), dir_ / "mnt");
    }

    fs::path Backing(std::string_view name) const { return *backing_ / name; }
    const std::string& image() const { return backing_->image(); }

    TerminalSession& StartProgram() {
        session_ = Start(dir_ / "mnt");
        return *session_;
    }

    // Runs the rate screen: types both answers (Enter alone for a default)
    // and waits for the review screen after the check's pause.
    void EnterRates(std::string_view low_speed, std::string_view high_speed) {
        TerminalSession& s = *session_;
        ASSERT_TRUE(s.WaitForText(Trimmed(kLowPrompt), kPauseWait)) << s.ScreenText();
        s.Send(std::string(low_speed) + "\r");
        ASSERT_TRUE(s.WaitForText(Trimmed(kHighPrompt))) << s.ScreenText();
        s.Send(std::string(high_speed) + "\r");
        ASSERT_TRUE(s.WaitForText(kReviewQuestion, kPauseWait)) << s.ScreenText();
    }

    // The program, waiting at a prompt, makes no call on the drive while
    // `s` reads its screen for a while. A "release" is left out: the kernel
    // may send it late, for a file the program closed before.
    void ExpectNoCallsForAWhile(TerminalSession& s) {
        const LogMark mark = drive_->Mark();
        s.Pump(300ms);
        const DriveLog since = drive_->Log().Since(mark);
        EXPECT_TRUE(since.Except("release").empty()) << since.Describe();
    }

    // The end every run must reach: the template as it was, the terminal as
    // the shell left it.
    void ExpectCleanEnd(std::optional<int> status, int expected_status) {
        ASSERT_TRUE(status.has_value()) << session_->ScreenText();
        EXPECT_EQ(*status, expected_status) << session_->ScreenText();
        backing_->ExpectTemplateKept();
        ExpectTerminalHandedBack(*session_);
    }

    ScratchDir dir_;
    // The medium behind the drive, holding the template.
    std::optional<RunFolder> backing_;
    std::unique_ptr<FaultDrive> drive_;
    // Declared last: the program goes before its drive is unmounted.
    std::unique_ptr<TerminalSession> session_;
};

// No disk in the drive when the program first looks for the template: the
// prompt comes below the start screen and nothing else happens until a key;
// a key with the door still open only brings the prompt again. Once the door
// is closed the run goes on as if nothing had happened and ends customized
// with the default rates, which are the template's own.
TEST_F(DriveFaultRun, DoorOpenAtFirstLookForTemplateRetriesUntilClosed) {
    // The program's first call on the template is its lookup ("getattr"),
    // before any open: the door is open from the very first touch.
    drive_->OpenDoorOn(Trigger{"getattr", std::string(kTemplate), std::nullopt});
    TerminalSession& s = StartProgram();

    ASSERT_TRUE(s.WaitForRow(7, kContinue)) << s.ScreenText();
    ExpectStartScreen(s);
    ExpectLastPromptAt(s, 6);
    EXPECT_EQ(s.BellCount(), 1);
    {
        const DriveLog log = drive_->Log();
        const std::optional<DriveOp> first = log.On(kTemplate).First();
        ASSERT_TRUE(first) << log.Describe();
        EXPECT_TRUE(first->Is("getattr", kTemplate)) << log.Describe();
        EXPECT_EQ(first->result, -ENOMEDIUM) << log.Describe();
    }
    // Nothing goes on behind the prompt: no further attempt, no file.
    ExpectNoCallsForAWhile(s);
    EXPECT_FALSE(s.WaitExit(50ms).has_value());
    backing_->ExpectFiles({});
    ExpectLastPromptAt(s, 6);

    // The door still open at each retry: the same prompt again, without limit.
    for (int retry = 1; retry <= 2; ++retry) {
        SCOPED_TRACE("door still open, retry " + std::to_string(retry));
        ASSERT_TRUE(drive_->DoorOpen());
        const LogMark before = drive_->Mark();
        s.Send(" ");
        ASSERT_TRUE(s.WaitForRow(7 + 2 * retry, kContinue)) << s.ScreenText();
        ExpectStartScreen(s);
        for (int shown = 0; shown < retry; ++shown) ExpectPromptAt(s, 6 + 2 * shown);
        ExpectLastPromptAt(s, 6 + 2 * retry);
        EXPECT_EQ(s.BellCount(), 1 + retry);
        const DriveLog tried = drive_->Log().Since(before);
        // The retry tried the template again, and only failed calls were made.
        EXPECT_FALSE(tried.On(kTemplate).empty()) << tried.Describe();
        EXPECT_TRUE(tried.Succeeded().empty()) << tried.Describe();
    }
    backing_->ExpectFiles({});

    drive_->SetDoorOpen(false);
    s.Send(" ");
    ASSERT_TRUE(s.WaitForRow(12, kStepOne)) << s.ScreenText();
    ExpectStartScreen(s);
    for (int shown = 0; shown < 3; ++shown) EXPECT_EQ(s.Row(6 + 2 * shown), kNotReady);
    EXPECT_EQ(s.Row(13), "");
    ASSERT_TRUE(s.WaitForText(kStepTwo, kPauseWait)) << s.ScreenText();
    EXPECT_EQ(s.Row(3), kStepTwo);
    EXPECT_EQ(s.Row(25), kTitle);

    ASSERT_NO_FATAL_FAILURE(EnterRates("", ""));
    EXPECT_EQ(s.Row(9), std::string(kLowReviewLabel) + "0.213");
    EXPECT_EQ(s.Row(11), std::string(kHighReviewLabel) + "0.380");
    s.Send("y");
    const auto status = s.WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(status, 0));
    EXPECT_EQ(s.Row(14), kInserting);
    EXPECT_EQ(s.Row(15), kCustomized);
    EXPECT_EQ(Occurrences(s.ScreenText(), kNotReady), 0) << "no prompt after the door was closed";
    backing_->ExpectFiles({{"ZIRVO.EXE", image()}});
}

// An I/O error on the read of the signature: after the prompt and a key only
// the read runs again, at the same place, without opening or looking up the
// template again; the signature then passes and the working copy is made.
// The run is ended with Ctrl-C at the rate prompt, which keeps the copy.
TEST_F(DriveFaultRun, IoErrorOnSignatureReadRetriesTheReadAlone) {
    const std::int64_t signature_at = layout::kSignatureField.byte_offset();
    drive_->FailOnce(Trigger{"read", std::string(kTemplate), signature_at}, EIO);
    TerminalSession& s = StartProgram();

    ASSERT_TRUE(s.WaitForRow(7, kContinue)) << s.ScreenText();
    ExpectStartScreen(s);
    ExpectLastPromptAt(s, 6);
    EXPECT_EQ(s.BellCount(), 1);
    backing_->ExpectFiles({});
    ExpectNoCallsForAWhile(s);

    s.Send(" ");
    ASSERT_TRUE(s.WaitForRow(8, kStepOne)) << s.ScreenText();
    ExpectStartScreen(s);
    EXPECT_EQ(s.Row(6), kNotReady);
    EXPECT_EQ(s.Row(7), kContinue);
    EXPECT_EQ(s.Row(9), "");

    const DriveLog log = drive_->Log();
    const DriveLog signature_reads = log.Where("read", kTemplate, signature_at);
    const std::optional<DriveOp> failed = signature_reads.First();
    ASSERT_TRUE(failed) << log.Describe();
    EXPECT_EQ(failed->result, -EIO) << log.Describe();
    EXPECT_EQ(failed->size, layout::kSignatureField.width());
    const std::optional<DriveOp> again = signature_reads.After(*failed).First();
    ASSERT_TRUE(again) << log.Describe();
    EXPECT_EQ(again->result, static_cast<int>(layout::kSignatureField.width())) << log.Describe();
    const DriveLog between = log.Between(*failed, *again);
    EXPECT_EQ(between.Count("open", kTemplate), 0u)
        << "the template was opened again\n" << log.Describe();
    EXPECT_EQ(between.Count("getattr", kTemplate), 0u)
        << "the template was looked up again\n" << log.Describe();
    // Two opens before the working-copy stage looks for ZIRVO.EXE: the
    // presence check and the signature check.
    const std::optional<DriveOp> stage_starts = log.On(kTarget).First();
    ASSERT_TRUE(stage_starts) << log.Describe();
    EXPECT_EQ(log.Before(*stage_starts).Count("open", kTemplate), 2u) << log.Describe();
    EXPECT_EQ(drive_->Count("read", kTemplate, signature_at), 2u) << log.Describe();

    ASSERT_TRUE(s.WaitForText(Trimmed(kLowPrompt), kPauseWait)) << s.ScreenText();
    s.Send(kCtrlC);
    ASSERT_TRUE(s.WaitForText(kHitAnyKey)) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find("*Break*"), std::string::npos) << s.ScreenText();
    const auto status = PressKeyUntilExit(s, " ");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(status, 130));
    backing_->ExpectFiles({{"ZIRVO.BIN", image()}});
    EXPECT_TRUE(SameTime(testing::ModTime(Backing(kWorking)), kTemplateStamp));
}

// The door opens in the middle of the copy, after two blocks: the retry
// copies again from the start, opening the template again and making the
// working copy anew (seen by holding the retry at its first read, when the
// copy must be empty again). The finished working copy is complete and
// keeps the template's stamp; declining at the review makes it ZIRVO.EXE.
TEST_F(DriveFaultRun, DoorOpenDuringCopyCopiesAgainFromTheStart) {
    constexpr std::int64_t kBlock = 4096;
    drive_->OpenDoorOn(Trigger{"write", std::string(kWorking), 2 * kBlock});
    TerminalSession& s = StartProgram();

    ASSERT_TRUE(s.WaitForRow(8, kContinue)) << s.ScreenText();
    ExpectStartScreen(s);
    EXPECT_EQ(s.Row(6), kStepOne);
    ExpectLastPromptAt(s, 7);
    // The two blocks before the fault were written; the failed one was not.
    backing_->ExpectFiles({{"ZIRVO.BIN", image().substr(0, 2 * kBlock)}});
    const DriveLog first_attempt = drive_->Log();
    const std::optional<DriveOp> first_failure =
        first_attempt.Where("write", kWorking, 2 * kBlock).First();
    ASSERT_TRUE(first_failure) << first_attempt.Describe();
    EXPECT_EQ(first_failure->result, -ENOMEDIUM) << first_attempt.Describe();

    // Hold the retry at its first read of the template: by then it must have
    // made the working copy anew, empty.
    drive_->OpenDoorOn(Trigger{"read", std::string(kTemplate), 0});
    drive_->SetDoorOpen(false);
    s.Send(" ");
    ASSERT_TRUE(s.WaitForRow(10, kContinue)) << s.ScreenText();
    ExpectPromptAt(s, 7);
    ExpectLastPromptAt(s, 9);
    backing_->ExpectFiles({{"ZIRVO.BIN", ""}});
    {
        const DriveLog second_attempt = drive_->Log().After(*first_failure);
        EXPECT_FALSE(second_attempt.Where("open", kTemplate).Succeeded().empty())
            << "the template was not opened again\n" << second_attempt.Describe();
        EXPECT_EQ(second_attempt.Count("write", kWorking), 0u) << second_attempt.Describe();
    }

    const LogMark third_attempt = drive_->Mark();
    drive_->SetDoorOpen(false);
    s.Send(" ");
    ASSERT_TRUE(s.WaitForText(kStepTwo, kPauseWait)) << s.ScreenText();
    // The working copy is complete and carries the template's stamp before
    // the rates are asked.
    EXPECT_EQ(testing::ReadFile(Backing(kWorking)), image());
    EXPECT_TRUE(SameTime(testing::ModTime(Backing(kWorking)), kTemplateStamp));
    {
        const DriveLog log = drive_->Log().Since(third_attempt);
        const std::optional<DriveOp> reopened = log.Where("open", kTemplate).Succeeded().First();
        ASSERT_TRUE(reopened) << log.Describe();
        const auto makes_the_copy_anew = [](const DriveOp& c) {
            return c.Is("open", kWorking) || c.Is("create", kWorking) ||
                   (c.Is("truncate", kWorking) && c.size == 0);
        };
        const std::optional<DriveOp> remade =
            log.After(*reopened).Succeeded().Where(makes_the_copy_anew).First();
        ASSERT_TRUE(remade) << log.Describe();
        // The writes of the last attempt cover the file from offset 0 on,
        // block after block, and all succeed.
        std::int64_t expected_offset = 0;
        for (const DriveOp& write : log.After(*remade).Where("write", kWorking)) {
            EXPECT_EQ(write.offset, expected_offset) << log.Describe();
            EXPECT_EQ(write.result, static_cast<int>(write.size)) << log.Describe();
            expected_offset += static_cast<std::int64_t>(write.size);
        }
        EXPECT_EQ(expected_offset, static_cast<std::int64_t>(image().size())) << log.Describe();
    }

    ASSERT_NO_FATAL_FAILURE(EnterRates("", ""));
    s.Send("n");
    const auto status = s.WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(status, 0));
    EXPECT_EQ(s.Row(14), kAbortedWithDefaults);
    EXPECT_EQ(s.Row(15), kDefaultRatesInstalled);
    backing_->ExpectFiles({{"ZIRVO.EXE", image()}});
    EXPECT_TRUE(SameTime(testing::ModTime(Backing(kTarget)), kTemplateStamp));
}

// The door opens at each read and write of the patch in turn, within one run:
// each time only the failed transfer runs again, at the same offset, with no
// new open of the working copy, and a failed transfer has changed nothing.
// ZIRVO.EXE ends with the typed rates and is otherwise the template.
TEST_F(DriveFaultRun, DoorOpenAtEachPatchTransferRetriesThatTransferAlone) {
    const std::string low_speed = "1.111";   // 1200/2400 baud
    const std::string high_speed = "2.222";  // 9600 baud
    const std::string high_written = WithRates(image(), high_speed, layout::kDefaultLowSpeedRate);
    const std::string both_written = WithRates(image(), high_speed, low_speed);

    struct Fault {
        const char* op;
        std::int64_t offset;
        std::string copy_at_prompt;  // ZIRVO.BIN while the prompt shows
    };
    const Fault faults[] = {
        {"read", layout::kHighSpeedRateField.byte_offset(), image()},
        {"write", layout::kHighSpeedRateField.byte_offset(), image()},
        {"read", layout::kLowSpeedRateField.byte_offset(), high_written},
        {"write", layout::kLowSpeedRateField.byte_offset(), high_written},
        {"read", layout::kZeroMarkField.byte_offset(), both_written},
    };
    const auto trigger = [](const Fault& f) { return Trigger{f.op, "ZIRVO.BIN", f.offset}; };

    TerminalSession& s = StartProgram();
    ASSERT_NO_FATAL_FAILURE(EnterRates(low_speed, high_speed));
    EXPECT_EQ(s.Row(9), std::string(kLowReviewLabel) + low_speed);
    EXPECT_EQ(s.Row(11), std::string(kHighReviewLabel) + high_speed);
    EXPECT_EQ(testing::ReadFile(Backing(kWorking)), image());

    drive_->OpenDoorOn(trigger(faults[0]));
    s.Send("y");
    for (std::size_t k = 0; k < std::size(faults); ++k) {
        const Fault& f = faults[k];
        SCOPED_TRACE(std::string(f.op) + " at " + std::to_string(f.offset));
        ASSERT_TRUE(s.WaitFor([&] { return Occurrences(s.ScreenText(), kContinue) == int(k) + 1; }))
            << s.ScreenText();
        ExpectPromptLast(s);
        EXPECT_EQ(Occurrences(s.ScreenText(), kInserting), 1);
        EXPECT_TRUE(drive_->DoorOpen());
        const DriveLog log = drive_->Log();
        const std::optional<DriveOp> last_on_copy = log.On(kWorking).Last();
        ASSERT_TRUE(last_on_copy) << log.Describe();
        EXPECT_TRUE(last_on_copy->Is(f.op, kWorking, f.offset)) << log.Describe();
        EXPECT_EQ(last_on_copy->result, -ENOMEDIUM) << log.Describe();
        backing_->ExpectFiles({{"ZIRVO.BIN", f.copy_at_prompt}});
        if (k + 1 < std::size(faults)) drive_->OpenDoorOn(trigger(faults[k + 1]));
        drive_->SetDoorOpen(false);
        s.Send(" ");
    }

    const auto status = s.WaitExit(kPauseWait);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(status, 0));
    const std::vector<std::string> rows = BodyRows(s);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), kCustomized) << s.ScreenText();
    EXPECT_EQ(Occurrences(s.ScreenText(), kNotReady), int(std::size(faults))) << s.ScreenText();
    backing_->ExpectFiles({{"ZIRVO.EXE", both_written}});

    const DriveLog log = drive_->Log();
    // One create of the working copy (the copy) and one open (the patch).
    EXPECT_EQ(log.Count("create", kWorking), 1u) << log.Describe();
    EXPECT_EQ(log.Count("open", kWorking), 1u) << log.Describe();
    DriveLog rest = log;  // the calls after the previous fault's retry
    for (const Fault& f : faults) {
        SCOPED_TRACE(std::string(f.op) + " at " + std::to_string(f.offset));
        EXPECT_EQ(log.Count(f.op, kWorking, f.offset), 2u) << log.Describe();
        const std::optional<DriveOp> failed = rest.Where(f.op, kWorking, f.offset).First();
        ASSERT_TRUE(failed) << log.Describe();
        EXPECT_EQ(failed->result, -ENOMEDIUM) << log.Describe();
        const std::optional<DriveOp> again =
            rest.After(*failed).Where(f.op, kWorking, f.offset).First();
        ASSERT_TRUE(again) << log.Describe();
        EXPECT_EQ(again->result, static_cast<int>(again->size)) << log.Describe();
        EXPECT_EQ(again->size, failed->size) << log.Describe();
        // Between the failure and its retry nothing touched the working copy.
        EXPECT_TRUE(log.Between(*failed, *again).On(kWorking).empty()) << log.Describe();
        rest = log.After(*again);
    }
    EXPECT_EQ(log.Count("rename", kWorking), 1u) << log.Describe();
}

// A write-protected medium: the template still opens (read only) and passes
// its check, but creating the working copy is refused; that is fatal error
// 70, not the "Unable to proceed" block, and no working copy appears.
TEST_F(DriveFaultRun, WriteProtectedCopyEndsOnFatalError70) {
    drive_->SetWriteProtected(true);
    TerminalSession& s = StartProgram();

    ASSERT_TRUE(s.WaitForText(kPressAnyKeyToEnd)) << s.ScreenText();
    ExpectStartScreen(s);
    EXPECT_EQ(s.Row(6), kStepOne);
    // The number is written with a blank before and after it.
    EXPECT_EQ(s.Row(7), "Fatal error, error code is:  70");
    EXPECT_EQ(s.Row(8), kContact);
    EXPECT_EQ(s.Row(9), kPressAnyKeyToEnd);
    EXPECT_EQ(s.Row(10), "");
    EXPECT_EQ(s.BellCount(), 1);
    EXPECT_EQ(s.ScreenText().find("Unable to proceed"), std::string::npos);
    ASSERT_TRUE(StillWaiting(s)) << "ended before the key";
    s.Send(" ");
    const auto status = s.WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(status, 70));
    EXPECT_EQ(s.Row(10), "") << "no second key prompt";
    backing_->ExpectFiles({});
    const DriveLog log = drive_->Log();
    const std::optional<DriveOp> create = log.Where("create", kWorking).First();
    ASSERT_TRUE(create) << log.Describe();
    EXPECT_EQ(create->result, -EROFS) << log.Describe();
    EXPECT_EQ(log.Count("write", kWorking), 0u) << log.Describe();
}

// The disk fills during the copy: the twelve lines of "Unable to proceed",
// exit status 1, no key wait. The partial working copy stays with exactly
// the bytes that fitted, without the template's stamp.
TEST_F(DriveFaultRun, DiskFullDuringCopyIsUnableToProceed) {
    constexpr std::uint64_t kRoom = 10000;
    drive_->SetSpaceLimit(kRoom);
    TerminalSession& s = StartProgram();

    const auto status = s.WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(status, 1));
    ExpectStartScreen(s);
    EXPECT_EQ(s.Row(6), kStepOne);
    const char* const block[] = {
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
    };
    for (int i = 0; i < 12; ++i) EXPECT_EQ(s.Row(7 + i), block[i]) << "row " << 7 + i;
    EXPECT_EQ(s.Row(19), "");
    EXPECT_EQ(s.BellCount(), 1);
    EXPECT_EQ(s.ScreenText().find("Fatal error"), std::string::npos) << s.ScreenText();

    backing_->ExpectFiles({{"ZIRVO.BIN", image().substr(0, kRoom)}});
    ASSERT_TRUE(fs::is_regular_file(Backing(kWorking)));
    EXPECT_FALSE(SameTime(testing::ModTime(Backing(kWorking)), kTemplateStamp));
}

// An error that no handler can take: the patch's write is refused (75, a
// fatal-error screen) while ZIRVO.BIN is open; then, as the program ends, the
// close of that channel fails with an I/O error. That error cannot go back to
// the handler, so the program reports it with its message and the place of
// the failed step, asks for a key, and exits with its number.
TEST_F(DriveFaultRun, FailedCloseAtTheEndIsReportedAsUntrapped) {
    const auto high_rate_offset = layout::kHighSpeedRateField.byte_offset();
    TerminalSession& s = StartProgram();
    ASSERT_NO_FATAL_FAILURE(EnterRates("", ""));
    drive_->FailOnce(Trigger{"write", std::string(kWorking), high_rate_offset}, EACCES);
    s.Send("y");
    ASSERT_TRUE(s.WaitForText(kPressAnyKeyToEnd)) << s.ScreenText();
    EXPECT_EQ(s.Row(15), "Fatal error, error code is:  75");
    EXPECT_EQ(s.Row(16), kContact);
    EXPECT_EQ(s.Row(17), kPressAnyKeyToEnd);

    drive_->FailOnce(Trigger{"flush", std::string(kWorking), std::nullopt}, EIO);
    s.Send("x");
    ASSERT_TRUE(s.WaitForText(kHitAnyKey)) << s.ScreenText();
    EXPECT_EQ(s.Row(18), "");
    // Stage 8 (review and patch), step 0x24: the write of the 9600-baud rate.
    EXPECT_EQ(s.Row(19), "Device I/O error in line 0 of module MOLVANEX at address 0008:0024");
    EXPECT_EQ(s.Row(20), "");
    EXPECT_EQ(s.Row(21), kHitAnyKey);
    EXPECT_TRUE(StillWaiting(s));
    const auto status = PressKeyUntilExit(s, "x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(status, 57));
    // Nothing was written and nothing renamed: the working copy is the
    // template, and no ZIRVO.EXE exists.
    backing_->ExpectFiles({{std::string(kWorking), image()}});
}

}  // namespace
}  // namespace molvanex::e2e
