// Drive faults met by the whole program in-process: a drive that is not
// ready, an I/O error, a write-protected medium and a full disk, switched on
// a FUSE drive while the run works inside its mount.
//
// A drive that is not ready (71) or an I/O error (57) must show the prompt
// below what is on screen, make no call on the drive while it waits and,
// after a key, run only the failed step again; the drive's log shows what
// ran again. A write-protected medium is fatal (70), a full disk during the
// copy gives the "Unable to proceed" block.
//
// The script's steps run exactly when the program waits for a key, so the
// drive's log and the files are read at the prompt itself, and a fault
// switched in a step meets the program's next call. The pauses cost nothing
// here, so every run goes to its end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/template_layout.hpp"
#include "tests/harness/case_names.hpp"
#include "tests/harness/fault_drive.hpp"
#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotReady = kDriveNotReady;
constexpr std::string_view kContinue = kPressAnyKeyToContinue;

// The copy's block: each read and write of the copy moves one.
constexpr std::int64_t kBlock = 4096;
// The sample template's length.
constexpr std::int64_t kImageSize = 48000;

int Occurrences(std::string_view text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Body rows 1 to 24 with the trailing empty ones dropped.
std::vector<std::string> BodyRows(const RunDriver& run) {
    std::vector<std::string> rows = run.Rows(1, 24);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// The handler's two rows start at `row`.
void ExpectPromptAt(const RunDriver& run, int row) {
    EXPECT_TRUE(RowsAre(run, row, {kNotReady, kContinue}));
}

// ... and, for the prompt now waiting, nothing is printed below them.
void ExpectLastPromptAt(const RunDriver& run, int row) {
    ExpectPromptAt(run, row);
    for (int below = row + 2; below <= 24; ++below)
        EXPECT_EQ(run.Row(below), "") << "row " << below;
}

// The prompt is the last thing on the screen body (which may have scrolled).
void ExpectPromptLast(const RunDriver& run) {
    const std::vector<std::string> rows = BodyRows(run);
    ASSERT_GE(rows.size(), 2u) << run.ScreenText();
    EXPECT_EQ(rows[rows.size() - 2], kNotReady) << run.ScreenText();
    EXPECT_EQ(rows[rows.size() - 1], kContinue) << run.ScreenText();
}

// The console handed the screen back as the program ended: the cursor shown
// again as the last thing written, and the normal screen used throughout.
// (The terminal's mode belongs to the real terminal backend; the end-to-end
// run checks it.)
void ExpectScreenHandedBack(const RunDriver& run) {
    EXPECT_TRUE(run.output().ends_with("\x1b[?25h")) << "the cursor was not shown again last";
    for (std::string_view alternate : {"\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h"})
        EXPECT_EQ(run.output().find(alternate), std::string::npos) << "the alternate screen";
}

// The calls of one attempt at the copy, from `log` on: the template opened,
// the working copy made anew, then written from offset 0 to the end, block
// after block, every write whole.
void ExpectWholeCopy(const DriveLog& log) {
    const std::optional<DriveOp> reopened = log.Where("open", kTemplate).Succeeded().First();
    ASSERT_TRUE(reopened) << "the template was not opened again\n" << log.Describe();
    const auto makes_the_copy_anew = [](const DriveOp& c) {
        return c.Is("open", kWorking) || c.Is("create", kWorking) ||
               (c.Is("truncate", kWorking) && c.size == 0);
    };
    const std::optional<DriveOp> remade =
        log.After(*reopened).Succeeded().Where(makes_the_copy_anew).First();
    ASSERT_TRUE(remade) << "the working copy was not made anew\n" << log.Describe();
    std::int64_t expected_offset = 0;
    for (const DriveOp& write : log.After(*remade).Where("write", kWorking)) {
        EXPECT_EQ(write.offset, expected_offset) << log.Describe();
        EXPECT_EQ(write.result, static_cast<int>(write.size)) << log.Describe();
        expected_offset += static_cast<std::int64_t>(write.size);
    }
    EXPECT_EQ(expected_offset, kImageSize) << log.Describe();
}

// A run inside the test drive that counts its script's steps, so that a step
// that never ran (and so checked nothing) fails the test.
class DriveRun : public OnDrive {
public:
    void WhenWaiting(std::function<void()> step) {
        ++steps_scripted_;
        run().WhenWaiting([this, step = std::move(step)] {
            ++steps_run_;
            step();
        });
    }

    // One wait at a key prompt, in two steps. `look` runs when the program
    // first waits, with the screen as it then stands; the program is then
    // woken without a key and must wait again, having made no call on the
    // drive (a "release" aside: the kernel may send it late, for a file
    // closed before) and with its screen and bells as they were; then
    // `answer` runs, to switch faults and type the key.
    void AtPrompt(std::function<void()> look, std::function<void()> answer) {
        struct Seen {
            LogMark mark{};
            std::string screen;
            int bells = 0;
        };
        auto seen = std::make_shared<Seen>();
        WhenWaiting([this, seen, look = std::move(look)] {
            look();
            *seen = Seen{drive().Mark(), run().ScreenText(), run().Bells()};
        });
        WhenWaiting([this, seen, answer = std::move(answer)] {
            const DriveLog meanwhile = drive().Log().Since(seen->mark);
            EXPECT_TRUE(meanwhile.Except("release").empty()) << "calls while the prompt waits\n"
                                                             << meanwhile.Describe();
            EXPECT_EQ(run().ScreenText(), seen->screen) << "the screen changed while waiting";
            EXPECT_EQ(run().Bells(), seen->bells);
            answer();
        });
    }

    // At the rate screen after a copy that was retried from the mark on: the
    // working copy is complete and carries the template's stamp before the
    // rates are asked, and the retry made it whole from the start.
    void ExpectWholeCopyAtRateScreen(LogMark retry) {
        ExpectRateScreen(run());
        EXPECT_TRUE(SameBytes(ReadFile(Backing(kWorking)), image()));
        EXPECT_TRUE(SameTime(ModTime(Backing(kWorking)), kTemplateStamp));
        ExpectWholeCopy(drive().Log().Since(retry));
    }

    // Runs the program to its end; returns the exit status.
    int Run() { return run().Run(); }

    // The end every run must reach: the exit status, every step of the
    // script run and no wait beyond it, the template as it was, the screen
    // handed back.
    void ExpectCleanEnd(int status, int expected_status) {
        EXPECT_EQ(status, expected_status) << run().ScreenText();
        EXPECT_EQ(steps_run_, steps_scripted_) << "steps of the script never ran";
        EXPECT_FALSE(run().script_ran_out()) << "waited for a key beyond the script\n"
                                             << run().ScreenText();
        medium().ExpectTemplateKept();
        ExpectScreenHandedBack(run());
    }

private:
    int steps_scripted_ = 0;
    int steps_run_ = 0;
};

class DriveFaultRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/dev/fuse"))
            GTEST_SKIP() << "needs root and /dev/fuse to mount the fault drive";
    }
};

// No disk in the drive when the program first looks for the template: the
// prompt comes below the start screen and nothing else happens until a key;
// a key with the door still open only brings the prompt again. Once the door
// is closed the run goes on as if nothing had happened and ends customized
// with the default rates, which are the template's own.
TEST_F(DriveFaultRun, DoorOpenAtFirstLookForTemplateRetriesUntilClosed) {
    DriveRun d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    // The program's first call on the template is its lookup ("getattr"),
    // before any open: the door is open from the very first touch.
    drive.OpenDoorOn(Trigger{"getattr", std::string(kTemplate), std::nullopt});
    LogMark before_retry{};

    d.AtPrompt(
        [&] {
            ExpectStartScreen(run);
            ExpectLastPromptAt(run, 6);
            EXPECT_EQ(run.Bells(), 1);
            const DriveLog log = drive.Log();
            const std::optional<DriveOp> first = log.On(kTemplate).First();
            ASSERT_TRUE(first) << log.Describe();
            EXPECT_TRUE(first->Is("getattr", kTemplate)) << log.Describe();
            EXPECT_EQ(first->result, -ENOMEDIUM) << log.Describe();
            // Nothing goes on behind the prompt: no further attempt, no file.
            EXPECT_TRUE(log.After(*first).Except("release").empty()) << log.Describe();
            d.medium().ExpectFiles({});
        },
        [&] {
            ASSERT_TRUE(drive.DoorOpen());
            before_retry = drive.Mark();
            run.Type(" ");
        });
    // The door still open at each retry: the same prompt again, without limit.
    for (int retry = 1; retry <= 2; ++retry) {
        d.AtPrompt(
            [&, retry] {
                SCOPED_TRACE("door still open, retry " + std::to_string(retry));
                ExpectStartScreen(run);
                for (int shown = 0; shown < retry; ++shown) ExpectPromptAt(run, 6 + 2 * shown);
                ExpectLastPromptAt(run, 6 + 2 * retry);
                EXPECT_EQ(run.Bells(), 1 + retry);
                const DriveLog tried = drive.Log().Since(before_retry);
                // The retry tried the template again, and only failed calls
                // were made.
                EXPECT_FALSE(tried.On(kTemplate).empty()) << tried.Describe();
                EXPECT_TRUE(tried.Succeeded().empty()) << tried.Describe();
                d.medium().ExpectFiles({});
            },
            [&, retry] {
                ASSERT_TRUE(drive.DoorOpen());
                before_retry = drive.Mark();
                if (retry == 2) drive.SetDoorOpen(false);
                run.Type(" ");
            });
    }
    d.WhenWaiting([&] {
        ExpectRateScreen(run);
        run.Type("\r\r");
    });
    d.WhenWaiting([&] {
        ExpectReviewScreen(run, "0.213", "0.380");
        run.Type("y");
    });

    d.ExpectCleanEnd(d.Run(), 0);
    EXPECT_TRUE(RowsAre(run, 14, {kInserting, kCustomized}));
    EXPECT_EQ(Occurrences(run.ScreenText(), kNotReady), 0) << "no prompt after the door was closed";
    EXPECT_EQ(run.Bells(), 3);
    d.medium().ExpectFiles({{"ZIRVO.EXE", d.image()}});
    // The copy's pause: "Step One" below the three prompts, nothing after it.
    ASSERT_GE(run.pauses().size(), 1u);
    const std::vector<std::string>& copying = run.pauses()[0].rows;
    EXPECT_EQ(copying[2], kWarningRow);
    for (int shown = 0; shown < 3; ++shown) EXPECT_EQ(copying[5 + 2 * shown], kNotReady);
    EXPECT_EQ(copying[11], kStepOne);
    EXPECT_EQ(copying[12], "");
}

// An I/O error on the read of the signature: after the prompt and a key only
// the read runs again, at the same place, without opening or looking up the
// template again; the signature then passes and the working copy is made.
// The run is ended with Ctrl-C at the rate prompt, which keeps the copy.
TEST_F(DriveFaultRun, IoErrorOnSignatureReadRetriesTheReadAlone) {
    DriveRun d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    const std::int64_t signature_at = layout::kSignatureField.byte_offset();
    drive.FailOnce(Trigger{"read", std::string(kTemplate), signature_at}, EIO);

    d.AtPrompt(
        [&] {
            ExpectStartScreen(run);
            ExpectLastPromptAt(run, 6);
            EXPECT_EQ(run.Bells(), 1);
            d.medium().ExpectFiles({});
        },
        [&] { run.Type(" "); });
    d.WhenWaiting([&] {
        ExpectRateScreen(run);
        const DriveLog log = drive.Log();
        const DriveLog signature_reads = log.Where("read", kTemplate, signature_at);
        const std::optional<DriveOp> failed = signature_reads.First();
        ASSERT_TRUE(failed) << log.Describe();
        EXPECT_EQ(failed->result, -EIO) << log.Describe();
        EXPECT_EQ(failed->size, layout::kSignatureField.width());
        const std::optional<DriveOp> again = signature_reads.After(*failed).First();
        ASSERT_TRUE(again) << log.Describe();
        EXPECT_EQ(again->result, static_cast<int>(layout::kSignatureField.width()))
            << log.Describe();
        const DriveLog between = log.Between(*failed, *again);
        EXPECT_EQ(between.Count("open", kTemplate), 0u) << "the template was opened again\n"
                                                        << log.Describe();
        EXPECT_EQ(between.Count("getattr", kTemplate), 0u) << "the template was looked up again\n"
                                                           << log.Describe();
        // Two opens before the working-copy stage looks for ZIRVO.EXE: the
        // presence check and the signature check.
        const std::optional<DriveOp> stage_starts = log.On(kTarget).First();
        ASSERT_TRUE(stage_starts) << log.Describe();
        EXPECT_EQ(log.Before(*stage_starts).Count("open", kTemplate), 2u) << log.Describe();
        EXPECT_EQ(log.Count("read", kTemplate, signature_at), 2u) << log.Describe();
        run.Type(kCtrlC);
    });
    d.WhenWaiting([&] {
        EXPECT_TRUE(RowsAre(run, kLowPromptRow, {std::string(kLowPrompt) + "*Break*", kHitAnyKey}));
        run.Type(" ");
    });

    d.ExpectCleanEnd(d.Run(), 130);
    d.medium().ExpectFiles({{"ZIRVO.BIN", d.image()}});
    EXPECT_TRUE(SameTime(ModTime(d.Backing(kWorking)), kTemplateStamp));
    // The copy's pause: "Step One" right below the one prompt.
    ASSERT_GE(run.pauses().size(), 1u);
    const std::vector<std::string>& copying = run.pauses()[0].rows;
    EXPECT_EQ(copying[2], kWarningRow);
    EXPECT_EQ(copying[5], kNotReady);
    EXPECT_EQ(copying[6], kContinue);
    EXPECT_EQ(copying[7], kStepOne);
    EXPECT_EQ(copying[8], "");
}

// Every call of the presence and signature checks that can fail, each in a
// run of its own, with each kind of error that means "not ready": the prompt
// below the start screen, then only the failed step again -- no stage
// starts over, so the template is opened exactly twice (presence, signature)
// and its signature read once -- and the run goes on to a whole copy.
TEST_F(DriveFaultRun, NotReadyBeforeTheCopyRetriesOnlyTheFailedStep) {
    const std::int64_t signature_at = layout::kSignatureField.byte_offset();
    struct Case {
        const char* what;
        Trigger when;
        int error;
        // The failed call itself is made again. A close is not: the channel
        // is freed with the failed close, and its retry finds nothing open.
        bool made_again;
    };
    const Case cases[] = {
        {"the first lookup, an I/O error", {"getattr", "ZIRVO20.BIN", std::nullopt}, EIO, true},
        {"the presence check's open, a timeout",
         {"open", "ZIRVO20.BIN", std::nullopt},
         ETIMEDOUT,
         true},
        {"the presence check's close, an I/O error",
         {"flush", "ZIRVO20.BIN", std::nullopt},
         EIO,
         false},
        {"the signature's read, no medium", {"read", "ZIRVO20.BIN", signature_at}, ENOMEDIUM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveRun d;
        RunDriver& run = d.run();
        FaultDrive& drive = d.drive();
        drive.FailOnce(c.when, c.error);
        std::optional<DriveOp> failed;
        d.AtPrompt(
            [&] {
                ExpectStartScreen(run);
                ExpectLastPromptAt(run, 6);
                EXPECT_EQ(run.Bells(), 1);
                const DriveLog log = drive.Log();
                failed = log.Failed().Where(c.when.op, c.when.name, c.when.offset).First();
                ASSERT_TRUE(failed) << log.Describe();
                EXPECT_EQ(failed->result, -c.error) << log.Describe();
                d.medium().ExpectFiles({});
            },
            [&] { run.Type(" "); });
        d.WhenWaiting([&] {
            ExpectRateScreen(run);
            EXPECT_TRUE(SameBytes(ReadFile(d.Backing(kWorking)), d.image()));
            EXPECT_TRUE(SameTime(ModTime(d.Backing(kWorking)), kTemplateStamp));
            const DriveLog log = drive.Log();
            ASSERT_TRUE(failed) << log.Describe();
            const std::optional<DriveOp> stage_starts = log.On(kTarget).First();
            ASSERT_TRUE(stage_starts) << log.Describe();
            const DriveLog checks = log.Before(*stage_starts);
            EXPECT_EQ(checks.Where("open", kTemplate).Succeeded().size(), 2u) << log.Describe();
            EXPECT_EQ(checks.Where("read", kTemplate, signature_at).Succeeded().size(), 1u)
                << log.Describe();
            const std::optional<DriveOp> again =
                log.After(*failed).Where(c.when.op, c.when.name, c.when.offset).First();
            if (c.made_again) {
                ASSERT_TRUE(again) << log.Describe();
                EXPECT_FALSE(again->Failed()) << log.Describe();
            }
            ExpectWholeCopy(log.After(*stage_starts));
            run.Type("\r\r");
        });
        d.WhenWaiting([&] { run.Type("n"); });

        d.ExpectCleanEnd(d.Run(), 0);
        d.medium().ExpectFiles({{"ZIRVO.EXE", d.image()}});
        EXPECT_TRUE(SameTime(ModTime(d.Backing(kTarget)), kTemplateStamp));
        ASSERT_GE(run.pauses().size(), 1u);
        EXPECT_EQ(run.pauses()[0].rows[7], kStepOne) << "right below the one prompt";
    }
}

// The door opens in the middle of the copy, after two blocks: the retry
// copies again from the start, opening the template again and making the
// working copy anew (seen by holding the retry at its first read, when the
// copy must be empty again). The finished working copy is complete and
// keeps the template's stamp; declining at the review makes it ZIRVO.EXE.
TEST_F(DriveFaultRun, DoorOpenDuringCopyCopiesAgainFromTheStart) {
    DriveRun d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    drive.OpenDoorOn(Trigger{"write", std::string(kWorking), 2 * kBlock});
    std::optional<DriveOp> first_failure;
    LogMark third_attempt{};

    d.AtPrompt(
        [&] {
            ExpectStartScreen(run);
            EXPECT_EQ(run.Row(6), kStepOne);
            ExpectLastPromptAt(run, 7);
            // The two blocks before the fault were written; the failed one
            // was not.
            d.medium().ExpectFiles({{"ZIRVO.BIN", d.image().substr(0, 2 * kBlock)}});
            const DriveLog first_attempt = drive.Log();
            first_failure = first_attempt.Where("write", kWorking, 2 * kBlock).First();
            ASSERT_TRUE(first_failure) << first_attempt.Describe();
            EXPECT_EQ(first_failure->result, -ENOMEDIUM) << first_attempt.Describe();
        },
        [&] {
            // Hold the retry at its first read of the template: by then it
            // must have made the working copy anew, empty.
            drive.OpenDoorOn(Trigger{"read", std::string(kTemplate), 0});
            drive.SetDoorOpen(false);
            run.Type(" ");
        });
    d.AtPrompt(
        [&] {
            ExpectPromptAt(run, 7);
            ExpectLastPromptAt(run, 9);
            d.medium().ExpectFiles({{"ZIRVO.BIN", ""}});
            ASSERT_TRUE(first_failure);
            const DriveLog second_attempt = drive.Log().After(*first_failure);
            EXPECT_FALSE(second_attempt.Where("open", kTemplate).Succeeded().empty())
                << "the template was not opened again\n"
                << second_attempt.Describe();
            EXPECT_EQ(second_attempt.Count("write", kWorking), 0u) << second_attempt.Describe();
        },
        [&] {
            third_attempt = drive.Mark();
            drive.SetDoorOpen(false);
            run.Type(" ");
        });
    d.WhenWaiting([&] {
        d.ExpectWholeCopyAtRateScreen(third_attempt);
        run.Type("\r\r");
    });
    d.WhenWaiting([&] {
        ExpectReviewScreen(run, "0.213", "0.380");
        run.Type("n");
    });

    d.ExpectCleanEnd(d.Run(), 0);
    EXPECT_TRUE(RowsAre(run, 14, {kAbortedWithDefaults, kDefaultRatesInstalled}));
    d.medium().ExpectFiles({{"ZIRVO.EXE", d.image()}});
    EXPECT_TRUE(SameTime(ModTime(d.Backing(kTarget)), kTemplateStamp));
    // The copy's pause: "Step One" with the two prompts below it.
    ASSERT_GE(run.pauses().size(), 1u);
    const std::vector<std::string>& copying = run.pauses()[0].rows;
    EXPECT_EQ(copying[5], kStepOne);
    EXPECT_EQ(copying[6], kNotReady);
    EXPECT_EQ(copying[8], kNotReady);
    EXPECT_EQ(copying[10], "");
}

// The door opens at one call of the copy after another, each in a run of its
// own -- the making of the working copy, the first and the last transfers,
// the read that finds the template's end: whatever the copy had done, after
// the key it copies again from the start and ends complete, with the
// template's stamp.
TEST_F(DriveFaultRun, DoorOpenAtAnyCallOfTheCopyCopiesAgainFromTheStart) {
    const std::int64_t last_block = kImageSize / kBlock * kBlock;
    struct Case {
        const char* what;
        Trigger when;
        // Bytes in ZIRVO.BIN while the prompt waits; nullopt: no such file.
        std::optional<std::int64_t> copied;
    };
    const Case cases[] = {
        {"the working copy's creation", {"create", "ZIRVO.BIN", std::nullopt}, std::nullopt},
        {"the first read", {"read", "ZIRVO20.BIN", 0}, 0},
        {"the first write", {"write", "ZIRVO.BIN", 0}, 0},
        {"the last write", {"write", "ZIRVO.BIN", last_block}, last_block},
        {"the read at the end", {"read", "ZIRVO20.BIN", kImageSize}, kImageSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveRun d;
        RunDriver& run = d.run();
        FaultDrive& drive = d.drive();
        drive.OpenDoorOn(c.when);
        LogMark retry{};
        d.AtPrompt(
            [&] {
                ExpectStartScreen(run);
                EXPECT_EQ(run.Row(6), kStepOne);
                ExpectLastPromptAt(run, 7);
                EXPECT_EQ(run.Bells(), 1);
                const DriveLog log = drive.Log();
                const std::optional<DriveOp> failed =
                    log.Where(c.when.op, c.when.name, c.when.offset).First();
                ASSERT_TRUE(failed) << log.Describe();
                EXPECT_EQ(failed->result, -ENOMEDIUM) << log.Describe();
                if (c.copied) {
                    d.medium().ExpectFiles(
                        {{"ZIRVO.BIN", d.image().substr(0, static_cast<std::size_t>(*c.copied))}});
                } else {
                    d.medium().ExpectFiles({});
                }
            },
            [&] {
                retry = drive.Mark();
                drive.SetDoorOpen(false);
                run.Type(" ");
            });
        d.WhenWaiting([&] {
            d.ExpectWholeCopyAtRateScreen(retry);
            run.Type("\r\r");
        });
        d.WhenWaiting([&] { run.Type("n"); });

        d.ExpectCleanEnd(d.Run(), 0);
        d.medium().ExpectFiles({{"ZIRVO.EXE", d.image()}});
        EXPECT_TRUE(SameTime(ModTime(d.Backing(kTarget)), kTemplateStamp));
    }
}

// The door opens at each read and write of the patch in turn, within one run:
// each time only the failed transfer runs again, at the same offset, with no
// new open of the working copy, and a failed transfer has changed nothing.
// ZIRVO.EXE ends with the typed rates and is otherwise the template.
TEST_F(DriveFaultRun, DoorOpenAtEachPatchTransferRetriesThatTransferAlone) {
    DriveRun d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    const std::string low_speed = "1.111";   // 1200/2400 baud
    const std::string high_speed = "2.222";  // 9600 baud
    const std::string high_written = WithRates(d.image(), high_speed, layout::kDefaultLowSpeedRate);
    const std::string both_written = WithRates(d.image(), high_speed, low_speed);

    struct Fault {
        const char* op;
        std::int64_t offset;
        std::string copy_at_prompt;  // ZIRVO.BIN while the prompt shows
    };
    const Fault faults[] = {
        {"read", layout::kHighSpeedRateField.byte_offset(), d.image()},
        {"write", layout::kHighSpeedRateField.byte_offset(), d.image()},
        {"read", layout::kLowSpeedRateField.byte_offset(), high_written},
        {"write", layout::kLowSpeedRateField.byte_offset(), high_written},
        {"read", layout::kZeroMarkField.byte_offset(), both_written},
    };
    const auto trigger = [](const Fault& f) { return Trigger{f.op, "ZIRVO.BIN", f.offset}; };

    run.Type(low_speed + "\r" + high_speed + "\r");
    d.WhenWaiting([&] {
        ExpectReviewScreen(run, low_speed, high_speed);
        EXPECT_TRUE(SameBytes(ReadFile(d.Backing(kWorking)), d.image()));
        drive.OpenDoorOn(trigger(faults[0]));
        run.Type("y");
    });
    for (std::size_t k = 0; k < std::size(faults); ++k) {
        const Fault& f = faults[k];
        d.AtPrompt(
            [&, k] {
                SCOPED_TRACE(std::string(f.op) + " at " + std::to_string(f.offset));
                EXPECT_EQ(Occurrences(run.ScreenText(), kContinue), int(k) + 1) << run.ScreenText();
                ExpectPromptLast(run);
                EXPECT_EQ(Occurrences(run.ScreenText(), kInserting), 1);
                EXPECT_EQ(run.Bells(), int(k) + 1);
                EXPECT_TRUE(drive.DoorOpen());
                const DriveLog log = drive.Log();
                const std::optional<DriveOp> last_on_copy = log.On(kWorking).Last();
                ASSERT_TRUE(last_on_copy) << log.Describe();
                EXPECT_TRUE(last_on_copy->Is(f.op, kWorking, f.offset)) << log.Describe();
                EXPECT_EQ(last_on_copy->result, -ENOMEDIUM) << log.Describe();
                d.medium().ExpectFiles({{"ZIRVO.BIN", f.copy_at_prompt}});
            },
            [&, k] {
                if (k + 1 < std::size(faults)) drive.OpenDoorOn(trigger(faults[k + 1]));
                drive.SetDoorOpen(false);
                run.Type(" ");
            });
    }

    d.ExpectCleanEnd(d.Run(), 0);
    const std::vector<std::string> rows = BodyRows(run);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), kCustomized) << run.ScreenText();
    EXPECT_EQ(Occurrences(run.ScreenText(), kNotReady), int(std::size(faults))) << run.ScreenText();
    d.medium().ExpectFiles({{"ZIRVO.EXE", both_written}});

    const DriveLog log = drive.Log();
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

// The door opens at the patch's open of the working copy or at the rename
// that makes it ZIRVO.EXE (after Y, and after any other key): the prompt
// below the review's last line, then that call once more, which succeeds;
// ZIRVO.EXE ends as the answer asked, and nothing else remains.
struct DoorOpenAfterTheReviewCase {
    const char* what;
    const char* op;
    std::string_view key;
    std::string_view last_line;  // the screen's last line before the prompt
    bool patched;
};
const DoorOpenAfterTheReviewCase kDoorOpenAfterTheReviewCases[] = {
    {"open for the patch", "open", "y", kInserting, true},
    {"rename after the patch", "rename", "y", kInserting, true},
    {"rename after declining", "rename", "n", kDefaultRatesInstalled, false},
};

class DoorOpenAfterTheReview : public DriveFaultRun,
                               public ::testing::WithParamInterface<DoorOpenAfterTheReviewCase> {};

TEST_P(DoorOpenAfterTheReview, RetriesThatCall) {
    const DoorOpenAfterTheReviewCase& c = GetParam();
    DriveRun d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    run.Type("1.111\r2.222\r");
    d.WhenWaiting([&] {
        ExpectReviewScreen(run, "1.111", "2.222");
        drive.OpenDoorOn(Trigger{c.op, "ZIRVO.BIN", std::nullopt});
        run.Type(c.key);
    });
    d.AtPrompt(
        [&] {
            ExpectPromptLast(run);
            const std::vector<std::string> rows = BodyRows(run);
            ASSERT_GE(rows.size(), 3u);
            EXPECT_EQ(rows[rows.size() - 3], c.last_line) << run.ScreenText();
            EXPECT_EQ(run.Bells(), 1);
            const DriveLog log = drive.Log();
            const std::optional<DriveOp> last_on_copy = log.On(kWorking).Last();
            ASSERT_TRUE(last_on_copy) << log.Describe();
            EXPECT_TRUE(last_on_copy->Is(c.op, kWorking)) << log.Describe();
            EXPECT_EQ(last_on_copy->result, -ENOMEDIUM) << log.Describe();
            EXPECT_FALSE(fs::exists(d.Backing(kTarget)));
        },
        [&] {
            drive.SetDoorOpen(false);
            run.Type(" ");
        });

    d.ExpectCleanEnd(d.Run(), 0);
    const std::vector<std::string> rows = BodyRows(run);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), c.patched ? kCustomized : kContinue) << run.ScreenText();
    const std::string expected = c.patched ? WithRates(d.image(), "2.222", "1.111") : d.image();
    d.medium().ExpectFiles({{"ZIRVO.EXE", expected}});
    const DriveLog log = drive.Log().Where(c.op, kWorking);
    ASSERT_EQ(log.size(), 2u) << drive.Log().Describe();
    EXPECT_EQ(log[0].result, -ENOMEDIUM) << log.Describe();
    EXPECT_FALSE(log[1].Failed()) << log.Describe();
    if (!c.patched) {
        EXPECT_TRUE(SameTime(ModTime(d.Backing(kTarget)), kTemplateStamp));
    }
}

INSTANTIATE_TEST_SUITE_P(DriveFaultRun, DoorOpenAfterTheReview,
                         ::testing::ValuesIn(kDoorOpenAfterTheReviewCases),
                         testing::NameFromWhat());

// A write-protected medium: the template still opens (read only) and passes
// its check, but creating the working copy is refused; that is fatal error
// 70, not the "Unable to proceed" block, and no working copy appears.
TEST_F(DriveFaultRun, WriteProtectedCopyEndsOnFatalError70) {
    DriveRun d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    drive.SetWriteProtected(true);
    d.WhenWaiting([&] {
        ExpectStartScreen(run);
        // The number is written with a blank before and after it.
        EXPECT_TRUE(RowsAre(
            run, 6,
            {kStepOne, "Fatal error, error code is:  70", kContact, kPressAnyKeyToEnd, ""}));
        EXPECT_EQ(run.Bells(), 1);
        EXPECT_EQ(run.ScreenText().find("Unable to proceed"), std::string::npos);
        run.Type(" ");
    });

    d.ExpectCleanEnd(d.Run(), 70);
    EXPECT_EQ(run.Row(10), "") << "no second key prompt";
    d.medium().ExpectFiles({});
    const DriveLog log = drive.Log();
    const std::optional<DriveOp> create = log.Where("create", kWorking).First();
    ASSERT_TRUE(create) << log.Describe();
    EXPECT_EQ(create->result, -EROFS) << log.Describe();
    EXPECT_EQ(log.Count("write", kWorking), 0u) << log.Describe();
}

// The disk fills during the copy -- with no room at all, in the middle of a
// block, one byte short: the twelve lines of "Unable to proceed", exit
// status 1, no key wait. The partial working copy stays with exactly the
// bytes that fitted, without the template's stamp.
TEST_F(DriveFaultRun, DiskFullDuringCopyIsUnableToProceed) {
    for (const std::uint64_t room :
         {std::uint64_t{0}, std::uint64_t{10000}, static_cast<std::uint64_t>(kImageSize - 1)}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        DriveRun d;
        RunDriver& run = d.run();
        d.drive().SetSpaceLimit(room);

        d.ExpectCleanEnd(d.Run(), 1);
        ExpectStartScreen(run);
        EXPECT_TRUE(RowsAre(
            run, 6,
            {kStepOne, kUnableToProceed, "", " - Your diskette must NOT be write-protected;", "",
             " - There must be AT LEAST 48,000 bytes available on the disk;", "",
             " - If you are using a TSR virus protection program such as Flu-Shot+ that",
             "   protects executable programs from being modified, you must turn it OFF",
             "   or re-boot without it installed before you proceed.", "",
             "Please check the above problems, correct them as necessary, then re-run the",
             "MOLVANEX program!", ""}));
        EXPECT_EQ(run.Bells(), 1);
        EXPECT_EQ(run.ScreenText().find("Fatal error"), std::string::npos) << run.ScreenText();
        EXPECT_TRUE(run.pauses().empty()) << "no pause after a failed copy";

        d.medium().ExpectFiles({{"ZIRVO.BIN", d.image().substr(0, room)}});
        ASSERT_TRUE(fs::is_regular_file(d.Backing(kWorking)));
        EXPECT_FALSE(SameTime(ModTime(d.Backing(kWorking)), kTemplateStamp));
    }
}

// An error that no handler can take: the patch's write is refused (75, a
// fatal-error screen) while ZIRVO.BIN is open; then, as the program ends, the
// close of that channel fails with an I/O error. That error cannot go back to
// the handler, so the program reports it with its message and the place of
// the failed step, asks for a key, and exits with its number.
TEST_F(DriveFaultRun, FailedCloseAtTheEndIsReportedAsUntrapped) {
    DriveRun d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    const auto high_rate_offset = layout::kHighSpeedRateField.byte_offset();
    run.Type("\r\r");
    d.WhenWaiting([&] {
        ExpectReviewScreen(run, "0.213", "0.380");
        drive.FailOnce(Trigger{"write", std::string(kWorking), high_rate_offset}, EACCES);
        run.Type("y");
    });
    d.WhenWaiting([&] {
        EXPECT_TRUE(RowsAre(
            run, 14,
            {kInserting, "Fatal error, error code is:  75", kContact, kPressAnyKeyToEnd, ""}));
        drive.FailOnce(Trigger{"flush", std::string(kWorking), std::nullopt}, EIO);
        run.Type("x");
    });
    d.WhenWaiting([&] {
        // Stage 8 (review and patch), step 0x24: the write of the 9600-baud
        // rate.
        EXPECT_TRUE(
            RowsAre(run, 18,
                    {"", "Device I/O error in line 0 of module MOLVANEX at address 0008:0024", "",
                     kHitAnyKey}));
        run.Type("x");
    });

    d.ExpectCleanEnd(d.Run(), 57);
    // Nothing was written and nothing renamed: the working copy is the
    // template, and no ZIRVO.EXE exists.
    d.medium().ExpectFiles({{std::string(kWorking), d.image()}});
    const DriveLog log = drive.Log();
    EXPECT_EQ(log.Where("flush", kWorking).Failed().size(), 1u) << log.Describe();
}

}  // namespace
}  // namespace molvanex::scenario
