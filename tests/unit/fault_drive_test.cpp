// The fault drive and the scratch/mount and run-folder helpers, driven with
// real system calls from the test process (and from a child, as the program
// under test will be).

#include "tests/harness/fault_drive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "tests/harness/run_folder.hpp"
#include "tests/harness/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace mt = molvanex::testing;
using molvanex::UniqueFd;
using mt::DriveLog;
using mt::DriveOp;
using mt::LogMark;
using mt::ScratchDir;
using mt::Trigger;
using namespace std::chrono_literals;

// One timeout shared by the teardown hang guards and every WaitUntil below.
constexpr auto kHangGuard = 30s;

// errno of a failed system call, 0 when it succeeded.
int ErrnoOf(long rc) { return rc < 0 ? errno : 0; }

// A probe performs one system call and reports its errno (0 on success,
// -1 when the call succeeded but returned the wrong data).
using Probe = std::function<int()>;

// Readable in failure messages; -1 stands for "succeeded with wrong data".
std::string Describe(int err) {
    // Errnos are compared as text so a failed expectation prints names such as "success" or a
    // description rather than bare numbers. A negative value, or an errno without a description,
    // prints as "wrong result (n)".
    if (err == 0) return "success";
    const char* text = err > 0 ? strerrordesc_np(err) : nullptr;
    return text != nullptr ? text : "wrong result (" + std::to_string(err) + ")";
}

// Only names are collected; directory_iterator leaves out "." and "..", and the set makes order
// irrelevant.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Also false when statfs itself fails, so a missing path counts as not mounted.
bool IsFuseMount(const fs::path& p) {
    struct statfs sf {};
    return statfs(p.c_str(), &sf) == 0 && sf.f_type == FUSE_SUPER_MAGIC;
}

// Byte i is seed plus i mod 251. The pattern repeats every 251 bytes, and 4096 is not a multiple
// of 251, so the 4096-byte block at offset 4096 differs from the one at 0, and a read at the wrong
// offset shows up as wrong data.
std::string Pattern(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    return s;
}

// Runs `teardown` on another thread and gives up (aborting the run, since
// a wedged mount would also wedge the scratch cleanup) if it hangs.
void WithinHangGuard(const char* what, std::function<void()> teardown) {
    // Wrapping in a packaged_task lets an exception thrown by teardown reach this thread through
    // the future.
    std::packaged_task<void()> task(std::move(teardown));
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    // On timeout the worker is still blocked and can be neither joined nor left running, so the
    // process aborts.
    if (done.wait_for(kHangGuard) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return: aborting\n", what);
        std::abort();
    }
    // Join first so the worker has finished; get then rethrows anything teardown threw.
    worker.join();
    done.get();
}

// A drive mounted over a scratch backing folder: `Mnt(name)` is seen
// through the drive, `Back(name)` is the same file behind it.
class FaultDrive : public ::testing::Test {
protected:
    // Both folders must exist before the drive is mounted, so the drive is emplaced last.
    FaultDrive() {
        fs::create_directory(scratch_ / "backing");
        fs::create_directory(scratch_ / "mnt");
        drive_.emplace(scratch_ / "backing", scratch_ / "mnt");
    }
    // The unmount happens here under the hang guard, before scratch_ is destroyed and removes the
    // folders.
    ~FaultDrive() override {
        WithinHangGuard("FaultDrive teardown", [this] { drive_.reset(); });
    }

    fs::path Mnt(std::string_view name) const { return scratch_ / "mnt" / name; }
    fs::path Back(std::string_view name) const { return scratch_ / "backing" / name; }
    mt::FaultDrive& drive() { return *drive_; }

    // Declared before drive_, so on every path the drive is unmounted before the scratch folder
    // goes. drive_ is optional so the destructor and the unmount test can reset it early.
    ScratchDir scratch_;
    std::optional<mt::FaultDrive> drive_;
};

// The cases run in order and build on each other. a.txt becomes c.txt, then d.txt, and d.txt then
// trades contents with b.txt, so from the exchange on b.txt holds "alpha". new.bin, made first, is
// later truncated, chmodded and linked.
TEST_F(FaultDrive, PassesCallsThroughToTheBackingFolder) {
    mt::WriteFile(Mnt("a.txt"), "alpha");
    mt::WriteFile(Back("b.txt"), "bravo");
    // Nonzero nanoseconds check that full precision passes through in both directions.
    const struct timespec stamp = {1234567890, 123456789};

    struct Case {
        const char* what;
        Probe call;
        int expected_errno;
        std::function<bool()> backing_shows_it;
    };
    const std::vector<Case> cases = {
        {"create and write",
         [&] {
             mt::WriteFile(Mnt("new.bin"), Pattern(9000, 'n'));
             return 0;
         },
         0, [&] { return mt::ReadFile(Back("new.bin")) == Pattern(9000, 'n'); }},
        {"read back", [&] { return mt::ReadFile(Mnt("b.txt")) == "bravo" ? 0 : -1; }, 0,
         [] { return true; }},
        {"rename", [&] { return ErrnoOf(rename(Mnt("a.txt").c_str(), Mnt("c.txt").c_str())); }, 0,
         [&] { return !fs::exists(Back("a.txt")) && mt::ReadFile(Back("c.txt")) == "alpha"; }},
        {"rename without replacing onto an existing name",
         [&] {
             // With RENAME_NOREPLACE onto the existing b.txt the call must fail with EEXIST and
             // leave both files as they were.
             return ErrnoOf(renameat2(AT_FDCWD, Mnt("c.txt").c_str(), AT_FDCWD,
                                      Mnt("b.txt").c_str(), RENAME_NOREPLACE));
         },
         EEXIST,
         [&] {
             return mt::ReadFile(Back("c.txt")) == "alpha" &&
                    mt::ReadFile(Back("b.txt")) == "bravo";
         }},
        {"rename without replacing onto a free name",
         [&] {
             return ErrnoOf(renameat2(AT_FDCWD, Mnt("c.txt").c_str(), AT_FDCWD,
                                      Mnt("d.txt").c_str(), RENAME_NOREPLACE));
         },
         0, [&] { return !fs::exists(Back("c.txt")) && mt::ReadFile(Back("d.txt")) == "alpha"; }},
        {"exchange",
         [&] {
             // RENAME_EXCHANGE swaps the two files: afterwards d.txt holds "bravo" and b.txt holds
             // "alpha".
             return ErrnoOf(renameat2(AT_FDCWD, Mnt("d.txt").c_str(), AT_FDCWD,
                                      Mnt("b.txt").c_str(), RENAME_EXCHANGE));
         },
         0,
         [&] {
             return mt::ReadFile(Back("d.txt")) == "bravo" &&
                    mt::ReadFile(Back("b.txt")) == "alpha";
         }},
        {"set mtime to the nanosecond, atime omitted",
         [&] {
             // UTIME_OMIT in the first slot leaves atime alone. The stamp is then checked both
             // behind the drive and through it.
             const struct timespec times[2] = {{0, UTIME_OMIT}, stamp};
             return ErrnoOf(utimensat(AT_FDCWD, Mnt("b.txt").c_str(), times, 0));
         },
         0,
         [&] {
             const struct timespec seen = mt::ModTime(Back("b.txt"));
             const struct timespec via_mount = mt::ModTime(Mnt("b.txt"));
             return seen.tv_sec == stamp.tv_sec && seen.tv_nsec == stamp.tv_nsec &&
                    via_mount.tv_sec == stamp.tv_sec && via_mount.tv_nsec == stamp.tv_nsec;
         }},
        {"set mtime to now",
         [&] {
             // UTIME_NOW must give a time whose seconds are later than the fixed stamp set by the
             // case before.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
             return ErrnoOf(utimensat(AT_FDCWD, Mnt("b.txt").c_str(), times, 0));
         },
         0, [&] { return mt::ModTime(Back("b.txt")).tv_sec > stamp.tv_sec; }},
        {"truncate", [&] { return ErrnoOf(truncate(Mnt("new.bin").c_str(), 3)); }, 0,
         [&] { return mt::ReadFile(Back("new.bin")) == Pattern(3, 'n'); }},
        {"chmod", [&] { return ErrnoOf(chmod(Mnt("new.bin").c_str(), 0640)); }, 0,
         [&] {
             // Masked with perms::all so only the permission bits are compared.
             return (fs::status(Back("new.bin")).permissions() & fs::perms::all) ==
                    static_cast<fs::perms>(0640);
         }},
        {"hard link",
         [&] { return ErrnoOf(link(Mnt("new.bin").c_str(), Mnt("twin.bin").c_str())); }, 0,
         [&] { return fs::hard_link_count(Back("new.bin")) == 2; }},
        {"mkdir", [&] { return ErrnoOf(mkdir(Mnt("sub").c_str(), 0755)); }, 0,
         [&] { return fs::is_directory(Back("sub")); }},
        {"list",
         [&] { return Listing(scratch_ / "mnt") == Listing(scratch_ / "backing") ? 0 : -1; }, 0,
         [] { return true; }},
        {"rmdir", [&] { return ErrnoOf(rmdir(Mnt("sub").c_str())); }, 0,
         [&] { return !fs::exists(Back("sub")); }},
        {"unlink", [&] { return ErrnoOf(unlink(Mnt("twin.bin").c_str())); }, 0,
         [&] { return !fs::exists(Back("twin.bin")); }},
        {"errors of the backing folder come through",
         [&] { return ErrnoOf(unlink(Mnt("missing").c_str())); }, ENOENT, [] { return true; }},
    };
    // Each case makes its call, then checks the backing folder. Both results go through Describe
    // so a mismatch prints readable names.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Describe(c.call()), Describe(c.expected_errno));
        EXPECT_TRUE(c.backing_shows_it());
    }
}

TEST_F(FaultDrive, EveryReadAndWriteArrivesWithItsOwnOffsetAndSize) {
    mt::WriteFile(Back("data.bin"), Pattern(10000, 'd'));
    // Opened before ClearLog, so the open and lookup calls are dropped and only the I/O below is
    // looked at.
    UniqueFd fd(open(Mnt("data.bin").c_str(), O_RDWR));
    ASSERT_TRUE(fd) << strerror(errno);
    drive().ClearLog();

    // Ten bytes at 5000, then a 7-byte read at 4998, which spans two old bytes and five new ones:
    // Pattern(5000,'d').substr(4998) followed by "01234".
    ASSERT_EQ(pwrite(fd.get(), "0123456789", 10, 5000), 10);
    char buf[7];
    ASSERT_EQ(pread(fd.get(), buf, sizeof buf, 4998), 7);
    EXPECT_EQ(std::string(buf, 7), Pattern(5000, 'd').substr(4998) + "01234");
    // The same read again must reach the drive a second time, which gives the third I/O entry in
    // the log.
    ASSERT_EQ(pread(fd.get(), buf, sizeof buf, 4998), 7);  // no page cache: asked again

    // Other ops may be logged between these, so only reads and writes are kept.
    std::vector<mt::DriveOp> io;
    for (const mt::DriveOp& op : drive().Log()) {
        if (op.op == "read" || op.op == "write") io.push_back(op);
    }
    ASSERT_EQ(io.size(), 3u);
    const struct {
        const char* op;
        std::int64_t offset;
        std::uint64_t size;
        int result;
    } expected[] = {{"write", 5000, 10, 10}, {"read", 4998, 7, 7}, {"read", 4998, 7, 7}};
    for (std::size_t i = 0; i < io.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(io[i].op, expected[i].op);
        EXPECT_EQ(io[i].name, "data.bin");
        EXPECT_EQ(io[i].offset, expected[i].offset);
        EXPECT_EQ(io[i].size, expected[i].size);
        EXPECT_EQ(io[i].result, expected[i].result);
    }
    // Count matches the op name exactly, the file name in any letter case, and the offset exactly,
    // so 5000 matches no read.
    EXPECT_EQ(drive().Count("READ", "DATA.BIN", 4998), 0u) << "op names are exact";
    EXPECT_EQ(drive().Count("read", "DATA.BIN", 4998), 2u) << "file names ignore letter case";
    EXPECT_EQ(drive().Count("read", "data.bin", 5000), 0u);
}

// With the door open every probe fails with ENOMEDIUM, including calls on a file opened
// beforehand, the root and statvfs, and nothing reaches the backing folder. After it closes, the
// same probes all succeed.
TEST_F(FaultDrive, OpenDoorFailsEveryCallWithEnomediumUntilClosed) {
    mt::WriteFile(Back("disk.dat"), "contents");
    mt::WriteFile(Back("victim.dat"), "v");
    // Opened before the door opens so calls on an existing handle are tested too.
    UniqueFd held(open(Mnt("disk.dat").c_str(), O_RDWR));
    ASSERT_TRUE(held) << strerror(errno);

    const std::vector<std::pair<const char*, Probe>> probes = {
        {"stat",
         [&] {
             struct stat st;
             return ErrnoOf(stat(Mnt("disk.dat").c_str(), &st));
         }},
        {"stat the root",
         [&] {
             struct stat st;
             return ErrnoOf(stat(Mnt("").c_str(), &st));
         }},
        {"open",
         [&] {
             UniqueFd fd(open(Mnt("disk.dat").c_str(), O_RDONLY));
             return fd ? 0 : errno;
         }},
        {"create",
         [&] {
             UniqueFd fd(open(Mnt("fresh.dat").c_str(), O_WRONLY | O_CREAT, 0644));
             return fd ? 0 : errno;
         }},
        {"read an open file",
         [&] {
             char c;
             return ErrnoOf(pread(held.get(), &c, 1, 0));
         }},
        {"write an open file", [&] { return ErrnoOf(pwrite(held.get(), "c", 1, 0)); }},
        {"fsync an open file", [&] { return ErrnoOf(fsync(held.get())); }},
        {"fstat an open file",
         [&] {
             struct stat st;
             return ErrnoOf(fstat(held.get(), &st));
         }},
        {"list",
         [&] {
             std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(Mnt("").c_str()), closedir);
             return d ? 0 : errno;
         }},
        {"statvfs",
         [&] {
             struct statvfs sv;
             return ErrnoOf(statvfs(Mnt("").c_str(), &sv));
         }},
        {"access", [&] { return ErrnoOf(access(Mnt("disk.dat").c_str(), R_OK)); }},
        {"unlink", [&] { return ErrnoOf(unlink(Mnt("victim.dat").c_str())); }},
        {"mkdir", [&] { return ErrnoOf(mkdir(Mnt("dir").c_str(), 0755)); }},
    };

    drive().SetDoorOpen(true);
    EXPECT_TRUE(drive().DoorOpen());
    for (const auto& [what, probe] : probes) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Describe(probe()), Describe(ENOMEDIUM));
    }
    // The unlink, create and mkdir probes left no trace while the door was open.
    EXPECT_EQ(Listing(scratch_ / "backing"), (std::set<std::string>{"disk.dat", "victim.dat"}));
    EXPECT_EQ(mt::ReadFile(Back("disk.dat")), "contents");

    drive().SetDoorOpen(false);
    for (const auto& [what, probe] : probes) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Describe(probe()), Describe(0));
    }
    // The second round really ran: fresh.dat and dir were created and victim.dat was removed.
    EXPECT_EQ(Listing(scratch_ / "backing"),
              (std::set<std::string>{"disk.dat", "fresh.dat", "dir"}));
}

TEST_F(FaultDrive, FailOnceFailsOnlyTheFirstMatchingCall) {
    const std::string data = Pattern(8192, 'r');
    mt::WriteFile(Back("data.bin"), data);
    mt::WriteFile(Back("other.bin"), "x");
    UniqueFd fd(open(Mnt("data.bin").c_str(), O_RDWR));
    ASSERT_TRUE(fd) << strerror(errno);

    // Reads 4096 bytes at the given offset and returns -1 if they differ from the same slice of
    // data. fd and data are captured by reference and the offset by value.
    auto read_at = [&](off_t offset) -> Probe {
        return [&fd, &data, offset] {
            char buf[4096];
            const ssize_t n = pread(fd.get(), buf, sizeof buf, offset);
            if (n < 0) return errno;
            return std::string(buf, static_cast<std::size_t>(n)) ==
                           data.substr(static_cast<std::size_t>(offset), 4096)
                       ? 0
                       : -1;
        };
    };
    // The name is kept as a pointer; only string literals are passed.
    auto stat_of = [&](const char* name) -> Probe {
        return [this, name] {
            struct stat st;
            return ErrnoOf(stat(Mnt(name).c_str(), &st));
        };
    };
    // Swaps data.bin and other.bin, so the file names trade places.
    auto exchange = [&] {
        return ErrnoOf(renameat2(AT_FDCWD, Mnt("data.bin").c_str(), AT_FDCWD,
                                 Mnt("other.bin").c_str(), RENAME_EXCHANGE));
    };

    struct Case {
        const char* what;
        Trigger when;
        int err;
        Probe near_miss;  // a similar call the trigger must let through
        Probe hit;        // fails once, then works again
    };
    // A Trigger is op, name and offset. An empty name matches any file and nullopt matches any
    // offset, so {"write", "", 4096} hits any write at 4096.
    const std::vector<Case> cases = {
        {"read at an offset", {"read", "data.bin", 4096}, EIO, read_at(0), read_at(4096)},
        {"letter case of the name is ignored",
         {"read", "DATA.BIN", std::nullopt},
         EIO,
         stat_of("data.bin"),
         read_at(0)},
        {"write at an offset",
         {"write", "", 4096},
         ENOSPC,
         [&] { return ErrnoOf(pwrite(fd.get(), data.data(), 4096, 0)); },
         [&] { return ErrnoOf(pwrite(fd.get(), data.data() + 4096, 4096, 4096)); }},
        {"lookup of one name",
         {"getattr", "other.bin", std::nullopt},
         EACCES,
         stat_of("data.bin"),
         stat_of("other.bin")},
        {"open",
         {"open", "data.bin", std::nullopt},
         EACCES,
         stat_of("data.bin"),
         [&] {
             UniqueFd f(open(Mnt("data.bin").c_str(), O_RDONLY));
             return f ? 0 : errno;
         }},
        {"fsync",
         {"fsync", "data.bin", std::nullopt},
         EIO,
         read_at(0),
         [&] { return ErrnoOf(fsync(fd.get())); }},
        // Last: the file names trade places.
        {"rename by its new name",
         {"rename", "other.bin", std::nullopt},
         EXDEV,
         read_at(0),
         exchange},
    };
    // For each case: arm the fault, check that the near miss passes and does not use it up, check
    // that the hit fails once with the armed errno, then check the same call succeeds again. A
    // fault of its own never opens the door.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive().FailOnce(c.when, c.err);
        EXPECT_EQ(Describe(c.near_miss()), Describe(0));
        EXPECT_EQ(Describe(c.hit()), Describe(c.err));
        EXPECT_EQ(Describe(c.hit()), Describe(0));
        EXPECT_FALSE(drive().DoorOpen());
    }
    // Only the second exchange took place.
    EXPECT_EQ(mt::ReadFile(Back("other.bin")), data);
    EXPECT_EQ(mt::ReadFile(Back("data.bin")), "x");
}

// A decider picks calls by their place in the run: here the third lookup
// of one name fails, the fourth opens the door, and each verdict that
// switches the drive's state (write protection, a space limit) takes effect
// with the call it was given for.
TEST_F(FaultDrive, DecideEachCallPicksCallsByTheirPlace) {
    mt::WriteFile(Back("f.txt"), "f");
    UniqueFd in(open(Mnt("f.txt").c_str(), O_RDONLY));
    ASSERT_TRUE(in) << strerror(errno);
    std::vector<std::string> seen;
    int reads = 0;
    std::mutex mu;
    // Verdicts come from the drive's side, so the mutex guards seen and reads. A default
    // CallVerdict lets the call through unchanged.
    drive().DecideEachCall([&](const DriveOp& call) {
        std::lock_guard lock(mu);
        seen.push_back(call.op + " " + call.name);
        mt::CallVerdict verdict;
        // Only reads of f.txt at offset 0 are counted; every other call passes.
        if (!call.Is("read", "f.txt", 0)) return verdict;
        // The third read fails with EXDEV. The fourth opens the door and, as the check on the
        // fourth read shows, itself already fails with ENOMEDIUM.
        if (++reads == 3) verdict.err = EXDEV;
        if (reads == 4) verdict.opens_door = true;
        return verdict;
    });
    const auto read_it = [&] {
        char c;
        return Describe(ErrnoOf(pread(in.get(), &c, 1, 0)));
    };
    EXPECT_EQ(read_it(), Describe(0));
    EXPECT_EQ(read_it(), Describe(0));
    EXPECT_EQ(read_it(), Describe(EXDEV));
    EXPECT_EQ(read_it(), Describe(ENOMEDIUM));
    EXPECT_TRUE(drive().DoorOpen());
    // The fifth read is still counted by the decider although the door is open, which is why reads
    // reaches 6.
    EXPECT_EQ(read_it(), Describe(ENOMEDIUM)) << "the door stays open";
    drive().SetDoorOpen(false);
    EXPECT_EQ(read_it(), Describe(0));
    {
        std::lock_guard lock(mu);
        // All six reads reached the decider, including the one made while the door was open.
        EXPECT_EQ(reads, 6);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "read f.txt"), 6);
    }

    // Write protection and a space limit, from the call given on.
    drive().DecideEachCall([](const DriveOp& call) {
        mt::CallVerdict verdict;
        // The limit of 2 is set by the write at offset 3 and already applies to it: that write
        // takes 2 of its 4 bytes, so the file ends as "abcde".
        if (call.Is("write", "", 3)) verdict.space_limit = 2;
        if (call.Is("create", "ro.txt")) verdict.write_protects = true;
        return verdict;
    });
    {
        UniqueFd fd(open(Mnt("f.txt").c_str(), O_WRONLY));
        ASSERT_TRUE(fd) << strerror(errno);
        // The write at offset 0 does not match, so it runs before any limit exists.
        EXPECT_EQ(pwrite(fd.get(), "abc", 3, 0), 3) << "no limit before the call";
        EXPECT_EQ(pwrite(fd.get(), "defg", 4, 3), 2) << "the limit meets its own call";
        EXPECT_EQ(drive().SpaceLeft(), std::optional<std::uint64_t>(0));
    }
    EXPECT_EQ(mt::ReadFile(Back("f.txt")), "abcde");
    // Removing the limit leaves the write protection set later in the run by the create of ro.txt.
    drive().SetSpaceLimit(std::nullopt);
    UniqueFd created(open(Mnt("ro.txt").c_str(), O_WRONLY | O_CREAT, 0644));
    EXPECT_FALSE(created);
    // The create that set the protection is itself refused, and so is the unlink after it.
    EXPECT_EQ(Describe(errno), Describe(EROFS));
    EXPECT_FALSE(fs::exists(Back("ro.txt")));
    EXPECT_EQ(Describe(ErrnoOf(unlink(Mnt("f.txt").c_str()))), Describe(EROFS));

    // ClearFaults ends the decider with the protection.
    drive().ClearFaults();
    // This decider is installed and then removed again with nullptr, so the final read is not
    // failed with EIO.
    drive().DecideEachCall([](const DriveOp&) {
        mt::CallVerdict verdict;
        verdict.err = EIO;
        return verdict;
    });
    drive().DecideEachCall(nullptr);
    EXPECT_EQ(read_it(), Describe(0));
}

TEST_F(FaultDrive, SeveralArmedFaultsFireOneEach) {
    mt::WriteFile(Back("f.txt"), "f");
    // Two faults armed on the same trigger fire one per call, in the order they were armed, and
    // then the call works again.
    drive().FailOnce({"getattr", "f.txt", std::nullopt}, EIO);
    drive().FailOnce({"getattr", "f.txt", std::nullopt}, EACCES);
    struct stat st;
    EXPECT_EQ(Describe(ErrnoOf(stat(Mnt("f.txt").c_str(), &st))), Describe(EIO));
    EXPECT_EQ(Describe(ErrnoOf(stat(Mnt("f.txt").c_str(), &st))), Describe(EACCES));
    EXPECT_EQ(Describe(ErrnoOf(stat(Mnt("f.txt").c_str(), &st))), Describe(0));

    drive().FailOnce({"getattr", "f.txt", std::nullopt}, EIO);
    // ClearFaults also disarms a fault that has not fired yet.
    drive().ClearFaults();
    EXPECT_EQ(Describe(ErrnoOf(stat(Mnt("f.txt").c_str(), &st))), Describe(0));
}

// The writer handle is opened before protection is set, so changes through an already open file
// are covered.
TEST_F(FaultDrive, WriteProtectionRejectsEveryChangeButKeepsReads) {
    mt::WriteFile(Back("disk.dat"), "contents");
    fs::create_directory(Back("empty"));
    const struct timespec before = mt::ModTime(Back("disk.dat"));
    UniqueFd writer(open(Mnt("disk.dat").c_str(), O_RDWR));
    ASSERT_TRUE(writer) << strerror(errno);

    drive().SetWriteProtected(true);
    const std::vector<std::pair<const char*, Probe>> changes = {
        {"create",
         [&] {
             UniqueFd f(open(Mnt("new.dat").c_str(), O_WRONLY | O_CREAT, 0644));
             return f ? 0 : errno;
         }},
        {"open for writing",
         [&] {
             UniqueFd f(open(Mnt("disk.dat").c_str(), O_WRONLY));
             return f ? 0 : errno;
         }},
        {"open for truncation",
         [&] {
             // O_TRUNC counts as a change even with O_RDONLY.
             UniqueFd f(open(Mnt("disk.dat").c_str(), O_RDONLY | O_TRUNC));
             return f ? 0 : errno;
         }},
        {"write an open file", [&] { return ErrnoOf(pwrite(writer.get(), "X", 1, 0)); }},
        {"truncate an open file", [&] { return ErrnoOf(ftruncate(writer.get(), 0)); }},
        {"truncate", [&] { return ErrnoOf(truncate(Mnt("disk.dat").c_str(), 0)); }},
        {"unlink", [&] { return ErrnoOf(unlink(Mnt("disk.dat").c_str())); }},
        {"rename",
         [&] { return ErrnoOf(rename(Mnt("disk.dat").c_str(), Mnt("moved.dat").c_str())); }},
        {"utimens",
         [&] { return ErrnoOf(utimensat(AT_FDCWD, Mnt("disk.dat").c_str(), nullptr, 0)); }},
        {"chmod", [&] { return ErrnoOf(chmod(Mnt("disk.dat").c_str(), 0600)); }},
        {"mkdir", [&] { return ErrnoOf(mkdir(Mnt("dir").c_str(), 0755)); }},
        {"rmdir", [&] { return ErrnoOf(rmdir(Mnt("empty").c_str())); }},
        {"link", [&] { return ErrnoOf(link(Mnt("disk.dat").c_str(), Mnt("twin.dat").c_str())); }},
        {"access for writing", [&] { return ErrnoOf(access(Mnt("disk.dat").c_str(), W_OK)); }},
    };
    for (const auto& [what, probe] : changes) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Describe(probe()), Describe(EROFS));
    }

    // Reads, lookups and listings still work while every change is refused.
    EXPECT_EQ(mt::ReadFile(Mnt("disk.dat")), "contents");
    char buf[8];
    EXPECT_EQ(pread(writer.get(), buf, sizeof buf, 0), 8) << "an open file still reads";
    struct stat st;
    EXPECT_EQ(Describe(ErrnoOf(stat(Mnt("disk.dat").c_str(), &st))), Describe(0));
    EXPECT_EQ(Listing(scratch_ / "mnt"), (std::set<std::string>{"disk.dat", "empty"}));
    const struct timespec after = mt::ModTime(Back("disk.dat"));
    // The modification time is the same to the nanosecond, so no probe touched the file.
    EXPECT_EQ(after.tv_sec, before.tv_sec);
    EXPECT_EQ(after.tv_nsec, before.tv_nsec);

    drive().SetWriteProtected(false);
    // The same handle writes again once protection is lifted, turning "contents" into "Contents".
    EXPECT_EQ(pwrite(writer.get(), "C", 1, 0), 1) << strerror(errno);
    EXPECT_EQ(mt::ReadFile(Back("disk.dat")), "Contents");
}

TEST_F(FaultDrive, SpaceLimitGivesAShortWriteThenEnospc) {
    UniqueFd fd(open(Mnt("out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd) << strerror(errno);
    // A limit of 10 bytes. The first write takes all 6, the second takes 4 of its 8, the third
    // fails with ENOSPC, and an empty write still returns 0 without error.
    drive().SetSpaceLimit(10);

    const struct {
        const char* bytes;
        ssize_t expected;  // -1: fails with ENOSPC
    } writes[] = {{"abcdef", 6}, {"ghijklmn", 4}, {"o", -1}, {"", 0}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.bytes);
        const ssize_t n = write(fd.get(), w.bytes, std::char_traits<char>::length(w.bytes));
        EXPECT_EQ(n, w.expected);
        if (w.expected < 0) {
            EXPECT_EQ(Describe(errno), Describe(ENOSPC));
        }
    }
    EXPECT_EQ(drive().SpaceLeft(), std::optional<std::uint64_t>(0));
    EXPECT_EQ(mt::ReadFile(Back("out.bin")), "abcdefghij");

    // Without a limit the next write goes through and is appended at the current position.
    drive().SetSpaceLimit(std::nullopt);
    EXPECT_EQ(write(fd.get(), "k", 1), 1);
    EXPECT_EQ(mt::ReadFile(Back("out.bin")), "abcdefghijk");
}

TEST_F(FaultDrive, OpenDoorOnAWriteOpensTheDoorAtThatWrite) {
    const std::string block = Pattern(4096, 'w');
    UniqueFd fd(open(Mnt("ZIP.BIN").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd) << strerror(errno);
    // The trigger names zip.bin in lower case and still matches ZIP.BIN. Writes at 0 and 4096
    // pass; the one at 8192 opens the door and fails.
    drive().OpenDoorOn({"write", "zip.bin", 8192});

    EXPECT_EQ(write(fd.get(), block.data(), block.size()), 4096);
    EXPECT_EQ(write(fd.get(), block.data(), block.size()), 4096);
    EXPECT_FALSE(drive().DoorOpen());
    EXPECT_EQ(Describe(ErrnoOf(write(fd.get(), block.data(), block.size()))), Describe(ENOMEDIUM));
    EXPECT_TRUE(drive().DoorOpen());
    struct stat st;
    // The door stays open after the failing write, so other calls fail too, while the two earlier
    // blocks are already in the backing file.
    EXPECT_EQ(Describe(ErrnoOf(stat(Mnt("ZIP.BIN").c_str(), &st))), Describe(ENOMEDIUM));
    EXPECT_EQ(mt::ReadFile(Back("ZIP.BIN")), block + block);

    drive().SetDoorOpen(false);
    // The trigger has fired once, so the same write at 8192 now succeeds and the file grows to
    // three blocks.
    EXPECT_EQ(pwrite(fd.get(), block.data(), block.size(), 8192), 4096) << "the trigger fires once";
    EXPECT_EQ(fs::file_size(Mnt("ZIP.BIN")), 3u * 4096);
}

TEST_F(FaultDrive, FsyncAndSyncfsWork) {
    UniqueFd fd(open(Mnt("sync.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd) << strerror(errno);
    ASSERT_EQ(write(fd.get(), "data", 4), 4);
    EXPECT_EQ(Describe(ErrnoOf(fsync(fd.get()))), Describe(0));
    EXPECT_EQ(Describe(ErrnoOf(fdatasync(fd.get()))), Describe(0));
    // fsync and fdatasync are both logged as "fsync", so the count is 2.
    EXPECT_EQ(drive().Count("fsync", "sync.bin"), 2u);
    EXPECT_EQ(Describe(ErrnoOf(syncfs(fd.get()))), Describe(0));
    // Close reports errno-style, 0 on success.
    EXPECT_EQ(Describe(fd.Close()), Describe(0));
    // The kernel sends the release after close(2) has returned.
    EXPECT_TRUE(
        drive().WaitUntil([&] { return drive().Count("release", "sync.bin") == 1; }, kHangGuard));
}

// After the name is unlinked the open handle still reads and writes, and the backing folder holds
// no leftover file.
TEST_F(FaultDrive, AnOpenFileOutlivesItsName) {
    mt::WriteFile(Back("temp.bin"), "temp");
    UniqueFd fd(open(Mnt("temp.bin").c_str(), O_RDWR));
    ASSERT_TRUE(fd) << strerror(errno);
    ASSERT_EQ(unlink(Mnt("temp.bin").c_str()), 0) << strerror(errno);
    EXPECT_TRUE(fs::is_empty(scratch_ / "backing")) << "no hidden leftovers in the backing folder";
    EXPECT_EQ(pwrite(fd.get(), "T", 1, 0), 1) << strerror(errno);
    char buf[4];
    ASSERT_EQ(pread(fd.get(), buf, sizeof buf, 0), 4) << strerror(errno);
    EXPECT_EQ(std::string(buf, 4), "Temp");
    // The read goes through the handle only, yet the log names it temp.bin.
    EXPECT_EQ(drive().Count("read", "temp.bin"), 1u)
        << "calls without a path are named after the open file";
}

TEST_F(FaultDrive, RefusesToMountWhatIsNotThere) {
    const std::vector<std::pair<const char*, std::pair<fs::path, fs::path>>> cases = {
        {"missing backing folder", {Back("none"), scratch_ / "mnt2"}},
        {"missing mount point", {scratch_ / "backing", scratch_ / "none"}},
    };
    // mnt2 exists, so the first case fails only for the missing backing folder.
    fs::create_directory(scratch_ / "mnt2");
    for (const auto& [what, paths] : cases) {
        SCOPED_TRACE(what);
        // The constructor throws, and nothing is left mounted on mnt2 afterwards.
        EXPECT_THROW(mt::FaultDrive(paths.first, paths.second), std::runtime_error);
    }
    EXPECT_FALSE(IsFuseMount(scratch_ / "mnt2"));
}

// The way the program under test will meet the drive: a separate process
// working inside the mount while the test changes the faults.
TEST_F(FaultDrive, AProcessInsideTheMountMeetsFaultsSetWhileItRuns) {
    // The go pipe holds the child between its two writes until the test has opened the door.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    UniqueFd go_read(go[0]), go_write(go[1]);
    const std::string mnt = Mnt("").string();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child of a multithreaded process; exit codes 100 to 103 show which step failed, and the
    // final status is the errno of the second write, or 0.
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        close(go[1]);
        if (chdir(mnt.c_str()) != 0) _exit(100);
        const int out = open("OUT.BIN", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(101);
        if (write(out, "first", 5) != 5) _exit(102);
        char token;
        if (read(go[0], &token, 1) != 1) _exit(103);
        _exit(write(out, "second", 6) < 0 ? errno : 0);
    }
    // The parent closes its read end; the child reads from its own copy.
    go_read.Close();

    // Waits until the child's first write has reached the drive, then opens the door and releases
    // the child.
    EXPECT_TRUE(
        drive().WaitUntil([&] { return drive().Count("write", "out.bin") == 1; }, kHangGuard));
    drive().SetDoorOpen(true);
    ASSERT_EQ(write(go_write.get(), "g", 1), 1);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit status carries the errno of its second write.
    EXPECT_EQ(Describe(WEXITSTATUS(status)), Describe(ENOMEDIUM));
    // Only the write made before the door opened reached the backing file.
    EXPECT_EQ(mt::ReadFile(Back("OUT.BIN")), "first");
}

TEST_F(FaultDrive, UnmountsWithoutWaitingForUsersOfTheMount) {
    mt::WriteFile(Back("held.bin"), "held");
    UniqueFd held(open(Mnt("held.bin").c_str(), O_RDONLY));
    ASSERT_TRUE(held) << strerror(errno);

    // A program parked inside the mount keeps it busy: a shell with its
    // current folder there, which says when it is running and then waits for
    // the test to close its input.
    int park[2], ready[2];
    // O_CLOEXEC keeps stray pipe ends out of the shell. The copies dup2 puts on stdin and stdout
    // have the flag cleared, so only those survive the exec.
    ASSERT_EQ(pipe2(park, O_CLOEXEC), 0);
    UniqueFd park_read(park[0]), park_write(park[1]);
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    UniqueFd ready_read(ready[0]), ready_write(ready[1]);
    const std::string mnt = Mnt("").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(mnt.c_str()) != 0 || dup2(park[0], STDIN_FILENO) != STDIN_FILENO ||
            dup2(ready[1], STDOUT_FILENO) != STDOUT_FILENO) {
            _exit(100);
        }
        // The shell prints "ready", then cat waits on stdin until every write end of the park pipe
        // is closed.
        execl("/bin/sh", "sh", "-c", "echo ready; exec cat >/dev/null",
              static_cast<char*>(nullptr));
        _exit(101);
    }
    // The parent drops its copies so that only park_write can keep cat waiting, and so that
    // reading ready cannot hang on its own write end.
    park_read.Close();
    ready_write.Close();
    char line[6] = {};
    // Six bytes, "ready\n", show the shell is running with its current folder inside the mount.
    ASSERT_EQ(read(ready_read.get(), line, sizeof line), 6);
    ASSERT_EQ(std::string(line, 6), "ready\n");

    drive().SetDoorOpen(true);
    // The unmount must return under the guard although an open handle and the parked shell still
    // use the mount.
    WithinHangGuard("FaultDrive destructor", [this] { drive_.reset(); });

    EXPECT_FALSE(IsFuseMount(scratch_ / "mnt"));
    WithinHangGuard("reading a file of the unmounted drive", [&] {
        char c;
        // The handle opened through the drive now fails with ENOTCONN instead of blocking; the
        // guard catches a hang.
        EXPECT_EQ(Describe(ErrnoOf(pread(held.get(), &c, 1, 0))), Describe(ENOTCONN));
    });
    EXPECT_EQ(mt::ReadFile(Back("held.bin")), "held");

    // Closing the last write end gives cat end of file, so the shell exits with status 0.
    park_write.Close();  // lets the child go
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FaultDrive, CallsKeepTheirPlaceAcrossClearLogSoAMarkStillCutsTheLog) {
    mt::WriteFile(Back("f.txt"), "f");
    struct stat st;
    ASSERT_EQ(stat(Mnt("f.txt").c_str(), &st), 0);
    const DriveLog before = drive().Log();
    ASSERT_FALSE(before.empty());
    // A mark is the seq the next call will get: the last logged seq plus 1.
    const LogMark mark = drive().Mark();
    EXPECT_EQ(mark.seq, before.Last()->seq + 1);

    // ClearLog empties the log but does not restart the numbering, so the first call after it
    // carries mark.seq.
    drive().ClearLog();
    EXPECT_TRUE(drive().Log().empty());
    EXPECT_EQ(Describe(ErrnoOf(stat(Mnt("none").c_str(), &st))), Describe(ENOENT));
    ASSERT_EQ(stat(Mnt("f.txt").c_str(), &st), 0);
    const DriveLog after = drive().Log();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.First()->seq, mark.seq) << after.Describe();
    // Numbers are consecutive, so nothing between two logged calls is skipped.
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i].seq, after[i - 1].seq + 1);
    EXPECT_EQ(after.Since(mark).size(), after.size());
    EXPECT_EQ(after.Failed().Count("getattr", "none"), 1u) << after.Describe();
    // The counts agree because names are matched in any letter case.
    EXPECT_EQ(after.Succeeded().Count("getattr", "F.TXT"), after.Count("getattr", "f.txt"))
        << after.Describe();
}

// ------------------------------------------------------------ the drive's log

// A log as the drive records it, with seq numbers as it gives them.
DriveLog SampleLog() {
    // Fields are op, name, offset, size, result and second name. An offset of -1 stands for a call
    // without one, a negative result is minus the errno, and the last field is a rename's new
    // name.
    std::vector<DriveOp> calls = {
        {"getattr", "ZIRVO20.BIN", -1, 0, 0, ""},
        {"open", "ZIRVO20.BIN", -1, 0, 0, ""},
        {"read", "zirvo20.bin", 0, 4096, 4096, ""},
        {"read", "ZIRVO20.BIN", 4096, 4096, -EIO, ""},
        {"rename", "ZIRVO.BIN", -1, 0, 0, "ZIRVO.EXE"},
        {"release", "ZIRVO20.BIN", -1, 0, 0, ""},
        {"read", "ZIRVO20.BIN", 4096, 4096, 4096, ""},
        {"truncate", "ZIRVO.EXE", -1, 0, -ENOMEDIUM, ""},
    };
    // Numbered 100 to 107, as the drive numbers calls it logs.
    for (std::size_t i = 0; i < calls.size(); ++i) calls[i].seq = 100 + i;
    return DriveLog(std::move(calls));
}

std::vector<std::uint64_t> Seqs(const DriveLog& log) {
    std::vector<std::uint64_t> seqs;
    for (const DriveOp& call : log) seqs.push_back(call.seq);
    return seqs;
}

// Every selection keeps log order. An empty op or name matches any. On matches a name in any
// letter case, either as the call's name or as a rename's new name. After, Before and Between are
// strict, Since includes its mark, and a selection can be cut at a call of the whole log.
TEST(DriveLog, SelectionsKeepTheCallsThatPassInTheirOrder) {
    const DriveLog log = SampleLog();
    const DriveOp& failed_read = log[3];
    struct Case {
        const char* what;
        DriveLog selected;
        std::vector<std::uint64_t> seqs;
    };
    const Case cases[] = {
        {"an op", log.Where("read"), {102, 103, 106}},
        {"op names are exact", log.Where("READ"), {}},
        {"names ignore letter case", log.Where("read", "Zirvo20.Bin"), {102, 103, 106}},
        {"an offset", log.Where("read", "", 4096), {103, 106}},
        {"offset 0 is an offset", log.Where("", "", 0), {102}},
        {"a rename by its old name", log.On("zirvo.bin"), {104}},
        {"a rename by its new name", log.On("ZIRVO.EXE"), {104, 107}},
        {"any call on a name", log.On("ZIRVO20.BIN"), {100, 101, 102, 103, 105, 106}},
        {"a predicate",
         log.Where([](const DriveOp& c) { return c.size == 4096; }),
         {102, 103, 106}},
        {"all but releases", log.Except("release"), {100, 101, 102, 103, 104, 106, 107}},
        {"failed calls", log.Failed(), {103, 107}},
        {"calls that succeeded", log.Succeeded(), {100, 101, 102, 104, 105, 106}},
        {"since a mark", log.Since(LogMark{105}), {105, 106, 107}},
        {"after a call", log.After(failed_read), {104, 105, 106, 107}},
        {"before a call", log.Before(failed_read), {100, 101, 102}},
        {"strictly between two calls", log.Between(log[1], log[4]), {102, 103}},
        {"a selection cut at a call of the whole log", log.Where("read").After(failed_read), {106}},
        {"selections chain",
         log.On("ZIRVO20.BIN").Succeeded().Except("release").Since(LogMark{102}),
         {102, 106}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Seqs(c.selected), c.seqs);
        EXPECT_EQ(c.selected.size(), c.seqs.size());
        EXPECT_EQ(c.selected.empty(), c.seqs.empty());
    }
}

TEST(DriveLog, AnswersFirstLastCountAndDescribesEachCallOnALine) {
    const DriveLog log = SampleLog();
    // First and Last return an empty optional on an empty selection rather than failing.
    EXPECT_EQ(log.Where("read").First()->seq, 102u);
    EXPECT_EQ(log.Where("read").Last()->seq, 106u);
    EXPECT_FALSE(log.Where("write").First().has_value());
    EXPECT_FALSE(log.Where("write").Last().has_value());
    EXPECT_EQ(log.Count("read", "ZIRVO20.BIN", 4096), 2u);
    EXPECT_EQ(log.Count("read", "ZIRVO20.BIN", 8192), 0u);
    EXPECT_TRUE(log[3].Failed());
    EXPECT_TRUE(log[3].Is("read", "zirvo20.bin", 4096));
    EXPECT_FALSE(log[3].Is("read", "zirvo20.bin", 0));

    // One line per call: seq, op, the name as logged, @offset and n=size when the call has them,
    // then = result with the errno by name. A rename shows old -> new.
    const std::string text = log.Describe();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    EXPECT_NE(text.find("#103 read ZIRVO20.BIN @4096 n=4096 = -EIO\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#104 rename ZIRVO.BIN -> ZIRVO.EXE = 0\n"), std::string::npos) << text;
    // An empty log still describes itself on one line.
    EXPECT_EQ(DriveLog().Describe(), "(no calls)\n");
}

// ------------------------------------------------------ scratch and mounts

TEST(ScratchMounts, ScratchDirIsFreshAndRemovedWithItsContents) {
    fs::path kept;
    {
        // Two scratch folders never share a path, and both are made empty under /tmp.
        ScratchDir a, b;
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(a.path().parent_path(), "/tmp");
        EXPECT_TRUE(fs::is_empty(a.path()));
        fs::create_directories(a / "x" / "y");
        mt::WriteFile(a / "x" / "y" / "f", "f");
        // x is left without write permission, yet removal must still succeed with the read-only
        // file inside it.
        fs::permissions(a / "x" / "y" / "f", fs::perms::owner_read);
        fs::permissions(a / "x", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(a / "x", a.path() / "x");
        kept = a.path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(ScratchMounts, ScratchDirLeavesMountsInsideItAlone) {
    // Held by pointer so the scratch folder can be destroyed while the mount inside it is still
    // up.
    auto scratch = std::make_unique<ScratchDir>();
    const fs::path where = *scratch / "tmpfs";
    const fs::path top = scratch->path();
    {
        mt::TmpfsMount tmpfs(where, 1 << 20);
        mt::WriteFile(where / "precious", "keep me");
        // Removing the scratch folder must leave the mounted tmpfs and its file alone.
        scratch.reset();
        EXPECT_EQ(mt::ReadFile(where / "precious"), "keep me");
    }
    // Cleans up what the scratch folder left behind once the tmpfs has been unmounted.
    fs::remove_all(top);
}

TEST(ScratchMounts, TmpfsMountRunsOutOfSpaceAtItsSize) {
    ScratchDir scratch;
    const fs::path where = scratch / "small";
    struct stat outside {};
    ASSERT_EQ(stat(scratch.path().c_str(), &outside), 0);
    {
        // A 64 KiB tmpfs; 64 chunks of 4096 bytes equal exactly that size, so ENOSPC must come
        // within the loop.
        mt::TmpfsMount tmpfs(where, std::uint64_t{64} * 1024);
        UniqueFd fd(open((where / "fill").c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_TRUE(fd) << strerror(errno);
        const std::string chunk(4096, 'z');
        std::uint64_t total = 0;
        int err = 0;
        for (int i = 0; i < 64 && err == 0; ++i) {
            const ssize_t n = write(fd.get(), chunk.data(), chunk.size());
            if (n < 0)
                err = errno;
            else
                total += static_cast<std::uint64_t>(n);
        }
        EXPECT_EQ(Describe(err), Describe(ENOSPC));
        EXPECT_LE(total, 64u * 1024);
    }
    struct stat after {};
    ASSERT_EQ(stat(where.c_str(), &after), 0);
    // Once unmounted, the mount point lies on the same device as the scratch folder again and is
    // empty.
    EXPECT_EQ(after.st_dev, outside.st_dev) << "unmounted again";
    EXPECT_TRUE(fs::is_empty(where));
}

TEST(ScratchMounts, ReadOnlyBindMountRejectsWritesButReads) {
    ScratchDir scratch;
    fs::create_directory(scratch / "src");
    mt::WriteFile(scratch / "src" / "f.txt", "source");
    {
        // A read-only view of src at scratch/ro: writes through it give EROFS, while src stays
        // writable and its changes show through.
        mt::ReadOnlyBindMount ro(scratch / "src", scratch / "ro");
        const fs::path f = scratch / "ro" / "f.txt";
        const std::vector<std::pair<const char*, Probe>> writes = {
            {"open for writing",
             [&] {
                 UniqueFd fd(open(f.c_str(), O_WRONLY));
                 return fd ? 0 : errno;
             }},
            {"create",
             [&] {
                 UniqueFd fd(open((scratch / "ro" / "n").c_str(), O_WRONLY | O_CREAT, 0644));
                 return fd ? 0 : errno;
             }},
            {"unlink", [&] { return ErrnoOf(unlink(f.c_str())); }},
            {"mkdir", [&] { return ErrnoOf(mkdir((scratch / "ro" / "d").c_str(), 0755)); }},
        };
        for (const auto& [what, probe] : writes) {
            SCOPED_TRACE(what);
            EXPECT_EQ(Describe(probe()), Describe(EROFS));
        }
        EXPECT_EQ(mt::ReadFile(f), "source");
        mt::WriteFile(scratch / "src" / "f.txt", "changed");
        EXPECT_EQ(mt::ReadFile(f), "changed") << "the source stays writable and shows through";
    }
    // After unmount ro is a plain folder again, and a file written there does not appear in src.
    mt::WriteFile(scratch / "ro" / "own.txt", "mine");
    EXPECT_FALSE(fs::exists(scratch / "src" / "own.txt")) << "unmounted again";
}

TEST(ScratchMounts, FileHelpersRoundTrip) {
    ScratchDir scratch;
    // Bytes with a NUL and 0xff inside must survive the round trip unchanged.
    const std::string bytes("a\0b\xff", 4);
    mt::WriteFile(scratch / "f", bytes);
    EXPECT_EQ(mt::ReadFile(scratch / "f"), bytes);
    mt::WriteFile(scratch / "f", "c");
    EXPECT_EQ(mt::ReadFile(scratch / "f"), "c") << "replaces, not appends";

    // The nanoseconds are at their largest, so any loss of precision would show.
    const struct timespec stamp = {987654321, 999999999};
    mt::SetModTime(scratch / "f", stamp);
    const struct timespec seen = mt::ModTime(scratch / "f");
    EXPECT_EQ(seen.tv_sec, stamp.tv_sec);
    EXPECT_EQ(seen.tv_nsec, stamp.tv_nsec);

    // The failure must come as a system_error whose code is ENOENT.
    try {
        mt::ReadFile(scratch / "missing");
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    EXPECT_THROW(mt::WriteFile(scratch / "no" / "dir", "x"), std::system_error);
    EXPECT_THROW(mt::ModTime(scratch / "missing"), std::system_error);
    EXPECT_THROW(mt::SetModTime(scratch / "missing", stamp), std::system_error);
}

// ------------------------------------------------------------ run folders

TEST(RunFolder, HoldsTheStampedTemplateInItsOwnFolderOrInAGivenOne) {
    ScratchDir outside;
    fs::path owned;
    {
        // A folder of its own, whose template image is 1000 bytes long.
        mt::RunFolder folder({1000, molvanex::sample::Broken::None, 3});
        // In uses an existing folder without owning it.
        mt::RunFolder given = mt::RunFolder::In(outside.path());
        owned = folder.path();
        EXPECT_NE(owned, outside.path());
        EXPECT_EQ(given.path(), outside.path());
        EXPECT_EQ(folder / "x", owned / "x");
        EXPECT_EQ(folder.image().size(), 1000u);
        for (const mt::RunFolder* f : {&folder, &given}) {
            // Each folder starts with only the template, holding the image bytes and carrying
            // kTemplateStamp as its time.
            EXPECT_EQ(mt::ReadFile(f->path() / mt::kTemplateName), f->image());
            EXPECT_TRUE(
                mt::SameTime(mt::ModTime(f->path() / mt::kTemplateName), mt::kTemplateStamp));
            EXPECT_EQ(f->Files().size(), 1u);
        }

        // Adds the old program with its own bytes, its stamp and mode 0444.
        folder.AddOldProgram(0444);
        const fs::path old = folder / mt::kOldProgramName;
        EXPECT_EQ(mt::ReadFile(old), folder.old_program());
        EXPECT_NE(folder.old_program(), folder.image());
        EXPECT_TRUE(mt::SameTime(mt::ModTime(old), mt::kOldProgramStamp));
        EXPECT_EQ(fs::status(old).permissions() & fs::perms::all, static_cast<fs::perms>(0444));
        // The map lists the files expected besides the template.
        folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
        given.ExpectFiles({});
    }
    // Its own folder is removed with it, and the given folder keeps the template it was given.
    EXPECT_FALSE(fs::exists(owned)) << "its own folder goes with it";
    EXPECT_TRUE(fs::exists(outside / mt::kTemplateName)) << "a given folder stays as it is";
}

TEST(RunFolder, ExpectFilesFailsOnEveryDifference) {
    using Change = std::function<void(const mt::RunFolder&)>;
    // The template's path inside a given folder, shared by the cases below.
    const auto template_of = [](const mt::RunFolder& f) { return f / mt::kTemplateName; };
    struct Case {
        const char* what;
        Change change;
        std::map<std::string, std::string> others;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a file too many",
         [](const mt::RunFolder& f) { mt::WriteFile(f / "ZIRVO.BIN", "x"); },
         {},
         "ZIRVO.BIN"},
        {"a file missing", [](const mt::RunFolder&) {}, {{"ZIRVO.EXE", "x"}}, "ZIRVO.EXE"},
        {"other bytes",
         [](const mt::RunFolder& f) { mt::WriteFile(f / "ZIRVO.EXE", "xyz"); },
         {{"ZIRVO.EXE", "xy"}},
         "3 bytes where 2 were expected; the first difference is at offset 2"},
        {"the template's bytes",
         [&](const mt::RunFolder& f) {
             std::string changed = f.image();
             // Flips the lowest bit of byte 100 and restores the stamp, so only the bytes differ.
             changed[100] = static_cast<char>(changed[100] ^ 1);
             mt::WriteFile(template_of(f), changed);
             mt::SetModTime(template_of(f), mt::kTemplateStamp);
         },
         {},
         "the first difference is at offset 100"},
        {"the template's stamp",
         [&](const mt::RunFolder& f) {
             // One nanosecond later is enough for ExpectFiles to report a difference.
             mt::SetModTime(template_of(f),
                            {mt::kTemplateStamp.tv_sec, mt::kTemplateStamp.tv_nsec + 1});
         },
         {},
         "was expected"},
        {"the template gone",
         [&](const mt::RunFolder& f) { fs::remove(template_of(f)); },
         {},
         "ZIRVO20.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so the changes do not pile up.
        const mt::RunFolder folder;
        c.change(folder);
        // Each difference must give a nonfatal failure whose message contains the expected text.
        EXPECT_NONFATAL_FAILURE(folder.ExpectFiles(c.others), c.says);
    }
}

}  // namespace
