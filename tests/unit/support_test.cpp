// The copy that keeps the time stamp, the presence probe and the pause length,
// on real files in a fresh folder per test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "services/errors/errors.hpp"
#include "services/files/errno_table.hpp"
#include "support/copy.hpp"
#include "support/delay.hpp"
#include "support/nul_name.hpp"
#include "support/presence_probe.hpp"
#include "tests/harness/case_names.hpp"
#include "tests/harness/fault_drive.hpp"
#include "tests/harness/run_folder.hpp"
#include "tests/harness/scratch.hpp"

namespace molvanex {
namespace {

using testing::ReadFile;
using testing::SameBytes;
using testing::ScratchDir;
using testing::WriteFile;

std::string Nul(const std::filesystem::path& path) { return WithNul(path.string()); }

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return bytes;
}

class CopyTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::filesystem::path source = dir / "ZIRVO20.BIN";
    std::filesystem::path target = dir / "ZIRVO.BIN";
    const timespec stamp{1'000'000'123, 456'789'012};

    std::int16_t Copy() {
        std::int16_t result = 99;
        const std::int16_t returned = CopyFileKeepingStamp(Nul(source), Nul(target), result);
        EXPECT_EQ(returned, result);
        return result;
    }
};

TEST_F(CopyTest, CopiesEveryByteAndTheStampWhateverTheLength) {
    // Around the block size: empty, one block exactly, one byte more, and the
    // size of a real image.
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 12288u, 48000u}) {
        const std::string bytes = Pattern(size);
        WriteFile(source, bytes);
        testing::SetModTime(source, stamp);
        ASSERT_EQ(Copy(), 0) << size;
        EXPECT_EQ(ReadFile(target), bytes) << size;
        const struct timespec copied = testing::ModTime(target);
        EXPECT_EQ(copied.tv_sec, stamp.tv_sec) << size;
        EXPECT_EQ(copied.tv_nsec, stamp.tv_nsec) << size;
    }
}

TEST_F(CopyTest, TheCopyIsANormalWritableFileEvenFromAReadOnlySource) {
    WriteFile(source, Pattern(5000));
    ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
    const mode_t old_umask = ::umask(022);
    const std::int16_t result = Copy();
    ::umask(old_umask);
    ASSERT_EQ(result, 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A leftover target is only a name, whatever its permissions: it is replaced
// by the new copy, and the copy is always its owner's to read and write, so
// that a strict umask cannot leave a working copy the run cannot patch (nor
// one that blocks the next run). Other permission bits follow the umask.
TEST_F(CopyTest, AnExistingTargetOfAnyModeIsReplacedAndTheCopyIsTheOwnersToWrite) {
    struct Case {
        mode_t leftover;  // the old target's permissions
        mode_t umask;
        mode_t copy;  // the new copy's permissions
    };
    const Case cases[] = {
        {0644, 022, 0644},  {0444, 022, 0644},  {0000, 022, 0644},
        {0400, 0277, 0600}, {0444, 0377, 0600}, {0000, 0777, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::oct << "leftover " << c.leftover << ", umask " << c.umask);
        WriteFile(source, "new contents");
        std::filesystem::remove(target);
        WriteFile(target, "a much longer old working copy that must disappear");
        ASSERT_EQ(::chmod(target.c_str(), c.leftover), 0);
        const mode_t old_umask = ::umask(c.umask);
        const std::int16_t result = Copy();
        ::umask(old_umask);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(ReadFile(target), "new contents");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.copy);
    }
}

// Given the source as its checks saw it, the copy takes that very file and
// nothing else: another file under the name, the same file written to since,
// or one that is no regular file is not copied (a link is refused as an open
// is, 5; anything else is a changed source, -1), and nothing waits on a FIFO
// or reads a device. What it made is reported with its identity.
TEST_F(CopyTest, TheSourceMustBeTheFileTheChecksSaw) {
    const std::string image = Pattern(9000);
    struct Case {
        const char* what;
        std::function<void()> change;  // after the check, before the copy
        std::int16_t result;
        bool changed;
    };
    const std::filesystem::path other = dir / "OTHER.BIN";
    const Case cases[] = {
        {"unchanged", [] {}, 0, false},
        {"replaced by another file",
         [&] {
             WriteFile(other, Pattern(9000));
             ASSERT_EQ(::rename(other.c_str(), source.c_str()), 0);
         },
         -1, true},
        {"written in place", [&] { WriteFile(source, image + "grown"); }, -1, true},
        {"a symbolic link to the very file",
         [&] {
             ASSERT_EQ(::rename(source.c_str(), other.c_str()), 0);
             ASSERT_EQ(::symlink("OTHER.BIN", source.c_str()), 0);
         },
         dos::kAccessDenied, false},
        {"a symbolic link to a device",
         [&] {
             std::filesystem::remove(source);
             ASSERT_EQ(::symlink("/dev/zero", source.c_str()), 0);
         },
         dos::kAccessDenied, false},
        {"a FIFO",
         [&] {
             std::filesystem::remove(source);
             ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
         },
         -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(source);
        std::filesystem::remove(other);
        std::filesystem::remove(target);
        WriteFile(source, image);
        testing::SetModTime(source, stamp);
        CopyCheck check;
        check.expected_source = IdentityOfName(source.string());
        ASSERT_TRUE(check.expected_source);
        c.change();
        std::int16_t result = 99;
        CopyFileKeepingStamp(Nul(source), Nul(target), result, &check);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(check.source_changed, c.changed);
        if (c.result != 0) continue;
        EXPECT_EQ(ReadFile(target), image);
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(check.made.inode, st.st_ino);
        EXPECT_TRUE(check.made.IsOnlyNameOf(check.made));
    }
}

// What a folder holds, entry by entry, links seen as links: the kind, the
// identity (so that a file replaced by another of equal bytes shows), the
// bytes of a file or the text of a link.
struct Entry {
    char kind;  // 'f' file, 'l' symbolic link, 'd' folder
    ino_t inode;
    std::string content;
    bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::string, Entry>;

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << e.kind << " inode " << e.inode << " \"" << e.content.substr(0, 24) << "\"";
}

Listing ListFolder(const std::filesystem::path& dir) {
    Listing listing;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) != 0) continue;
        Entry e{'d', st.st_ino, {}};
        if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            e.content = std::filesystem::read_symlink(item.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            e.kind = 'f';
            e.content = ReadFile(item.path());
        }
        listing[item.path().filename().string()] = e;
    }
    return listing;
}

// The copy makes a NEW file under the target's name. Whatever the name stood
// for is removed as a name only, never written through: a hard or symbolic
// link to the template or to a file elsewhere, a dangling link; the template
// keeps its name, its bytes and its stamp. A target that is the template's
// own entry -- in another letter case, also while the template has a second
// name elsewhere -- is refused with -1 and nothing changes; so is a template
// that is itself a link, which is not opened at all.
struct CopyOverLinkCase {
    const char* what;
    // Run in the folder, with ZIRVO20.BIN and elsewhere/OTHER.BIN there.
    std::function<void()> arrange;
    std::string target;  // the name the copy is given
    std::int16_t expected;
    std::string removed;  // the entry a successful copy replaces, if any
};

std::function<void()> HardLink(const char* from, const char* to) {
    return [=] { ASSERT_EQ(::link(from, to), 0) << to; };
}

std::function<void()> SymbolicLink(const char* text, const char* at) {
    return [=] { ASSERT_EQ(::symlink(text, at), 0) << at; };
}

const CopyOverLinkCase kCopyOverLinkCases[] = {
    {"a hard link to the template", HardLink("ZIRVO20.BIN", "ZIRVO.BIN"), "ZIRVO.BIN", 0,
     "ZIRVO.BIN"},
    {"a hard link to the template in lower case", HardLink("ZIRVO20.BIN", "zirvo.bin"), "ZIRVO.BIN",
     0, "zirvo.bin"},
    {"the template's own entry in another case", [] {}, "zirvo20.bin", -1, ""},
    {"the template's own entry in another case, the template linked elsewhere",
     HardLink("ZIRVO20.BIN", "elsewhere/TWIN.BIN"), "zirvo20.bin", -1, ""},
    {"the template a symbolic link to the target (a link is not opened)",
     [] {
         ASSERT_EQ(::rename("ZIRVO20.BIN", "ZIRVO.BIN"), 0);
         ASSERT_EQ(::symlink("ZIRVO.BIN", "ZIRVO20.BIN"), 0);
     },
     "ZIRVO.BIN", dos::kAccessDenied, ""},
    {"a symbolic link to the template", SymbolicLink("ZIRVO20.BIN", "ZIRVO.BIN"), "ZIRVO.BIN", 0,
     "ZIRVO.BIN"},
    {"a symbolic link to a file elsewhere", SymbolicLink("elsewhere/OTHER.BIN", "ZIRVO.BIN"),
     "ZIRVO.BIN", 0, "ZIRVO.BIN"},
    {"a lower-case symbolic link to a file elsewhere",
     SymbolicLink("elsewhere/OTHER.BIN", "zirvo.bin"), "ZIRVO.BIN", 0, "zirvo.bin"},
    {"a dangling symbolic link", SymbolicLink("elsewhere/NEW.BIN", "ZIRVO.BIN"), "ZIRVO.BIN", 0,
     "ZIRVO.BIN"},
    {"a hard link to a file elsewhere", HardLink("elsewhere/OTHER.BIN", "ZIRVO.BIN"), "ZIRVO.BIN",
     0, "ZIRVO.BIN"},
};

class CopyOverLinks : public ::testing::TestWithParam<CopyOverLinkCase> {};

TEST_P(CopyOverLinks, TheTargetIsANewFileAndNoLinkIsWrittenThrough) {
    const CopyOverLinkCase& c = GetParam();
    const std::string image = Pattern(9000);
    const std::string other = "a file elsewhere that must keep its bytes";
    ScratchDir dir;
    WriteFile(dir / "ZIRVO20.BIN", image);
    std::filesystem::create_directory(dir / "elsewhere");
    WriteFile(dir / "elsewhere" / "OTHER.BIN", other);
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    c.arrange();
    std::filesystem::current_path(home);
    const Listing before = ListFolder(dir.path());
    const Listing elsewhere_before = ListFolder(dir / "elsewhere");
    const auto stamp = std::filesystem::last_write_time(dir / "ZIRVO20.BIN");

    std::int16_t result = 99;
    CopyFileKeepingStamp(Nul(dir / "ZIRVO20.BIN"), Nul(dir / c.target), result);
    EXPECT_EQ(result, c.expected);

    // Nothing elsewhere changed or appeared, and the template reads as it
    // did, under its own name, with its stamp.
    EXPECT_EQ(ListFolder(dir / "elsewhere"), elsewhere_before);
    EXPECT_TRUE(SameBytes(ReadFile(dir / "ZIRVO20.BIN"), image));
    EXPECT_EQ(std::filesystem::last_write_time(dir / "ZIRVO20.BIN"), stamp);
    Listing after = ListFolder(dir.path());
    if (c.expected != 0) {
        EXPECT_EQ(after, before) << "a refused copy changes nothing";
        return;
    }
    // A new regular file of one link, with the upper-case name; every other
    // entry as it was.
    ASSERT_EQ(after.count("ZIRVO.BIN"), 1u);
    const Entry made = after["ZIRVO.BIN"];
    EXPECT_EQ(made.kind, 'f');
    EXPECT_TRUE(SameBytes(made.content, image));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "ZIRVO.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    Listing expected = before;
    expected.erase(c.removed);
    after.erase("ZIRVO.BIN");
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, CopyOverLinks, ::testing::ValuesIn(kCopyOverLinkCases),
                         testing::NameFromWhat());

TEST_F(CopyTest, AMissingSourceGivesTheDosCodeAndCreatesNothing) {
    EXPECT_EQ(Copy(), 2);
    EXPECT_FALSE(std::filesystem::exists(target));

    WriteFile(target, "untouched");
    EXPECT_EQ(Copy(), 2);
    EXPECT_EQ(ReadFile(target), "untouched");
}

TEST_F(CopyTest, NamesMatchWithoutRegardToCaseAndEndAtTheNul) {
    WriteFile(dir / "zirvo20.bin", "lower-case name on disk");
    std::int16_t result = 0;
    CopyFileKeepingStamp(Nul(dir / "ZIRVO20.BIN") + "ignored", Nul(target) + "also ignored",
                         result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(ReadFile(target), "lower-case name on disk");
}

TEST_F(CopyTest, AFullDiskGivesMinusOneAndLeavesThePartialCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    testing::TmpfsMount small(dir / "small", std::uint64_t{16} * 1024);
    WriteFile(source, Pattern(48000));
    target = dir / "small" / "ZIRVO.BIN";
    EXPECT_EQ(Copy(), -1);
    ASSERT_TRUE(std::filesystem::exists(target));
    const std::string partial = ReadFile(target);
    EXPECT_LT(partial.size(), 48000u);
    EXPECT_EQ(partial, Pattern(48000).substr(0, partial.size()));
}

TEST_F(CopyTest, AWriteProtectedMediumIsRaisedNotAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "a read-only bind mount needs root";
    std::filesystem::create_directory(dir / "disk");
    std::filesystem::create_directory(dir / "protected");
    testing::ReadOnlyBindMount protect(dir / "disk", dir / "protected");
    WriteFile(source, Pattern(100));
    target = dir / "protected" / "ZIRVO.BIN";
    std::int16_t result = 99;
    try {
        CopyFileKeepingStamp(Nul(source), Nul(target), result);
        FAIL() << "the copy answered " << result;
    } catch (const TrappedError& error) {
        EXPECT_EQ(error.number(), 70);
    }
    EXPECT_EQ(result, 99) << "an abandoned copy stores no result";
}

// The copy is flushed to its medium (fsync) after its last write and before
// it is closed; syncfs alone never reaches a FUSE drive. A refused flush is
// met like a refused write: a hardware condition is raised (57 for an I/O
// error, 71 with no medium), so that the step copies again from the start;
// a full disk is -1.
struct CopyFlushCase {
    const char* what;
    int error;  // of the fsync; 0 for none
    int raised;
    std::int16_t result;
};

const CopyFlushCase kCopyFlushCases[] = {
    {"a flush that succeeds", 0, 0, 0},
    {"an I/O error", EIO, 57, 99},
    {"no medium", ENOMEDIUM, 71, 99},
    {"a full disk", ENOSPC, 0, -1},
};

class CopyFlush : public ::testing::TestWithParam<CopyFlushCase> {};

TEST_P(CopyFlush, TheCopyIsFlushedBeforeItIsClosedAndARefusedFlushIsMet) {
    if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse"))
        GTEST_SKIP() << "needs root and /dev/fuse to mount the fault drive";
    const CopyFlushCase& c = GetParam();
    ScratchDir dir;
    std::filesystem::create_directory(dir / "backing");
    std::filesystem::create_directory(dir / "drive");
    WriteFile(dir / "backing" / "ZIRVO20.BIN", Pattern(10000));
    testing::FaultDrive drive(dir / "backing", dir / "drive");
    if (c.error != 0) drive.FailOnce({"fsync", "ZIRVO.BIN", std::nullopt}, c.error);
    std::int16_t result = 99;
    int raised = 0;
    try {
        CopyFileKeepingStamp(Nul(dir / "drive" / "ZIRVO20.BIN"), Nul(dir / "drive" / "ZIRVO.BIN"),
                             result);
    } catch (const TrappedError& error) {
        raised = error.number();
    }
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(result, c.result);

    const testing::DriveLog log = drive.Log();
    const std::optional<testing::DriveOp> write = log.Where("write", "ZIRVO.BIN").Last();
    const std::optional<testing::DriveOp> close = log.Where("flush", "ZIRVO.BIN").Last();
    ASSERT_TRUE(write && close) << log.Describe();
    const testing::DriveLog flushes = log.Between(*write, *close).Where("fsync", "ZIRVO.BIN");
    ASSERT_EQ(flushes.size(), 1u) << log.Describe();
    EXPECT_EQ(flushes[0].result, -c.error) << log.Describe();
    EXPECT_EQ(log.Count("fsync"), 1u) << log.Describe();
}

INSTANTIATE_TEST_SUITE_P(Flushes, CopyFlush, ::testing::ValuesIn(kCopyFlushCases),
                         testing::NameFromWhat());

TEST(FileIsPresent, AnswersWhetherTheFileOpensForReading) {
    ScratchDir dir;
    WriteFile(dir / "ZIRVO.EXE", "program");
    WriteFile(dir / "READONLY.EXE", "program");
    ASSERT_EQ(::chmod((dir / "READONLY.EXE").c_str(), 0444), 0);
    std::filesystem::create_directory(dir / "FOLDER.EXE");
    struct Case {
        std::string name;
        std::int16_t expected;
    };
    for (const Case& c :
         {Case{"ZIRVO.EXE", -1}, Case{"zirvo.exe", -1}, Case{"READONLY.EXE", -1},
          Case{"ABSENT.EXE", 0}, Case{"FOLDER.EXE", 0}, Case{"NO-SUCH-DIR/ZIRVO.EXE", 0}}) {
        std::int16_t result = 99;
        EXPECT_EQ(FileIsPresent(Nul(dir / c.name), result), c.expected) << c.name;
        EXPECT_EQ(result, c.expected) << c.name;
    }
    EXPECT_EQ(ReadFile(dir / "ZIRVO.EXE"), "program");
}

// A drive that fails while the probe looks -- at the attributes of the file
// it opened, or at its close -- is not ready: that is raised (57 for an I/O
// error, 71 with no medium), never answered "absent", which would let the
// run go on as if there were no ZIRVO.EXE.
TEST(FileIsPresent, ADriveFaultWhileItLooksIsRaisedNotAnswered) {
    if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse"))
        GTEST_SKIP() << "needs root and /dev/fuse to mount the fault drive";
    struct Case {
        const char* what;
        const char* op;  // the call on ZIRVO.EXE after its open that fails
        int error;
        int raised;
    };
    const Case cases[] = {
        {"the open file's attributes, an I/O error", "getattr", EIO, 57},
        {"the close, no medium", "flush", ENOMEDIUM, 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::filesystem::create_directory(dir / "backing");
        std::filesystem::create_directory(dir / "drive");
        WriteFile(dir / "backing" / "ZIRVO.EXE", "program");
        testing::FaultDrive drive(dir / "backing", dir / "drive");
        std::atomic<bool> opened = false;
        std::atomic<bool> fired = false;
        drive.DecideEachCall([&](const testing::DriveOp& call) {
            testing::CallVerdict verdict;
            if (call.Is("open", "ZIRVO.EXE")) {
                opened = true;
            } else if (opened && !fired && call.Is(c.op, "ZIRVO.EXE")) {
                fired = true;
                verdict.err = c.error;
            }
            return verdict;
        });
        std::int16_t result = 99;
        int raised = 0;
        try {
            FileIsPresent(Nul(dir / "drive" / "ZIRVO.EXE"), result);
        } catch (const TrappedError& error) {
            raised = error.number();
        }
        EXPECT_TRUE(fired);
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(result, 99) << "an abandoned probe answers nothing";
    }
}

TEST(DelayLength, IsEighteenTicksOf54925MicrosecondsPerSecond) {
    using std::chrono::microseconds;
    EXPECT_EQ(DelayLength(0), microseconds(0));
    EXPECT_EQ(DelayLength(1), microseconds(988'650));
    EXPECT_EQ(DelayLength(3), microseconds(2'965'950));
    EXPECT_EQ(DelayLength(5), microseconds(4'943'250));
    // The largest wait, about 18 hours, must not overflow.
    EXPECT_EQ(DelayLength(65535), microseconds(64'791'177'750));  // 17 h 59 min 51.18 s
}

}  // namespace
}  // namespace molvanex
