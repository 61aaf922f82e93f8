// What a whole run does to the medium, in-process:
//   - names that are links: a ZIRVO.BIN (or ZIRVO.EXE) that is a hard or
//     symbolic link is replaced or deleted as a name, never written through,
//     and the template is never written, whatever links to it;
//   - every byte on the medium before ZIRVO.EXE appears: each file the run
//     writes is flushed before it is closed, and the folder before the
//     rename, on both ends of the review -- seen in the FUSE test drive's
//     log, since syncfs never reaches a FUSE server;
//   - a flush that failed: its data may be gone for good, so the retry after
//     the key makes the working copy again before flushing and renaming; the
//     rename's own flush, after it, is only retried;
//   - media with neither hard links nor the no-replace rename: the test
//     drive in that mode, and a real FAT image served by fusefat.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/case_names.hpp"
#include "tests/harness/fat_medium.hpp"
#include "tests/harness/fault_drive.hpp"
#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

namespace fs = std::filesystem;
using testing::NameFromWhat;

// The case names of a test run to both ends of the review: Y (customized)
// or N (declined).
std::string ReviewEndName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Customized" : "Declined";
}

// The sample template's length.
constexpr std::int64_t kImageSize = 48000;

// ------------------------------------------------------------- the folder

// One entry of a folder, a link seen as a link: its kind, its identity (so
// that a file replaced by another of equal bytes shows), and the bytes of a
// file or the text of a link.
struct Entry {
    char kind;  // 'f' file, 'l' symbolic link, 'o' anything else
    ino_t inode;
    std::string content;
    bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::string, Entry>;

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << e.kind << " inode " << e.inode << ", " << e.content.size() << " bytes";
}

Listing ListFolder(const fs::path& dir) {
    Listing listing;
    for (const auto& item : fs::directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) != 0) continue;
        Entry e{'o', st.st_ino, {}};
        if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            e.content = fs::read_symlink(item.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            e.kind = 'f';
            e.content = ReadFile(item.path());
        }
        listing[item.path().filename().string()] = e;
    }
    return listing;
}

ino_t InodeOf(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Body rows 1 to 24 with the trailing empty ones dropped.
std::vector<std::string> BodyRows(const RunDriver& run) {
    std::vector<std::string> rows = run.Rows(1, 24);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// ------------------------------------------------------------ linked names

// A ZIRVO.BIN that is there when the run starts, as a link. The copy makes a
// new file under the name: a link -- hard or symbolic, in any letter case,
// to the template or to a file elsewhere -- is only a name. It is removed
// and the run ends customized, with the linked file as it was: the template
// keeps its name, its bytes and its stamp. (A template that is itself a link
// is never opened: hostile_folder_test.cpp.)
struct LinkedZirvoBinCase {
    const char* what;
    // Run in the run's folder; `outside` holds OUTSIDE.BIN.
    std::function<void(const fs::path& outside)> arrange;
};
const LinkedZirvoBinCase kLinkedZirvoBinCases[] = {
    {"a hard link to the template",
     [](const fs::path&) { ASSERT_EQ(::link("ZIRVO20.BIN", "ZIRVO.BIN"), 0); }},
    {"a hard link to the template, in lower case",
     [](const fs::path&) { ASSERT_EQ(::link("ZIRVO20.BIN", "zirvo.bin"), 0); }},
    {"a symbolic link to the template",
     [](const fs::path&) { ASSERT_EQ(::symlink("ZIRVO20.BIN", "ZIRVO.BIN"), 0); }},
    {"a symbolic link to the template, in lower case",
     [](const fs::path&) { ASSERT_EQ(::symlink("ZIRVO20.BIN", "zirvo.bin"), 0); }},
    {"a symbolic link to a file elsewhere, in mixed case",
     [](const fs::path& outside) {
         ASSERT_EQ(::symlink((outside / "OUTSIDE.BIN").c_str(), "Zirvo.Bin"), 0);
     }},
    {"a hard link to a file elsewhere",
     [](const fs::path& outside) {
         ASSERT_EQ(::link((outside / "OUTSIDE.BIN").c_str(), "ZIRVO.BIN"), 0);
     }},
};

class LinkedZirvoBin : public ::testing::TestWithParam<LinkedZirvoBinCase> {};

TEST_P(LinkedZirvoBin, IsReplacedNeverWrittenThrough) {
    const LinkedZirvoBinCase& c = GetParam();
    RunFolder folder;
    ScratchDir outside;
    // Elsewhere, a program image like the template: the patch's checks
    // would pass on it.
    WriteFile(outside / "OUTSIDE.BIN", folder.image());
    {
        const fs::path home = fs::current_path();
        fs::current_path(folder.path());
        c.arrange(outside.path());
        fs::current_path(home);
    }
    const Listing before = ListFolder(folder.path());
    const Listing outside_before = ListFolder(outside.path());

    RunDriver run(folder.path());
    run.Type("1.111\r2.222\r");
    run.TypeWhenWaiting("y");
    const int status = run.Run();
    EXPECT_FALSE(run.script_ran_out()) << run.ScreenText();

    EXPECT_EQ(ListFolder(outside.path()), outside_before) << "a file elsewhere changed";
    folder.ExpectTemplateKept();
    EXPECT_EQ(status, 0) << run.ScreenText();
    EXPECT_EQ(BodyRows(run).back(), kCustomized) << run.ScreenText();
    // The template and a new ZIRVO.EXE, nothing else: the link is gone.
    const Listing after = ListFolder(folder.path());
    ASSERT_EQ(after.size(), 2u) << ::testing::PrintToString(after);
    ASSERT_EQ(after.count("ZIRVO.EXE"), 1u) << ::testing::PrintToString(after);
    EXPECT_EQ(after.at("ZIRVO.EXE").kind, 'f');
    EXPECT_TRUE(
        SameBytes(after.at("ZIRVO.EXE").content, WithRates(folder.image(), "2.222", "1.111")));
    EXPECT_NE(after.at("ZIRVO.EXE").inode, InodeOf(outside / "OUTSIDE.BIN"));
    EXPECT_EQ(after.at("ZIRVO20.BIN"), before.at("ZIRVO20.BIN"));
}

INSTANTIATE_TEST_SUITE_P(LinkedNames, LinkedZirvoBin, ::testing::ValuesIn(kLinkedZirvoBinCases),
                         NameFromWhat());

// A symbolic link put in place of the working copy while the run asks for
// the rates: the patch does not open a link at all (fatal error 75), and the
// file it leads to -- the template, or an image elsewhere that passes the
// patch's checks just as well -- keeps its bytes.
struct PlantedLinkCase {
    const char* what;
    bool to_template;  // else to an image elsewhere
};
const PlantedLinkCase kPlantedLinkCases[] = {
    {"a link to the template", true},
    {"a link to an image elsewhere", false},
};

class ALinkPlantedAsTheWorkingCopy : public ::testing::TestWithParam<PlantedLinkCase> {};

TEST_P(ALinkPlantedAsTheWorkingCopy, IsNeverWrittenThrough) {
    const bool to_template = GetParam().to_template;
    RunFolder folder;
    ScratchDir outside;
    WriteFile(outside / "OUTSIDE.BIN", folder.image());
    const fs::path linked = to_template ? fs::path(kTemplate) : outside / "OUTSIDE.BIN";
    RunDriver run(folder.path());
    WalkToReview(run, "1.111", "2.222", [&] {
        ASSERT_EQ(::unlink((folder / kWorking).c_str()), 0);
        ASSERT_EQ(::symlink(linked.c_str(), (folder / kWorking).c_str()), 0);
        run.Type("y");
    });
    run.WhenWaiting([&] {
        EXPECT_TRUE(RowsAre(
            run, 14, {kInserting, "Fatal error, error code is:  75", kContact, kPressAnyKeyToEnd}))
            << run.ScreenText();
        run.Type(" ");
    });

    EXPECT_EQ(run.Run(), 75) << run.ScreenText();
    EXPECT_FALSE(run.script_ran_out());
    folder.ExpectTemplateKept();
    EXPECT_TRUE(SameBytes(ReadFile(outside / "OUTSIDE.BIN"), folder.image()));
    EXPECT_FALSE(fs::exists(folder / kTarget));
}

INSTANTIATE_TEST_SUITE_P(LinkedNames, ALinkPlantedAsTheWorkingCopy,
                         ::testing::ValuesIn(kPlantedLinkCases), NameFromWhat());

// An old ZIRVO.EXE that is a link to the template: Y at the question deletes
// the name only, and the run ends customized with the template as it was.
// One that appears, as a hard link to the template, only after the review:
// the rename never replaces it (fatal error 58), and it is still the
// template, untouched.
struct ZirvoExeLinkCase {
    const char* what;
    bool hard;
    bool before_the_run;
};
const ZirvoExeLinkCase kZirvoExeLinkCases[] = {
    {"a hard link there before the run", true, true},
    {"a symbolic link there before the run", false, true},
    {"a hard link that appears after the review", true, false},
};

class ZirvoExeLinkedToTheTemplate : public ::testing::TestWithParam<ZirvoExeLinkCase> {};

TEST_P(ZirvoExeLinkedToTheTemplate, IsNeverReplacedNorWritten) {
    const ZirvoExeLinkCase& c = GetParam();
    RunFolder folder;
    const auto plant = [&] {
        const fs::path at = folder / "zirvo.exe";
        if (c.hard) {
            ASSERT_EQ(::link((folder / kTemplate).c_str(), at.c_str()), 0);
        } else {
            ASSERT_EQ(::symlink(std::string(kTemplate).c_str(), at.c_str()), 0);
        }
    };
    if (c.before_the_run) plant();
    RunDriver run(folder.path());
    if (c.before_the_run) run.Type("y");  // delete the old ZIRVO.EXE
    WalkToReview(run, "1.111", "2.222", [&] {
        if (!c.before_the_run) plant();
        run.Type("y");
    });
    if (!c.before_the_run) {
        run.WhenWaiting([&] {
            EXPECT_TRUE(RowsAre(run, 14, {kInserting, "Fatal error, error code is:  58"}))
                << run.ScreenText();
            run.Type(" ");
        });
    }

    const int status = run.Run();
    EXPECT_FALSE(run.script_ran_out()) << run.ScreenText();
    folder.ExpectTemplateKept();
    const std::string patched = WithRates(folder.image(), "2.222", "1.111");
    if (c.before_the_run) {
        EXPECT_EQ(status, 0) << run.ScreenText();
        folder.ExpectFiles({{"ZIRVO.EXE", patched}});
        EXPECT_NE(InodeOf(folder / kTarget), InodeOf(folder / kTemplate));
    } else {
        EXPECT_EQ(status, 58) << run.ScreenText();
        folder.ExpectFiles({{"ZIRVO.BIN", patched}, {"zirvo.exe", folder.image()}});
        EXPECT_EQ(InodeOf(folder / "zirvo.exe"), InodeOf(folder / kTemplate));
    }
}

INSTANTIATE_TEST_SUITE_P(LinkedNames, ZirvoExeLinkedToTheTemplate,
                         ::testing::ValuesIn(kZirvoExeLinkCases), NameFromWhat());

// ------------------------------------------------- on the FUSE test drive

// A call that made or removed an entry of the folder.
bool ChangesTheFolder(const DriveOp& call) {
    return !call.Failed() &&
           (call.Is("create") || call.Is("mknod") || call.Is("unlink") || call.Is("link"));
}

// Everything the working copy holds reached the medium before it became
// ZIRVO.EXE: after its last write, a successful fsync of it; after the last
// change of the folder (the copy's creation, a deletion), a successful fsync
// of the folder; both before the rename. The rename is then flushed with
// the folder.
void ExpectFlushedBeforeTheRename(const DriveLog& log) {
    const std::optional<DriveOp> rename = log.Where("rename", kWorking).Succeeded().Last();
    ASSERT_TRUE(rename) << log.Describe();
    EXPECT_TRUE(rename->Is("rename", kTarget)) << log.Describe();
    const DriveLog before = log.Before(*rename);
    const std::optional<DriveOp> last_write = before.Where("write", kWorking).Last();
    ASSERT_TRUE(last_write) << log.Describe();
    EXPECT_FALSE(before.After(*last_write).Where("fsync", kWorking).Succeeded().empty())
        << "the working copy was not flushed after its last write, before the rename\n"
        << log.Describe();
    const std::optional<DriveOp> last_change = before.Where(ChangesTheFolder).Last();
    ASSERT_TRUE(last_change) << log.Describe();
    EXPECT_FALSE(before.After(*last_change).Where("fsyncdir", "/").Succeeded().empty())
        << "the folder was not flushed after " << *last_change << ", before the rename\n"
        << log.Describe();
    EXPECT_FALSE(log.After(*rename).Where("fsyncdir", "/").Succeeded().empty())
        << "the rename was not flushed\n"
        << log.Describe();
}

// The calls made on the working copy while one descriptor of it was open:
// from `opened` (its create or open) to the first close ("flush") after it.
// That close is the last call kept.
DriveLog WhileOpen(const DriveLog& log, const DriveOp& opened) {
    const std::optional<DriveOp> closed = log.After(opened).Where("flush", kWorking).First();
    if (!closed) return log.After(opened);
    return log.Where([&](const DriveOp& c) { return c.seq > opened.seq && c.seq <= closed->seq; });
}

// Each descriptor that wrote to the working copy -- the copy's, and the
// patch's channel -- was flushed after its last write, before it was closed.
// (syncfs does not reach a FUSE server; only fsync does.)
TEST(FlushToTheMedium, EachFileTheRunWritesIsFlushedBeforeItIsClosed) {
    SKIP_UNLESS_MOUNTS_WORK();
    OnDrive d;
    d.run().Type("1.111\r2.222\r");
    d.run().TypeWhenWaiting("y");
    EXPECT_EQ(d.run().Run(), 0) << d.run().ScreenText();
    d.medium().ExpectFiles({{"ZIRVO.EXE", WithRates(d.image(), "2.222", "1.111")}});

    const DriveLog log = d.drive().Log();
    const std::optional<DriveOp> created = log.Where("create", kWorking).Succeeded().First();
    ASSERT_TRUE(created) << log.Describe();
    const std::optional<DriveOp> patched = log.Where("open", kWorking).Succeeded().First();
    ASSERT_TRUE(patched) << log.Describe();
    for (const DriveOp& opened : {*created, *patched}) {
        SCOPED_TRACE(opened.op == "create" ? "the copy" : "the patch");
        const DriveLog open = WhileOpen(log, opened);
        const std::optional<DriveOp> closed = open.Last();
        ASSERT_TRUE(closed && closed->Is("flush", kWorking)) << open.Describe();
        const std::optional<DriveOp> last_write = open.Where("write", kWorking).Last();
        ASSERT_TRUE(last_write) << open.Describe();
        const DriveLog flushes = open.Between(*last_write, *closed).Where("fsync", kWorking);
        ASSERT_EQ(flushes.size(), 1u) << open.Describe();
        EXPECT_EQ(flushes[0].result, 0) << open.Describe();
    }
    // The template is only read: nothing of it is flushed.
    EXPECT_EQ(log.Count("fsync", kTemplate), 0u) << log.Describe();
}

// Both ends of the review: every byte of the working copy, and the folder
// that names it, are on the medium before the rename makes it ZIRVO.EXE; the
// screens are those of a run without a flush.
TEST(FlushToTheMedium, EveryByteIsOnTheMediumBeforeTheRenameOnBothEnds) {
    SKIP_UNLESS_MOUNTS_WORK();
    struct Case {
        const char* what;
        std::string key;
        bool patched;
    };
    const Case cases[] = {{"customized", "y", true}, {"declined", "n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnDrive d;
        RunDriver& run = d.run();
        WalkToReview(run, "1.111", "2.222", [&] { run.Type(c.key); });

        EXPECT_EQ(run.Run(), 0) << run.ScreenText();
        EXPECT_FALSE(run.script_ran_out());
        if (c.patched) {
            EXPECT_TRUE(RowsAre(run, 13, {kReviewQuestion, kInserting, kCustomized, ""}));
        } else {
            EXPECT_TRUE(RowsAre(
                run, 13, {kReviewQuestion, kAbortedWithDefaults, kDefaultRatesInstalled, ""}));
        }
        EXPECT_EQ(run.Bells(), 0);
        const std::string expected = c.patched ? WithRates(d.image(), "2.222", "1.111") : d.image();
        d.medium().ExpectFiles({{"ZIRVO.EXE", expected}});
        // The unpatched copy keeps the template's stamp; a patch changes it.
        if (!c.patched) {
            EXPECT_TRUE(SameTime(ModTime(d.Backing(kTarget)), kTemplateStamp));
        }
        ExpectFlushedBeforeTheRename(d.drive().Log());
    }
}

// A flush that fails (EIO, 57: the "Drive not ready" prompt) may have lost
// what it was to write for good, and a second flush would report success
// over the loss. So after the key the run makes the working copy again from
// the template -- and patches it again after Y -- flushes it, and only then
// renames it. The drive models the loss: a failed fsync puts the file back
// as it was at its last successful one.
struct FailedFlushCase {
    const char* what;
    std::string key;  // at the review
    bool at_copy;     // armed from the start (the copy's flush), else at the review
    std::function<void(FaultDrive&)> arm;
    std::string_view above;  // the row above the prompt
};
const FailedFlushCase kFailedFlushCases[] = {
    {"the patched copy's fsync fails and loses the patch", "y", false,
     [](FaultDrive& drive) {
         drive.LoseWritesOnFsync({"fsync", "ZIRVO.BIN", std::nullopt});
     },
     kInserting},
    {"the folder's flush fails after the patch", "y", false,
     [](FaultDrive& drive) {
         drive.FailOnce({"fsyncdir", "/", std::nullopt}, EIO);
     },
     kInserting},
    {"the folder's flush fails on declining", "n", false,
     [](FaultDrive& drive) {
         drive.FailOnce({"fsyncdir", "/", std::nullopt}, EIO);
     },
     kDefaultRatesInstalled},
    {"the copy's fsync fails and loses the copy", "n", true,
     [](FaultDrive& drive) {
         drive.LoseWritesOnFsync({"fsync", "ZIRVO.BIN", std::nullopt});
     },
     kStepOne},
};

class AfterAFailedFlush : public ::testing::TestWithParam<FailedFlushCase> {};

TEST_P(AfterAFailedFlush, TheWorkingCopyIsMadeAgainBeforeTheRename) {
    SKIP_UNLESS_MOUNTS_WORK();
    const FailedFlushCase& c = GetParam();
    OnDrive d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    if (c.at_copy) c.arm(drive);
    std::optional<DriveOp> failed;
    int prompts = 0;
    // The prompt below the line named; nothing renamed yet.
    const auto at_prompt = [&] {
        ++prompts;
        const std::vector<std::string> rows = BodyRows(run);
        ASSERT_GE(rows.size(), 3u) << run.ScreenText();
        EXPECT_EQ(rows[rows.size() - 3], c.above) << run.ScreenText();
        EXPECT_EQ(rows[rows.size() - 2], kDriveNotReady) << run.ScreenText();
        EXPECT_EQ(rows[rows.size() - 1], kPressAnyKeyToContinue) << run.ScreenText();
        const DriveLog log = drive.Log();
        failed =
            log.Failed()
                .Where([](const DriveOp& call) { return call.Is("fsync") || call.Is("fsyncdir"); })
                .First();
        ASSERT_TRUE(failed) << log.Describe();
        EXPECT_EQ(failed->result, -EIO) << log.Describe();
        EXPECT_EQ(log.Succeeded().Count("rename"), 0u) << log.Describe();
        run.Type(" ");
    };
    // In the order the program waits: the copy's prompt comes before the
    // rate screen, any other after the review.
    if (c.at_copy) {
        run.WhenWaiting(at_prompt);
        run.TypeWhenWaiting("1.111\r2.222\r");
        run.TypeWhenWaiting(c.key);
    } else {
        WalkToReview(run, "1.111", "2.222", [&] {
            c.arm(drive);
            run.Type(c.key);
        });
        run.WhenWaiting(at_prompt);
    }

    const int status = run.Run();
    EXPECT_EQ(status, 0) << run.ScreenText();
    EXPECT_FALSE(run.script_ran_out()) << run.ScreenText();
    EXPECT_EQ(prompts, 1);
    const bool patched = c.key == "y";
    const std::string expected = patched ? WithRates(d.image(), "2.222", "1.111") : d.image();
    d.medium().ExpectFiles({{"ZIRVO.EXE", expected}});
    if (!patched) {
        EXPECT_TRUE(SameTime(ModTime(d.Backing(kTarget)), kTemplateStamp));
    }

    // After the failure: the working copy made anew and written whole,
    // patched again after Y, flushed, and only then renamed.
    const DriveLog log = drive.Log();
    ASSERT_TRUE(failed) << log.Describe();
    const DriveLog after = log.After(*failed);
    const std::optional<DriveOp> remade = after.Where("create", kWorking).Succeeded().First();
    ASSERT_TRUE(remade) << "the working copy was not made again\n" << log.Describe();
    std::int64_t copied = 0;
    for (const DriveOp& write : WhileOpen(after, *remade).Where("write", kWorking)) {
        EXPECT_EQ(write.offset, copied) << log.Describe();
        copied += write.result;
    }
    EXPECT_EQ(copied, kImageSize) << log.Describe();
    if (patched) {
        for (std::size_t offset : {kHighSpeedRateOffset, kLowSpeedRateOffset})
            EXPECT_EQ(after.After(*remade)
                          .Where("write", kWorking, static_cast<std::int64_t>(offset))
                          .Succeeded()
                          .size(),
                      1u)
                << log.Describe();
    }
    ExpectFlushedBeforeTheRename(log);
}

INSTANTIATE_TEST_SUITE_P(FlushToTheMedium, AfterAFailedFlush,
                         ::testing::ValuesIn(kFailedFlushCases), NameFromWhat());

// The rename itself reaches the medium with a flush of its own, after it.
// When that flush fails, the prompt comes and only the flush runs again:
// the working copy's bytes were on the medium before the rename, so nothing
// is made again, and the run ends as without the fault.
class AFailedFlushOfTheRename : public ::testing::TestWithParam<bool> {};

TEST_P(AFailedFlushOfTheRename, IsRetriedAlone) {
    SKIP_UNLESS_MOUNTS_WORK();
    const bool patched = GetParam();
    OnDrive d;
    RunDriver& run = d.run();
    FaultDrive& drive = d.drive();
    // The first flush of the folder after the rename fails, once.
    std::atomic<bool> renamed = false;
    std::atomic<bool> failed = false;
    drive.DecideEachCall([&](const DriveOp& call) {
        CallVerdict verdict;
        if (call.Is("rename", kWorking)) renamed = true;
        if (renamed && !failed && call.Is("fsyncdir", "/")) {
            failed = true;
            verdict.err = EIO;
        }
        return verdict;
    });
    WalkToReview(run, "1.111", "2.222", [&] { run.Type(patched ? "y" : "n"); });
    int prompts = 0;
    run.WhenWaiting([&] {
        ++prompts;
        const std::vector<std::string> rows = BodyRows(run);
        ASSERT_GE(rows.size(), 3u) << run.ScreenText();
        EXPECT_EQ(rows[rows.size() - 3], patched ? kInserting : kDefaultRatesInstalled);
        EXPECT_EQ(rows[rows.size() - 2], kDriveNotReady);
        EXPECT_EQ(rows[rows.size() - 1], kPressAnyKeyToContinue);
        // Renamed already: ZIRVO.EXE is complete.
        d.medium().ExpectFiles(
            {{"ZIRVO.EXE", patched ? WithRates(d.image(), "2.222", "1.111") : d.image()}});
        run.Type(" ");
    });

    EXPECT_EQ(run.Run(), 0) << run.ScreenText();
    EXPECT_FALSE(run.script_ran_out()) << run.ScreenText();
    EXPECT_TRUE(failed);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(BodyRows(run).back(), patched ? kCustomized : kPressAnyKeyToContinue);
    d.medium().ExpectFiles(
        {{"ZIRVO.EXE", patched ? WithRates(d.image(), "2.222", "1.111") : d.image()}});
    const DriveLog log = drive.Log();
    const std::optional<DriveOp> rename = log.Where("rename", kWorking).Last();
    ASSERT_TRUE(rename) << log.Describe();
    const DriveLog after = log.After(*rename);
    const DriveLog flushes = after.Where("fsyncdir", "/");
    ASSERT_EQ(flushes.size(), 2u) << log.Describe();
    EXPECT_EQ(flushes[0].result, -EIO) << log.Describe();
    EXPECT_EQ(flushes[1].result, 0) << log.Describe();
    EXPECT_EQ(after.Count("create"), 0u) << "made again after the rename\n" << log.Describe();
    EXPECT_EQ(log.Count("rename"), 1u) << log.Describe();
}

INSTANTIATE_TEST_SUITE_P(BothEnds, AFailedFlushOfTheRename, ::testing::Bool(), ReviewEndName);

// ---------------------------- media without links or the no-replace rename

// A medium with neither hard links nor the no-replace rename, as FAT served
// by fusefat: the rename's flag is refused (EINVAL) and so is a link (EPERM),
// so the run looks once more for ZIRVO.EXE in any letter case and, finding
// none, renames plainly. Both ends of the review finish, flushed as always.
class WithoutLinksOnTheTestDrive : public ::testing::TestWithParam<bool> {};

TEST_P(WithoutLinksOnTheTestDrive, BothEndsOfTheReviewFinish) {
    SKIP_UNLESS_MOUNTS_WORK();
    const bool patched = GetParam();
    OnDrive d;
    RunDriver& run = d.run();
    d.drive().SetWithoutLinksOrNoReplace(true);
    WalkToReview(run, "1.111", "2.222", [&] { run.Type(patched ? "y" : "n"); });

    EXPECT_EQ(run.Run(), 0) << run.ScreenText();
    EXPECT_FALSE(run.script_ran_out());
    EXPECT_EQ(BodyRows(run).back(), patched ? kCustomized : kDefaultRatesInstalled)
        << run.ScreenText();
    d.medium().ExpectFiles(
        {{"ZIRVO.EXE", patched ? WithRates(d.image(), "2.222", "1.111") : d.image()}});

    const DriveLog log = d.drive().Log();
    const DriveLog renames = log.Where("rename", kWorking);
    ASSERT_EQ(renames.size(), 2u) << log.Describe();
    EXPECT_EQ(renames[0].flags, unsigned{RENAME_NOREPLACE}) << log.Describe();
    EXPECT_EQ(renames[0].result, -EINVAL) << log.Describe();
    const DriveLog links = log.Where("link", kWorking);
    ASSERT_EQ(links.size(), 1u) << log.Describe();
    EXPECT_EQ(links[0].result, -EPERM) << log.Describe();
    EXPECT_EQ(renames[1].flags, 0u) << log.Describe();
    EXPECT_EQ(renames[1].result, 0) << log.Describe();
    // In that order, with a fresh look for the new name, in any letter
    // case (the folder read), between the refused link and the rename.
    EXPECT_LT(renames[0].seq, links[0].seq);
    const DriveLog look = log.Between(links[0], renames[1]);
    EXPECT_GE(look.Count("getattr", kTarget), 1u) << log.Describe();
    EXPECT_GE(look.Count("readdir", "/"), 1u) << log.Describe();
    ExpectFlushedBeforeTheRename(log);
}

INSTANTIATE_TEST_SUITE_P(BothEnds, WithoutLinksOnTheTestDrive, ::testing::Bool(), ReviewEndName);

// A real FAT medium: an image formatted by mkfs.vfat, served by fusefat. A
// whole customization, and a decline, each on a fresh medium; read back
// after a remount, that is from the image: ZIRVO.EXE holds the image with
// the typed rates (or, declined, the shipped ones and the template's time
// stamp as FAT keeps it) byte for byte, and the template is as it was.
class WithoutLinksOnARealFatMedium : public ::testing::TestWithParam<bool> {};

TEST_P(WithoutLinksOnARealFatMedium, AWholeRunFinishes) {
    SKIP_UNLESS_MOUNTS_WORK();
    const bool patched = GetParam();
    ScratchDir dir;
    fs::create_directory(dir / "fat");
    FatMedium fat(dir / "medium.img", dir / "fat");
    const fs::path& mount = fat.mountpoint();
    std::string image;
    struct timespec stamp {};
    {
        const RunFolder folder = RunFolder::In(mount);
        image = folder.image();
        // The template's stamp as the medium keeps it (FAT: to 2 s), not as
        // the kernel may still hold it from the write that set it.
        fat.Remount();
        stamp = ModTime(mount / kTemplate);
        RunDriver run(mount);
        WalkToReview(run, "1.111", "2.222", [&] { run.Type(patched ? "y" : "n"); });
        EXPECT_EQ(run.Run(), 0) << run.ScreenText();
        EXPECT_FALSE(run.script_ran_out());
        EXPECT_EQ(BodyRows(run).back(), patched ? kCustomized : kDefaultRatesInstalled)
            << run.ScreenText();
    }

    fat.Remount();
    const std::map<std::string, std::string> files = Files(mount);
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& [name, bytes] : files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"ZIRVO.EXE", "ZIRVO20.BIN"}));
    if (files.count("ZIRVO.EXE") != 0) {
        EXPECT_TRUE(
            SameBytes(files.at("ZIRVO.EXE"), patched ? WithRates(image, "2.222", "1.111") : image));
        if (!patched) {
            EXPECT_TRUE(SameTime(ModTime(mount / kTarget), stamp));
        }
    }
    if (files.count("ZIRVO20.BIN") != 0) {
        EXPECT_TRUE(SameBytes(files.at("ZIRVO20.BIN"), image));
        EXPECT_TRUE(SameTime(ModTime(mount / kTemplate), stamp));
    }
}

INSTANTIATE_TEST_SUITE_P(BothEnds, WithoutLinksOnARealFatMedium, ::testing::Bool(), ReviewEndName);

}  // namespace
}  // namespace molvanex::scenario
