// The file services on real files: a fresh folder per test, made the current
// directory for the test's duration, with tmpfs, read-only bind and fault
// drive mounts where a test needs a full, write-protected or failing medium.
#include "services/files/file_services.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/errors/errors.hpp"
#include "support/copy.hpp"
#include "tests/harness/fault_drive.hpp"
#include "tests/harness/scratch.hpp"

namespace molvanex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

constexpr std::int32_t kMaxPosition = INT32_MAX;

// The error number `step` raises, or 0 when it raises none.
template <typename Step>
int RaisedBy(Step&& step) {
    // Only a TrappedError is caught here, so any other exception still escapes and fails the test.
    // A step that finishes normally gives 0, which is why the tables below use 0 for "nothing
    // raised".
    try {
        step();
    } catch (const TrappedError& error) {
        return error.number();
    }
    return 0;
}

// Makes `dir` the current directory and goes back on destruction.
class CwdGuard {
public:
    // The current directory is kept as an open descriptor rather than a path, so the destructor
    // can return to it by fchdir even if its path has changed. If opening "." or entering `dir`
    // fails, the constructor throws.
    explicit CwdGuard(const fs::path& dir)
        : home_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (home_ < 0 || ::chdir(dir.c_str()) != 0)
            throw std::runtime_error("cannot enter " + dir.string());
    }
    // Aborting is the only way out of a destructor that cannot return: going on would leave every
    // later test running in the wrong folder.
    ~CwdGuard() {
        if (::fchdir(home_) != 0) std::abort();
        ::close(home_);
    }
    // Copying is ruled out because two guards would close the same descriptor and return twice.
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    // Descriptor of the folder that was current before the guard entered `dir`.
    int home_;
};

// Name -> content of every entry in `dir` (folders show as "<dir>").
std::map<std::string, std::string> Contents(const fs::path& dir = ".") {
    std::map<std::string, std::string> contents;
    // The result is a std::map, so entries come out sorted by byte order whatever order
    // directory_iterator yields them in. Names starting with a dot are listed too, which is how
    // the hidden-file cases see ".HID.BIN".
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        contents[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
    }
    return contents;
}

// ASSERT_EQ in a void helper only returns from the helper, so the calling test goes on even when
// chmod fails. Mode 0444 clears every write bit.
void WriteReadOnly(const fs::path& file, std::string_view bytes) {
    WriteFile(file, bytes);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
}

// Members are built in declaration order and destroyed in reverse. The scratch folder exists
// before `cwd` enters it. `files` closes its channels while still inside the folder, and the
// folder is removed only after `cwd` has gone back.
class FileServicesTest : public ::testing::Test {
protected:
    ScratchDir dir;
    CwdGuard cwd{dir.path()};
    // Each test gets its own FileServices, so no channel carries over from one test to the next.
    FileServices files;

    // Reads `n` bytes at `position` on channel 1 from a buffer of 'x's, so a
    // byte the read did not set shows.
    std::string ReadAt(std::int32_t position, std::size_t n) {
        // Positions are 1-based: position 1 is the first byte, as PositionOf reports right after
        // an open. The read leaves the position wherever ReadField moved it.
        files.SeekTo(1, position);
        std::string buffer(n, 'x');
        files.ReadField(1, buffer);
        return buffer;
    }
};

// ----------------------------------------------------------------- OpenBinary

TEST_F(FileServicesTest, OpenOfAnAbsentNameCreatesAnEmptyFileWithTheUpperCaseName) {
    // With umask 027 a file made with mode 0666 ends up 0640. The old mask is restored at once so
    // later tests are not affected.
    const mode_t old_umask = ::umask(027);
    // The name is given in lower case, and the check below expects the file that appears to carry
    // the upper-case spelling.
    files.OpenBinary("zirvo.bin", 1);
    ::umask(old_umask);

    EXPECT_EQ(Contents(), (std::map<std::string, std::string>{{"ZIRVO.BIN", ""}}));
    struct stat st {};
    ASSERT_EQ(::stat("ZIRVO.BIN", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask
    EXPECT_EQ(files.FileLength(1), 0);
    EXPECT_EQ(files.AccessOf(1), Access::ReadWrite);
    // A freshly opened channel stands on byte 1, not 0.
    EXPECT_EQ(files.PositionOf(1), 1);
}

TEST_F(FileServicesTest, OpenFindsTheFileInAnyLetterCaseAndAnExactMatchWins) {
    struct Case {
        std::vector<std::string> present;
        std::string open;
        std::string read;  // the content of the file the channel got
    };
    // In the last case neither file matches "ZIRVO20.BIN" exactly. "Zirvo20.bin" wins because 'Z'
    // (0x5A) sorts before 'z' (0x7A).
    const Case cases[] = {
        {{"ZIRVO20.BIN"}, "zirvo20.bin", "ZIRVO20.BIN"},
        {{"zirvo20.bin"}, "ZIRVO20.BIN", "zirvo20.bin"},
        {{"ZIRVO20.BIN", "zirvo20.bin"}, "zirvo20.bin", "zirvo20.bin"},
        {{"ZIRVO20.BIN", "zirvo20.bin"}, "ZIRVO20.BIN", "ZIRVO20.BIN"},
        {{"Zirvo20.bin", "zirvo20.bin"}, "ZIRVO20.BIN", "Zirvo20.bin"},  // first in byte order
    };
    for (const Case& c : cases) {
        // A new folder for each case, entered on top of the fixture's. `enter` is destroyed before
        // `folder`, so the folder is left before it is removed.
        ScratchDir folder;
        CwdGuard enter(folder.path());
        std::map<std::string, std::string> before;
        for (const std::string& name : c.present) {
            // Each file holds its own name, so the bytes read show which file the lookup picked.
            WriteFile(name, name);
            before[name] = name;
        }
        files.OpenBinary(c.open, 1);
        // Every candidate name is 11 bytes long, so reading 11 bytes from position 1 returns
        // exactly the name of the file that was chosen.
        EXPECT_EQ(ReadAt(1, 11), c.read) << c.open;
        files.CloseChannel(1);
        // The listing must match what was written: a case-insensitive open may neither create an
        // upper-case twin nor alter a file it only found.
        EXPECT_EQ(Contents(), before) << c.open << ": nothing created, nothing changed";
    }
}

TEST_F(FileServicesTest, AReadOnlyFileOpensReadOnlyEvenForRootAndRefusesWrites) {
    WriteReadOnly("TEMPLATE.BIN", "abcdef");
    // The test expects ReadOnly even when it runs as root, who could open a mode-0444 file for
    // writing anyway. So the access comes from the file's mode bits, not from whether a write open
    // happens to succeed.
    files.OpenBinary("template.bin", 1);
    EXPECT_EQ(files.AccessOf(1), Access::ReadOnly);
    EXPECT_EQ(files.FileLength(1), 6);
    EXPECT_EQ(ReadAt(2, 3), "bcd");

    files.SeekTo(1, 1);
    // A refused write keeps the channel open, leaves its position on 1, and does not touch the
    // file.
    EXPECT_EQ(RaisedBy([&] { files.WriteField(1, "XY"); }), 75);
    EXPECT_TRUE(files.IsOpen(1));
    EXPECT_EQ(files.PositionOf(1), 1);
    EXPECT_EQ(ReadFile("TEMPLATE.BIN"), "abcdef");
}

// Only a regular file opens. A symbolic link is never followed, whatever it
// leads to (a file, nothing, a FIFO, a device), and a folder, a FIFO or a
// device is refused without waiting on it: 75, as an open refused in every
// mode, with nothing read, written or made where a link led.
TEST_F(FileServicesTest, OnlyARegularFileOpensNoLinkIsFollowedAndNothingWaits) {
    WriteFile("TARGET.BIN", "target");
    // A FIFO opened for reading would block until a writer appeared. If the services waited on
    // one, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo("FIFO", 0644), 0);
    fs::create_directory("FOLDER");
    struct Case {
        const char* what;
        std::function<void()> arrange;  // makes ENTRY.BIN
    };
    const Case cases[] = {
        {"a link to a file", [] { ASSERT_EQ(::symlink("TARGET.BIN", "ENTRY.BIN"), 0); }},
        {"a link to nothing", [] { ASSERT_EQ(::symlink("MISSING.BIN", "ENTRY.BIN"), 0); }},
        {"a link to a FIFO", [] { ASSERT_EQ(::symlink("FIFO", "ENTRY.BIN"), 0); }},
        {"a link to a device", [] { ASSERT_EQ(::symlink("/dev/zero", "ENTRY.BIN"), 0); }},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo("ENTRY.BIN", 0644), 0); }},
        {"a folder", [] { fs::create_directory("ENTRY.BIN"); }},
    };
    // Only one ENTRY.BIN exists at a time. fs::remove deletes the link itself, not its target, and
    // removes the empty folder in the folder case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // The lower-case name goes through the same case-insensitive lookup as any other open, so
        // it reaches ENTRY.BIN.
        EXPECT_EQ(RaisedBy([&] { files.OpenBinary("entry.bin", 1); }), 75);
        EXPECT_FALSE(files.IsOpen(1));
        fs::remove("ENTRY.BIN");
    }
    EXPECT_EQ(ReadFile("TARGET.BIN"), "target");
    // Had the dangling link been followed with create, MISSING.BIN would now exist. The unchanged
    // TARGET.BIN shows the first link was never written through.
    EXPECT_FALSE(fs::exists("MISSING.BIN"));
}

// What a channel reports of its file is the file as it was when it opened:
// the same identity for every name of it, another for another file.
TEST_F(FileServicesTest, AChannelKnowsTheIdentityOfTheFileItOpened) {
    WriteFile("ONE.BIN", "one");
    WriteFile("TWO.BIN", "two!");
    // The hard link gives the same file a second name. That is why `links` is 2 below and why
    // channel 2 reports the same identity as channel 1.
    ASSERT_EQ(::link("ONE.BIN", "SAME.BIN"), 0);
    files.OpenBinary("ONE.BIN", 1);
    files.OpenBinary("same.bin", 2);
    files.OpenBinary("TWO.BIN", 3);
    const FileIdentity one = *files.IdentityOf(1);
    EXPECT_TRUE(one.regular);
    EXPECT_EQ(one.size, 3);
    EXPECT_EQ(one.links, 2u);
    EXPECT_TRUE(files.IdentityOf(2)->SameFileAs(one));
    EXPECT_FALSE(files.IdentityOf(3)->SameFileAs(one));
    // IsOnlyNameOf is false when it is checked against its own identity, because the file has two
    // names.
    EXPECT_FALSE(one.IsOnlyNameOf(one)) << "two names";
    // Written since it opened: the same file, but not unchanged.
    files.SeekTo(2, 4);
    files.WriteField(2, "X");
    files.CloseAll();
    EXPECT_TRUE(IdentityOfName("ONE.BIN")->SameFileAs(one));
    // IdentityOfName looks at the name afresh. It is still the same file, but it is no longer
    // unchanged since `one` was taken.
    EXPECT_FALSE(IdentityOfName("ONE.BIN")->UnchangedSince(one));
    EXPECT_FALSE(files.IdentityOf(1).has_value());
}

TEST_F(FileServicesTest, BadNamesAndChannelsAreRefusedBeforeAnythingIsTouched) {
    WriteFile("PLAIN", "plain");
    struct Case {
        std::string name;
        int channel;
        int number;
    };
    // The first four rows give 52 for an empty name and for channels outside 1..kMaxChannel. The
    // wildcard, embedded-NUL, over-long, trailing-slash and ".." rows give 64. A missing or
    // non-folder directory part gives 76.
    const Case cases[] = {
        {"", 1, 52},
        {"X.BIN", 0, 52},
        {"X.BIN", -1, 52},
        {"X.BIN", FileServices::kMaxChannel + 1, 52},
        {"*.BIN", 1, 64},
        {"X?.BIN", 1, 64},
        {"DIR*/X.BIN", 1, 64},
        {std::string("X.BIN\0Y", 7), 1, 64},
        {std::string(PATH_MAX, 'A'), 1, 64},
        {std::string(NAME_MAX + 1, 'A'), 1, 64},
        {"SUB/", 1, 64},
        {"..", 1, 64},
        {"NODIR/X.BIN", 1, 76},  // the directory does not exist
        {"PLAIN/X.BIN", 1, 76},  // a file where a directory should be
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedBy([&] { files.OpenBinary(c.name, c.channel); }), c.number)
            << c.name.substr(0, 20);
        // IsOpen accepts even out-of-range channels such as 0 and -1 and simply answers false,
        // without raising.
        EXPECT_FALSE(files.IsOpen(c.channel));
    }
    // Only PLAIN remains, so no refused name created anything, not even a partial file or
    // directory.
    EXPECT_EQ(Contents(), (std::map<std::string, std::string>{{"PLAIN", "plain"}}));

    // A directory is no file to open, read-only or otherwise.
    ASSERT_EQ(::mkdir("FOLDER", 0755), 0);
    EXPECT_EQ(RaisedBy([&] { files.OpenBinary("folder", 1); }), 75);
    EXPECT_FALSE(files.IsOpen(1));
}

TEST_F(FileServicesTest, AnOpenChannelIsNotReopenedButItsFileMayBeOpenedOnAnother) {
    WriteFile("A.BIN", "aaaa");
    files.OpenBinary("A.BIN", 1);
    files.SeekTo(1, 3);
    // A channel already in use refuses a second open with 55. The refusal comes before any lookup
    // or create, since B.BIN is never made, and the channel keeps its position of 3.
    EXPECT_EQ(RaisedBy([&] { files.OpenBinary("B.BIN", 1); }), 55);
    EXPECT_FALSE(fs::exists("B.BIN"));
    EXPECT_EQ(files.PositionOf(1), 3);
    EXPECT_EQ(ReadAt(1, 4), "aaaa");

    // The same file opens on a second channel, and that channel starts with its own position of 1.
    files.OpenBinary("a.bin", FileServices::kMaxChannel);
    EXPECT_EQ(files.PositionOf(FileServices::kMaxChannel), 1);
}

TEST_F(FileServicesTest, NoFreeDescriptorIsAnAccessError) {
    WriteFile("A.BIN", "a");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // Lowering only the soft limit needs no privilege. It keeps the loop below short: about 64
    // descriptors instead of the process's full allowance.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> hogs;
    // dup copies /dev/null until the soft limit is reached, so no descriptor is left for the open.
    // If /dev/null cannot be opened, the loop does not run at all.
    for (int fd; null >= 0 && (fd = ::dup(null)) >= 0;) hogs.push_back(fd);
    const int number = RaisedBy([&] { files.OpenBinary("A.BIN", 1); });
    // The held descriptors are closed and the limit restored before any expectation is checked, so
    // the test framework and later tests again have descriptors free.
    for (int fd : hogs) ::close(fd);
    if (null >= 0) ::close(null);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(number, 75);
    EXPECT_FALSE(files.IsOpen(1));
}

TEST_F(FileServicesTest, DescriptorsAreCloseOnExecAndTheDestructorReleasesThem) {
    WriteFile("A.BIN", "a");
    // The helper finds descriptors by where their /proc/self/fd links point. The error_code form
    // is used because an entry can vanish or fail to resolve while it is being listed, for example
    // the iterator's own descriptor; such an entry yields an empty path, which matches nothing.
    const auto descriptors_on = [](const fs::path& file) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec) == file)
                found.push_back(entry.path().filename().string());
        }
        return found;
    };
    // /proc links hold absolute, resolved paths, so the comparison needs the canonical path of
    // A.BIN, not its relative name.
    const fs::path file = fs::canonical("A.BIN");
    {
        FileServices local;
        local.OpenBinary("A.BIN", 1);
        local.OpenBinary("A.BIN", 2);
        const std::vector<std::string> open = descriptors_on(file);
        ASSERT_EQ(open.size(), 2u);
        for (const std::string& fd : open) {
            // In fdinfo, "flags:" is followed by the open flags in octal. Lines before it are
            // skipped one key at a time, and the value is parsed with std::oct.
            std::ifstream info("/proc/self/fdinfo/" + fd);
            std::string key;
            unsigned flags = 0;
            while (info >> key && key != "flags:") info.ignore(256, '\n');
            info >> std::oct >> flags;
            EXPECT_NE(flags & O_CLOEXEC, 0u) << "fd " << fd;
        }
    }
    // `local` was destroyed at the closing brace. Both descriptors opened on A.BIN must have been
    // released by then.
    EXPECT_TRUE(descriptors_on(file).empty());
}

// ----------------------------------------------------------- channel access

TEST_F(FileServicesTest, ChannelOperationsNeedAnOpenChannel) {
    std::string buffer = "abc";
    // Channels 1 and 7 are in range but not open. The other three values are out of range
    // altogether, and both kinds give 52.
    for (int channel : {1, 7, 0, -3, FileServices::kMaxChannel + 1}) {
        EXPECT_EQ(RaisedBy([&] { files.FileLength(channel); }), 52) << channel;
        EXPECT_EQ(RaisedBy([&] { files.SeekTo(channel, 1); }), 52) << channel;
        EXPECT_EQ(RaisedBy([&] { files.ReadField(channel, buffer); }), 52) << channel;
        EXPECT_EQ(RaisedBy([&] { files.WriteField(channel, buffer); }), 52) << channel;
        // Closing a channel that is not open, or that is out of range, is not an error: it raises
        // nothing.
        EXPECT_EQ(RaisedBy([&] { files.CloseChannel(channel); }), 0) << channel;
    }
    EXPECT_EQ(buffer, "abc");
    EXPECT_EQ(RaisedBy([&] { files.CloseAll(); }), 0);
}

TEST_F(FileServicesTest, ReadFieldMovesTheBufferLengthAndFillsPastTheEndWithNul) {
    WriteFile("DATA.BIN", "0123456789");
    files.OpenBinary("DATA.BIN", 1);
    struct Case {
        std::int32_t position;
        std::size_t size;
        std::string bytes;
        std::int32_t after;
    };
    // After a read, the position has moved by the bytes the file actually gave, not by the
    // buffer's length. Reading at 8 finds '7', '8' and '9' in positions 8 to 10, so the position
    // becomes 11, and the rest of the buffer is filled with NULs.
    const Case cases[] = {
        {1, 4, "0123", 5},
        {7, 4, "6789", 11},
        {8, 8, std::string("789\0\0\0\0\0", 8), 11},  // 3 bytes before the end
        {11, 4, std::string(4, '\0'), 11},            // at the end
        {40, 3, std::string(3, '\0'), 40},            // past the end
        {5, 0, "", 5},                                // empty buffer: nothing moves
    };
    for (const Case& c : cases) {
        // ReadAt pre-fills the buffer with 'x', so a NUL in the result was written by the read and
        // not left over.
        EXPECT_EQ(ReadAt(c.position, c.size), c.bytes) << c.position << "+" << c.size;
        EXPECT_EQ(files.PositionOf(1), c.after) << c.position << "+" << c.size;
    }
    // Consecutive reads continue where the last one ended.
    files.SeekTo(1, 3);
    // From position 3, the first read takes "23" and moves to 5, and the second takes "45" from
    // there.
    std::string first(2, 'x'), second(2, 'x');
    files.ReadField(1, first);
    files.ReadField(1, second);
    EXPECT_EQ(first + second, "2345");
}

TEST_F(FileServicesTest, WriteFieldAdvancesThePositionAndExtendsOnlyAtTheEnd) {
    struct Case {
        std::int32_t position;
        std::string field;
        std::string content;  // the whole file afterwards
    };
    // Writing at 8 overwrites bytes 8 to 10 and adds two more, so the length goes from 10 to 12.
    // Writing at 3 stays inside the file, so the length stays 10. The position always ends at
    // start plus field length.
    const Case cases[] = {
        {3, "abcde", "01abcde789"},    // inside: the length is kept
        {8, "abcde", "0123456abcde"},  // across the end: extended
        {11, "XY", "0123456789XY"},    // at the end
        {1, "", "0123456789"},         // empty: nothing moves
    };
    for (const Case& c : cases) {
        // The file is rewritten and reopened for each case, and closed before it is read, so each
        // row starts from the same ten bytes and checks what actually reached the file.
        WriteFile("DATA.BIN", "0123456789");
        files.OpenBinary("DATA.BIN", 1);
        files.SeekTo(1, c.position);
        files.WriteField(1, c.field);
        EXPECT_EQ(files.PositionOf(1), c.position + static_cast<std::int32_t>(c.field.size()))
            << c.position;
        EXPECT_EQ(files.FileLength(1), static_cast<std::int32_t>(c.content.size())) << c.position;
        files.CloseChannel(1);
        EXPECT_EQ(ReadFile("DATA.BIN"), c.content) << c.position;
    }

    // Past the end: the gap is left to the file system, the field lands in place.
    WriteFile("DATA.BIN", "0123456789");
    files.OpenBinary("DATA.BIN", 1);
    // Ten bytes, a five-byte gap over positions 11 to 15, then 'Z' at 16, for a length of 16. What
    // the gap holds is not checked.
    files.SeekTo(1, 16);
    files.WriteField(1, "Z");
    EXPECT_EQ(files.FileLength(1), 16);
    EXPECT_EQ(ReadAt(16, 1), "Z");
}

TEST_F(FileServicesTest, SeekToTakesOnlyPositivePositionsAndFileLengthKeepsThePosition) {
    WriteFile("DATA.BIN", "0123456789");
    files.OpenBinary("DATA.BIN", 1);
    files.SeekTo(1, 4);
    // Zero and negative positions raise 63 and leave the channel on 4.
    for (std::int32_t bad : {0, -1, INT32_MIN}) {
        EXPECT_EQ(RaisedBy([&] { files.SeekTo(1, bad); }), 63) << bad;
        EXPECT_EQ(files.PositionOf(1), 4);
    }
    EXPECT_EQ(files.FileLength(1), 10);
    EXPECT_EQ(files.PositionOf(1), 4);
    // FileLength did not move the channel: it is still on 4, whose byte is '3'.
    std::string buffer(1, 'x');
    files.ReadField(1, buffer);
    EXPECT_EQ(buffer, "3");
    files.SeekTo(1, kMaxPosition);
    EXPECT_EQ(files.PositionOf(1), kMaxPosition);
}

TEST_F(FileServicesTest, NoTransferMayTakeThePositionPastTheLargest32BitOne) {
    // A sparse file just past 2 GiB: its length does not fit either.
    WriteFile("HUGE.BIN", "");
    // Truncating to kMaxPosition + 1 bytes (2^31) makes a file whose last byte sits beyond the
    // largest position, without writing 2 GiB of data.
    ASSERT_EQ(::truncate("HUGE.BIN", std::int64_t{kMaxPosition} + 1), 0);
    files.OpenBinary("HUGE.BIN", 1);
    EXPECT_EQ(RaisedBy([&] { files.FileLength(1); }), 63);

    files.SeekTo(1, kMaxPosition);
    std::string buffer = "kept";
    // A 4-byte read from kMaxPosition would end past the limit. It is refused as a whole with 63
    // and the buffer is kept, although the file has bytes there. A 2-byte write is refused the
    // same way.
    EXPECT_EQ(RaisedBy([&] { files.ReadField(1, buffer); }), 63);
    EXPECT_EQ(buffer, "kept");
    EXPECT_EQ(RaisedBy([&] { files.WriteField(1, "ab"); }), 63);
    EXPECT_EQ(files.PositionOf(1), kMaxPosition);
    struct stat st {};
    ASSERT_EQ(::stat("HUGE.BIN", &st), 0);
    EXPECT_EQ(st.st_size, std::int64_t{kMaxPosition} + 1);

    // One byte up to the limit is fine.
    files.SeekTo(1, kMaxPosition - 1);
    // From kMaxPosition - 1, a 1-byte read ends exactly on kMaxPosition, which is allowed.
    buffer = "x";
    files.ReadField(1, buffer);
    EXPECT_EQ(files.PositionOf(1), kMaxPosition);
}

TEST_F(FileServicesTest, AFullDiskClosesTheChannelAndRaises61) {
    // A 64 KiB tmpfs mounted inside the scratch folder. It is unmounted when `small` is destroyed
    // at the end of the test.
    testing::TmpfsMount small(dir / "small", std::uint64_t{64} * 1024);
    files.OpenBinary("small/big.bin", 1);
    // A 256 KiB field cannot fit in 64 KiB. Unlike a refused write on a read-only file, this
    // failure also closes the channel.
    EXPECT_EQ(RaisedBy([&] { files.WriteField(1, std::string(std::size_t{256} * 1024, 'z')); }),
              61);
    EXPECT_FALSE(files.IsOpen(1));
    // After that, the channel behaves like any channel that is not open.
    EXPECT_EQ(RaisedBy([&] { files.FileLength(1); }), 52);
}

TEST_F(FileServicesTest, NoRoomForANewDirectoryEntryIsTooManyFiles) {
    testing::TmpfsMount small(dir / "small", std::uint64_t{64} * 1024);
    // Only the root folder's own inode: no file can be created.
    ASSERT_EQ(::mount("tmpfs", "small", "tmpfs", MS_REMOUNT, "nr_inodes=1"), 0);
    // With the single inode already used by the mount's root folder, creating NEW.BIN fails, and
    // the services report 67 with nothing opened.
    EXPECT_EQ(RaisedBy([&] { files.OpenBinary("small/NEW.BIN", 1); }), 67);
    EXPECT_FALSE(files.IsOpen(1));
}

TEST_F(FileServicesTest, FlushDisksClosesEveryChannelAndKeepsWhatWasWritten) {
    files.OpenBinary("ONE.BIN", 1);
    // Channel 200 is accepted, so kMaxChannel is at least 200. Both writes land at position 1 of
    // the new, empty files.
    files.OpenBinary("TWO.BIN", 200);
    files.WriteField(1, "first");
    files.WriteField(200, "second");
    files.FlushDisks();
    EXPECT_FALSE(files.IsOpen(1));
    EXPECT_FALSE(files.IsOpen(200));
    EXPECT_EQ(Contents(),
              (std::map<std::string, std::string>{{"ONE.BIN", "first"}, {"TWO.BIN", "second"}}));
}

// ------------------------------------------------------------- DeleteFile

TEST_F(FileServicesTest, DeleteFileRemovesOnlyNormalWritableFilesThatMatch) {
    struct Case {
        std::string name;
        int number;
        std::vector<std::string> remaining;
    };
    // Present before each case: A.BIN, b.bin, C.TXT, .HID.BIN (hidden),
    // RO.BIN (read-only), SUB.BIN (a folder), and both x.dat and X.DAT.
    const Case cases[] = {
        {"A.BIN", 0, {".HID.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"c.txt", 0, {".HID.BIN", "A.BIN", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"x.dat", 0, {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin"}},
        {"NONE.BIN",
         53,
         {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"NODIR/A.BIN",
         53,
         {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {".hid.bin",
         53,
         {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"SUB.BIN",
         53,
         {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"RO.BIN",
         75,
         {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"*.DAT", 0, {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "b.bin"}},
        {"?.*", 0, {".HID.BIN", "RO.BIN", "SUB.BIN"}},
        {"*.EXE",
         53,
         {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"NODIR/*",
         53,
         {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"*/A.BIN",
         64,
         {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        {"", 52, {".HID.BIN", "A.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
        // In byte order: A.BIN goes, then the read-only file stops the run.
        {"*.BIN", 75, {".HID.BIN", "C.TXT", "RO.BIN", "SUB.BIN", "X.DAT", "b.bin", "x.dat"}},
    };
    // Every case starts in a fresh folder holding the same eight entries. That way a deletion in
    // one row cannot affect the next.
    for (const Case& c : cases) {
        ScratchDir folder;
        CwdGuard enter(folder.path());
        for (const char* name : {"A.BIN", "b.bin", "C.TXT", ".HID.BIN", "x.dat", "X.DAT"})
            WriteFile(name, name);
        WriteReadOnly("RO.BIN", "RO.BIN");
        ASSERT_EQ(::mkdir("SUB.BIN", 0755), 0);

        // Traced for "*.BIN": the matching regular files in byte order are A.BIN, RO.BIN, b.bin.
        // The hidden file and the folder are passed over. A.BIN is deleted, RO.BIN raises 75, and
        // b.bin is never reached.
        EXPECT_EQ(RaisedBy([&] { files.DeleteFile(c.name); }), c.number) << c.name;
        std::vector<std::string> remaining;
        for (const auto& [name, content] : Contents()) {
            remaining.push_back(name);
            if (content != "<dir>") {
                EXPECT_EQ(content, name) << c.name << ": " << name << " changed";
            }
        }
        // `remaining` is built from the sorted Contents, so each expected list is in byte order.
        // Dot names come first, then upper case, then lower case.
        EXPECT_EQ(remaining, c.remaining) << c.name;
    }
}

TEST_F(FileServicesTest, DeleteFileRefusesAFileOpenOnAChannelWhateverItsSpelling) {
    WriteFile("ZIRVO.BIN", "z");
    WriteFile("OTHER.BIN", "o");
    files.OpenBinary("zirvo.bin", 1);
    // The hard link gives the open file a second name. Deleting it as "alias.bin" is refused
    // because the file is open, not because of how it is spelled.
    ASSERT_EQ(::link("ZIRVO.BIN", "ALIAS.BIN"), 0);  // the same file under another name
    for (const char* name : {"ZIRVO.BIN", "Zirvo.Bin", "alias.bin", "Z*"})
        EXPECT_EQ(RaisedBy([&] { files.DeleteFile(name); }), 55) << name;
    EXPECT_TRUE(fs::exists("ZIRVO.BIN"));

    files.CloseChannel(1);
    // Once the channel is closed, ZIRVO.BIN goes. The file's data stays reachable as ALIAS.BIN,
    // which still holds "z".
    files.DeleteFile("zirvo.bin");
    EXPECT_EQ(Contents(),
              (std::map<std::string, std::string>{{"ALIAS.BIN", "z"}, {"OTHER.BIN", "o"}}));
}

// ------------------------------------------------------------- RenameFile

TEST_F(FileServicesTest, RenameFileNeverReplacesAndMapsItsRefusals) {
    using Listing = std::map<std::string, std::string>;
    struct Case {
        std::string old_name, new_name;
        int number;
        Listing after;
    };
    // Present before each case: ZIRVO.BIN ("image"), zirvo.exe ("old exe").
    const Case cases[] = {
        {"zirvo.bin", "ZIRVO.COM", 0, {{"ZIRVO.COM", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.BIN", "sub/Moved.Bin", 0, {{"sub", "<dir>"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.BIN", "zirvo.exe", 58, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.BIN", "ZIRVO.EXE", 58, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.BIN", "zirvo.bin", 58, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.TMP", "ZIRVO.NEW", 53, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.TMP", "ZIRVO.EXE", 53, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"NODIR/ZIRVO.BIN", "ZIRVO.NEW", 76, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.BIN", "NODIR/ZIRVO.NEW", 76, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.BIN", "ZIRVO.BIN/X", 76, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.BIN", "Z*.NEW", 64, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"Z?RVO.BIN", "ZIRVO.NEW", 64, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
        {"ZIRVO.BIN", "", 52, {{"ZIRVO.BIN", "image"}, {"zirvo.exe", "old exe"}}},
    };
    // Each row starts from ZIRVO.BIN and zirvo.exe in a fresh folder. The table shows that an
    // existing new name in any letter case, even the old file's own name, gives 58, and that a
    // missing old name gives 53 even when the new name is taken.
    for (const Case& c : cases) {
        ScratchDir folder;
        CwdGuard enter(folder.path());
        WriteFile("ZIRVO.BIN", "image");
        WriteFile("zirvo.exe", "old exe");
        // "sub" is made only for the row that moves into it, so the other rows' listings do not
        // contain it.
        const bool into_sub = c.new_name.starts_with("sub/");
        if (into_sub) {
            ASSERT_EQ(::mkdir("sub", 0755), 0);
        }

        // A successful rename keeps the new name's spelling exactly as given: "ZIRVO.COM" and
        // "Moved.Bin".
        EXPECT_EQ(RaisedBy([&] { files.RenameFile(c.old_name, c.new_name); }), c.number)
            << c.old_name << " -> " << c.new_name;
        EXPECT_EQ(Contents(), c.after) << c.old_name << " -> " << c.new_name;
        if (into_sub) {
            EXPECT_EQ(Contents("sub"), (Listing{{"Moved.Bin", "image"}}));
        }
    }
}

TEST_F(FileServicesTest, RenameFileRefusesANameOpenOnAChannel) {
    WriteFile("ZIRVO.BIN", "image");
    WriteFile("ZIRVO.EXE", "exe");
    for (const char* open : {"zirvo.bin", "zirvo.exe"}) {
        files.OpenBinary(open, 1);
        // 55 comes back whether the channel holds the old name or the new one.
        EXPECT_EQ(RaisedBy([&] { files.RenameFile("ZIRVO.BIN", "ZIRVO.EXE"); }), 55) << open;
        files.CloseChannel(1);
    }
    EXPECT_EQ(Contents(),
              (std::map<std::string, std::string>{{"ZIRVO.BIN", "image"}, {"ZIRVO.EXE", "exe"}}));
}

TEST_F(FileServicesTest, RenameFileAcrossFileSystemsIsRefused) {
    WriteFile("ZIRVO.BIN", "image");
    testing::TmpfsMount other(dir / "other", std::uint64_t{64} * 1024);
    // A different tmpfs mount is another file system. The rename is refused with 74, nothing is
    // copied over, and the source stays in place.
    EXPECT_EQ(RaisedBy([&] { files.RenameFile("ZIRVO.BIN", "other/ZIRVO.EXE"); }), 74);
    EXPECT_EQ(ReadFile("ZIRVO.BIN"), "image");
    EXPECT_TRUE(fs::is_empty("other"));
}

// ------------------------------------------------------ protected media

TEST_F(FileServicesTest, AWriteProtectedMediumOpensReadOnlyAndRefusesChangesWith70) {
    ASSERT_EQ(::mkdir("src", 0755), 0);
    WriteFile("src/TEMPLATE.BIN", "template");
    // A read-only bind mount of "src" at "ro": the same files, but nothing under "ro" can be
    // changed.
    testing::ReadOnlyBindMount medium(dir / "src", dir / "ro");

    files.OpenBinary("ro/template.bin", 1);
    EXPECT_EQ(files.AccessOf(1), Access::ReadOnly);
    EXPECT_EQ(ReadAt(1, 8), "template");
    // Read-only for the medium's sake: a write meets the protection, 70.
    EXPECT_EQ(RaisedBy([&] { files.WriteField(1, "T"); }), 70);
    // A write on a write-protected medium raises 70, unlike 75 for a read-only file. The channel
    // is closed here so the create case below can use channel 1.
    files.CloseChannel(1);

    struct Case {
        const char* what;
        std::function<void()> step;
    };
    const Case cases[] = {
        {"create", [&] { files.OpenBinary("ro/NEW.BIN", 1); }},
        {"delete", [&] { files.DeleteFile("ro/TEMPLATE.BIN"); }},
        {"rename", [&] { files.RenameFile("ro/TEMPLATE.BIN", "ro/ZIRVO.EXE"); }},
    };
    // Create, delete and rename each meet the protection and raise 70. The listing of "src" then
    // proves nothing changed through "ro".
    for (const Case& c : cases) EXPECT_EQ(RaisedBy(c.step), 70) << c.what;
    EXPECT_FALSE(files.IsOpen(1));
    EXPECT_EQ(Contents("src"), (std::map<std::string, std::string>{{"TEMPLATE.BIN", "template"}}));
}

// ------------------------------------------------------- error context

// Every error the file services raise says what it was about: the file as
// the caller named it, the operation, and the host's error behind the number
// when there is one -- for a line such as "ro/NEW.BIN: cannot create:
// Read-only file system". Real failures, on real files and a read-only bind
// mount.
TEST_F(FileServicesTest, AnErrorNamesItsFileItsOperationAndTheHostError) {
    ASSERT_EQ(::mkdir("FOLDER", 0755), 0);
    ASSERT_EQ(::mkdir("src", 0755), 0);
    WriteFile("src/TEMPLATE.BIN", "template");
    testing::ReadOnlyBindMount medium(dir / "src", dir / "ro");

    struct Case {
        const char* what;
        std::function<void()> step;
        int number;
        ErrorContext context;
    };
    // The operation text for a rename includes the new name. system_error is 0 where no host call
    // failed: a delete whose lookup found nothing, or a seek on a channel with no file, whose file
    // is therefore "".
    const Case cases[] = {
        {"a folder opened as a file",
         [&] { files.OpenBinary("FOLDER", 1); },
         75,
         {"FOLDER", "cannot open", EISDIR}},
        {"a missing file renamed",
         [&] { files.RenameFile("MISSING.BIN", "ZIRVO.EXE"); },
         53,
         {"MISSING.BIN", "cannot rename to ZIRVO.EXE", ENOENT}},
        {"a missing file deleted",
         [&] { files.DeleteFile("MISSING.BIN"); },
         53,
         {"MISSING.BIN", "cannot delete", 0}},
        {"a seek on a channel not open", [&] { ReadAt(1, 4); }, 52, {"", "cannot seek", 0}},
        {"a file created on a read-only medium",
         [&] { files.OpenBinary("ro/NEW.BIN", 1); },
         70,
         {"ro/NEW.BIN", "cannot create", EROFS}},
        {"a write on a read-only medium",
         [&] {
             // Channel 2 is left open if the write raises. It is freed by the CloseAll after the
             // case.
             files.OpenBinary("ro/template.bin", 2);
             files.WriteField(2, "T");
         },
         70,
         {"ro/template.bin", "cannot write", EROFS}},
        {"a delete on a read-only medium",
         [&] { files.DeleteFile("ro/TEMPLATE.BIN"); },
         70,
         {"ro/TEMPLATE.BIN", "cannot delete", EROFS}},
        {"a rename on a read-only medium",
         [&] { files.RenameFile("ro/TEMPLATE.BIN", "ro/ZIRVO.EXE"); },
         70,
         {"ro/TEMPLATE.BIN", "cannot rename to ro/ZIRVO.EXE", EROFS}},
        {"a copy onto a read-only medium",
         [&] {
             std::int16_t result = 0;
             // CopyFileKeepingStamp takes NUL-terminated names and an int16 result. The context
             // names the target without its terminator.
             CopyFileKeepingStamp(std::string("src/TEMPLATE.BIN") + '\0',
                                  std::string("ro/ZIRVO.BIN") + '\0', result);
         },
         70,
         {"ro/ZIRVO.BIN", "cannot create", EROFS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.step();
            ADD_FAILURE() << "nothing raised";
        } catch (const TrappedError& error) {
            EXPECT_EQ(error.number(), c.number);
            EXPECT_EQ(error.context().file, c.context.file);
            EXPECT_EQ(error.context().operation, c.context.operation);
            EXPECT_EQ(error.context().system_error, c.context.system_error)
                << std::strerror(error.context().system_error);
        }
        // Every case ends with no channel open, so a channel left over from one step cannot turn
        // the next case's open into 55.
        files.CloseAll();
    }
}

TEST(ErrorContextLine, JoinsWhatThereIsWithTheHostErrorAsText) {
    // Line joins file, operation and the host error's text with ": ". "Permission denied" is the C
    // library's text for EACCES.
    EXPECT_EQ((ErrorContext{"ZIRVO.BIN", "cannot create", EACCES}).Line(),
              "ZIRVO.BIN: cannot create: Permission denied");
    EXPECT_EQ((ErrorContext{"MISSING.BIN", "cannot delete", 0}).Line(),
              "MISSING.BIN: cannot delete");
    // An empty file and a zero system_error drop out of the line, leaving just the operation.
    EXPECT_EQ((ErrorContext{"", "cannot read", 0}).Line(), "cannot read");
    EXPECT_TRUE(ErrorContext{}.empty());
    EXPECT_EQ(ErrorContext{}.Line(), "");
}

// ------------------------------------------------- hardware conditions

class FileServicesOnFaultDrive : public FileServicesTest {
protected:
    // "backing" holds the real files, and "drive" is where FaultDrive presents them with injected
    // faults. A fatal failure here skips the test body.
    void SetUp() override {
        ASSERT_EQ(::mkdir("backing", 0755), 0);
        ASSERT_EQ(::mkdir("drive", 0755), 0);
        WriteFile("backing/ZIRVO.BIN", "0123456789");
        drive = std::make_unique<testing::FaultDrive>(dir / "backing", dir / "drive");
    }
    void TearDown() override {
        // Channels are closed before the drive goes away, so no descriptor still holds a file on
        // it. `files` itself is destroyed only after this point.
        files.CloseAll();
        drive.reset();
    }
    std::unique_ptr<testing::FaultDrive> drive;
};

TEST_F(FileServicesOnFaultDrive, AnOpenDoorRaises71AndTheRetryWorks) {
    // With the door open, open, delete and rename each raise 71, and nothing is opened.
    drive->SetDoorOpen(true);
    EXPECT_EQ(RaisedBy([&] { files.OpenBinary("drive/zirvo.bin", 1); }), 71);
    EXPECT_FALSE(files.IsOpen(1));
    EXPECT_EQ(RaisedBy([&] { files.DeleteFile("drive/*.BIN"); }), 71);
    EXPECT_EQ(RaisedBy([&] { files.RenameFile("drive/ZIRVO.BIN", "drive/ZIRVO.EXE"); }), 71);
    drive->SetDoorOpen(false);

    files.OpenBinary("drive/zirvo.bin", 1);
    files.SeekTo(1, 3);
    drive->SetDoorOpen(true);
    std::string buffer = "kept";
    // With the door open, read and write raise 71 on a channel already open. The buffer and
    // position stay as they were, so the retry after closing the door reads "2345" from position
    // 3.
    EXPECT_EQ(RaisedBy([&] { files.ReadField(1, buffer); }), 71);
    EXPECT_EQ(RaisedBy([&] { files.WriteField(1, "ab"); }), 71);
    drive->SetDoorOpen(false);
    EXPECT_EQ(buffer, "kept");
    EXPECT_EQ(files.PositionOf(1), 3);
    files.ReadField(1, buffer);
    EXPECT_EQ(buffer, "2345");
}

TEST_F(FileServicesOnFaultDrive, AFailedTransferLeavesBufferAndPositionForTheRetry) {
    files.OpenBinary("drive/ZIRVO.BIN", 1);
    files.SeekTo(1, 5);

    // One injected EIO on the next matching read maps to 57, and the next read succeeds.
    drive->FailOnce({"read", "ZIRVO.BIN", 4}, EIO);
    std::string buffer = "....";
    EXPECT_EQ(RaisedBy([&] { files.ReadField(1, buffer); }), 57);
    EXPECT_EQ(buffer, "....");
    EXPECT_EQ(files.PositionOf(1), 5);
    files.ReadField(1, buffer);
    EXPECT_EQ(buffer, "4567");

    files.SeekTo(1, 2);
    drive->SetWriteProtected(true);
    // Write protection raises 70 and keeps the channel open at 2, unlike a full disk. The retry
    // writes "AB" over bytes 2 and 3.
    EXPECT_EQ(RaisedBy([&] { files.WriteField(1, "AB"); }), 70);
    drive->SetWriteProtected(false);
    EXPECT_TRUE(files.IsOpen(1));
    EXPECT_EQ(files.PositionOf(1), 2);
    files.WriteField(1, "AB");
    EXPECT_EQ(files.PositionOf(1), 4);
    EXPECT_EQ(ReadFile("backing/ZIRVO.BIN"), "0AB3456789");
}

TEST_F(FileServicesOnFaultDrive, AFailedCloseStillFreesTheChannel) {
    files.OpenBinary("drive/ZIRVO.BIN", 1);
    // The close reaches the drive as a "flush" call, which is made to fail once here.
    drive->FailOnce({"flush", "ZIRVO.BIN", std::nullopt}, EIO);
    EXPECT_EQ(RaisedBy([&] { files.CloseChannel(1); }), 57);
    EXPECT_FALSE(files.IsOpen(1));
    // Reopening on channel 1 would raise 55 if the failed close had kept the channel.
    files.OpenBinary("drive/ZIRVO.BIN", 1);
}

// ------------------------------------------------------------- flushing

// A channel that was written is flushed (fsync) before it is closed, one that
// was only read or never touched is not; FlushDisks then flushes the folders
// where files were made or written. syncfs alone never reaches a FUSE drive.
TEST_F(FileServicesOnFaultDrive,
       AWrittenChannelIsFlushedBeforeItsCloseAndFlushDisksFlushesFolders) {
    WriteFile("backing/READ.BIN", "r");
    files.OpenBinary("drive/ZIRVO.BIN", 1);
    files.OpenBinary("drive/read.bin", 2);
    // NEW.BIN stays open on channel 3 until FlushDisks. It shows that FlushDisks closes it without
    // an fsync, because it was never written.
    files.OpenBinary("drive/NEW.BIN", 3);  // made, never written
    files.WriteField(1, "ab");
    std::string buffer(1, ' ');
    files.ReadField(2, buffer);
    files.CloseChannel(1);
    files.CloseChannel(2);

    const testing::DriveLog log = drive->Log();
    const std::optional<testing::DriveOp> write = log.Where("write", "ZIRVO.BIN").Last();
    const std::optional<testing::DriveOp> close = log.Where("flush", "ZIRVO.BIN").Last();
    ASSERT_TRUE(write && close) << log.Describe();
    // Exactly one fsync of ZIRVO.BIN falls between its last write and the flush of its close, and
    // it succeeded.
    const testing::DriveLog flushed = log.Between(*write, *close).Where("fsync", "ZIRVO.BIN");
    ASSERT_EQ(flushed.size(), 1u) << log.Describe();
    EXPECT_EQ(flushed[0].result, 0) << log.Describe();
    EXPECT_EQ(log.Count("fsync", "ZIRVO.BIN"), 1u) << log.Describe();
    EXPECT_EQ(log.Count("fsync", "READ.BIN"), 0u) << log.Describe();

    // The mark limits the checks below to the calls FlushDisks makes.
    const testing::LogMark mark = drive->Mark();
    files.FlushDisks();
    EXPECT_FALSE(files.IsOpen(3));
    const testing::DriveLog flush = drive->Log().Since(mark);
    EXPECT_EQ(flush.Count("fsync"), 0u) << "nothing written is still open\n" << flush.Describe();
    // The one folder fsync is for the drive's root, where NEW.BIN was made and ZIRVO.BIN was
    // written.
    EXPECT_EQ(flush.Where("fsyncdir", "/").Succeeded().size(), 1u) << flush.Describe();
    EXPECT_EQ(ReadFile("backing/ZIRVO.BIN"), "ab23456789");
}

// A flush refused by the medium raises through the errno table like any
// other call -- an I/O error is 57, no medium 71 (both the "Drive not ready"
// prompt), a full disk 61 -- and a channel whose flush failed is freed all
// the same.
TEST_F(FileServicesOnFaultDrive, AFailedFlushRaisesThroughTheErrnoTable) {
    struct Case {
        const char* what;
        testing::Trigger when;
        int error;
        int number;
    };
    const Case cases[] = {
        {"the file's fsync, an I/O error", {"fsync", "ZIRVO.BIN", std::nullopt}, EIO, 57},
        {"the file's fsync, no medium", {"fsync", "ZIRVO.BIN", std::nullopt}, ENOMEDIUM, 71},
        {"the file's fsync, a full disk", {"fsync", "ZIRVO.BIN", std::nullopt}, ENOSPC, 61},
        {"the folder's fsync, an I/O error", {"fsyncdir", "/", std::nullopt}, EIO, 57},
    };
    for (const Case& c : cases) {
        for (const bool by_flush_disks : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (by_flush_disks ? ", FlushDisks" : ", CloseChannel"));
            files.OpenBinary("drive/ZIRVO.BIN", 1);
            files.WriteField(1, "x");
            // Only the next matching call fails. In the row for the folder fsync via CloseChannel,
            // that call never comes, so the fault stays armed.
            drive->FailOnce(c.when, c.error);
            const bool folder = c.when.op == "fsyncdir";
            const int raised = RaisedBy([&] {
                if (by_flush_disks) {
                    files.FlushDisks();
                } else {
                    files.CloseChannel(1);
                }
            });
            // A folder is flushed only by FlushDisks.
            EXPECT_EQ(raised, folder && !by_flush_disks ? 0 : c.number);
            EXPECT_FALSE(files.IsOpen(1));
            // The armed fault is cleared first so the FlushDisks clean-up cannot fire it. The
            // clean-up then leaves no channel open and nothing unflushed for the next pass.
            drive->ClearFaults();
            files.FlushDisks();
        }
    }
}

// What a caller must know of a failed flush, on a drive that loses a
// file's unflushed writes when its fsync fails (as a disk that cannot write
// back what was cached): the bytes written since the last good flush are
// gone, and a second flush succeeds without bringing them back. Only writing
// them anew puts them on the medium.
TEST_F(FileServicesOnFaultDrive, AfterAFailedFlushOnlyWritingAnewPutsTheBytesBack) {
    // Traced: the first session writes "ab" and closes cleanly. The second writes "XY" at position
    // 5, but its fsync fails and the drive drops the write.
    files.OpenBinary("drive/ZIRVO.BIN", 1);
    files.WriteField(1, "ab");
    files.CloseChannel(1);  // flushed: "ab23456789" is on the medium
    files.OpenBinary("drive/ZIRVO.BIN", 1);
    files.SeekTo(1, 5);
    files.WriteField(1, "XY");
    drive->LoseWritesOnFsync({"", "ZIRVO.BIN", std::nullopt});
    EXPECT_EQ(RaisedBy([&] { files.CloseChannel(1); }), 57);
    EXPECT_EQ(ReadFile("backing/ZIRVO.BIN"), "ab23456789") << "the write was lost";

    files.OpenBinary("drive/ZIRVO.BIN", 1);
    // With nothing written on this channel, its close issues no fsync, so the lost bytes do not
    // come back.
    files.CloseChannel(1);  // nothing written: nothing flushed, nothing back
    EXPECT_EQ(ReadFile("backing/ZIRVO.BIN"), "ab23456789");
    files.OpenBinary("drive/ZIRVO.BIN", 1);
    files.SeekTo(1, 5);
    files.WriteField(1, "XY");
    files.CloseChannel(1);
    EXPECT_EQ(ReadFile("backing/ZIRVO.BIN"), "ab23XY6789");
    // Only the one failing fsync is logged as failed. The close that wrote nothing made none.
    EXPECT_EQ(drive->Log().Where("fsync", "ZIRVO.BIN").Failed().size(), 1u);
}

// ------------------------------------ renaming without links or no-replace

// On a medium with neither hard links nor the no-replace rename (as FAT under
// fusefat), RenameFile still never replaces: right before a plain rename it
// looks for the new name again, in any letter case, and a name that appeared
// since its first look -- here while the link was tried -- is "exists" (58),
// with both files as they were.
TEST_F(FileServicesOnFaultDrive, WithoutLinksOrNoReplaceTheRenameLooksAgainThenRenamesPlainly) {
    // Both the kernel's link and the no-replace rename are refused, so RenameFile falls back to a
    // second look for the new name followed by a plain rename.
    drive->SetWithoutLinksOrNoReplace(true);
    // The drive refuses both as fusefat does.
    EXPECT_EQ(::link("drive/ZIRVO.BIN", "drive/LINK.BIN"), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::renameat2(AT_FDCWD, "drive/ZIRVO.BIN", AT_FDCWD, "drive/NEW.BIN", RENAME_NOREPLACE),
              -1);
    EXPECT_EQ(errno, EINVAL);

    using Listing = std::map<std::string, std::string>;
    // The file is written straight into the backing folder, behind the drive, and is then visible
    // under the drive.
    const auto plant = [this] { WriteFile(dir / "backing" / "zirvo.exe", "old"); };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int number;
        Listing after;
    };
    const Case cases[] = {
        {"nothing in the way", [] {}, 0, {{"ZIRVO.EXE", "0123456789"}}},
        {"zirvo.exe there from the start",
         plant,
         58,
         {{"ZIRVO.BIN", "0123456789"}, {"zirvo.exe", "old"}}},
        {"zirvo.exe made while the link is tried",
         [&] {
             // Runs `plant` when the link attempt reaches the drive, so zirvo.exe appears after
             // the first look but before the second.
             drive->OnCall({"link", "ZIRVO.BIN", std::nullopt}, plant);
         },
         58,
         {{"ZIRVO.BIN", "0123456789"}, {"zirvo.exe", "old"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The backing folder is emptied before each case, so a zirvo.exe left by one case cannot
        // decide the next.
        for (const auto& [name, content] : Contents("backing")) fs::remove("backing/" + name);
        WriteFile("backing/ZIRVO.BIN", "0123456789");
        // Nothing is on a channel here. When the second look finds the planted name, RenameFile
        // raises 58 and leaves both files as they were.
        c.arrange();
        EXPECT_EQ(RaisedBy([&] { files.RenameFile("drive/zirvo.bin", "drive/ZIRVO.EXE"); }),
                  c.number);
        EXPECT_EQ(Contents("backing"), c.after);
    }
}

}  // namespace
}  // namespace molvanex
