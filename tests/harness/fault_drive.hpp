// A drive that fails on demand: a FUSE passthrough of a backing folder,
// served from a thread of the test process, whose faults the test switches
// while the program under test works inside the mount.
//
// The kernel is told to cache nothing (entry, attribute and negative
// timeouts 0, direct I/O on every open, no writeback cache), so each
// system call of the program reaches the drive: every read(2)/write(2)
// arrives with its own offset and size (a call larger than the transfer
// limit, 128 KiB by default, arrives as several). Lookups arrive as
// "getattr".
//
// Every call is recorded, failed ones included. Names are base names; the
// root folder is "/"; an fsync(2) of a folder arrives as "fsyncdir". Calls
// without an offset record -1; "truncate" records the new length as its size.
// Log() hands out a DriveLog, which answers the questions a test asks of the
// calls (which calls on a file, at an offset, failed, since a mark, between
// two calls) and describes them for a failure message.
//
// Needs root (mounts through /dev/fuse without allow_other; only processes
// of the same user can enter the mount).
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace molvanex::testing {

// Which call a one-shot fault waits for.
struct Trigger {
    // Operation name as logged: "open", "create", "read", "write", "getattr",
    // "unlink", "rename", "link", "release", "flush", "utimens", "fsync",
    // "fsyncdir", "statfs", "readdir", "truncate", ... (see DriveOp::op);
    // empty matches any.
    std::string op;
    // Base name, compared without regard to letter case; empty matches any.
    // A rename matches by its old or its new name.
    std::string name;
    // When given, the call's offset must equal it. Only reads and writes carry
    // an offset; every other call has -1.
    std::optional<std::int64_t> offset;
};

// One call the drive received.
struct DriveOp {
    // "getattr", "access", "opendir", "readdir", "releasedir", "fsyncdir",
    // "open", "create", "mknod", "read", "write", "flush", "fsync", "release",
    // "truncate", "utimens", "chmod", "chown", "unlink", "rename", "link",
    // "symlink", "readlink", "mkdir", "rmdir", "statfs".
    std::string op;
    std::string name;     // base name as the kernel gave it
    std::int64_t offset;  // reads and writes; -1 otherwise
    std::uint64_t size;   // bytes asked for (reads, writes), new length (truncate)
    int result;           // 0 or a byte count on success, -errno on failure
    std::string target;   // rename and link: the new base name; else empty
    // rename: the flags the call asked for (RENAME_NOREPLACE, ...); else 0.
    unsigned flags = 0;
    // The call's place in the drive's log: the drive's n-th call, counted from
    // 0 since it was mounted. ClearLog does not restart the count.
    std::uint64_t seq = 0;

    // Whether this is a call of `op` (exact; empty matches any) on `name`
    // (letter case ignored; empty matches any; a rename or link matches by its
    // old and by its new name), and at `offset` when one is given. The rule
    // by which Trigger, FaultDrive::Count and DriveLog pick calls.
    bool Is(std::string_view op, std::string_view name = {},
            std::optional<std::int64_t> offset = std::nullopt) const;
    bool Failed() const { return result < 0; }
};

// Whether the program under test made `call` itself: every call but
// "release" and "releasedir", which the kernel sends on its own when the last
// reference to an open file or folder goes (possibly after the program moved
// on, so their place in the log is not the program's), and "access", which
// only a harness's change into the folder makes, before the program starts.
// Loops that place a fault or a kill at the k-th call count these.
bool MadeByTheProgram(const DriveOp& call);

// One line: "#12 read ZIRVO20.BIN @43264 n=8 = -EIO", a rename as
// "#30 rename ZIRVO.BIN -> ZIRVO.EXE = 0", with " flags=1" before the "="
// when it asked for flags.
std::ostream& operator<<(std::ostream& out, const DriveOp& call);

// A point in the drive's log (FaultDrive::Mark): the calls recorded after it
// are those DriveLog::Since keeps.
struct LogMark {
    std::uint64_t seq;  // the seq the next call will get
};

// Calls the drive recorded, oldest first: the whole log as FaultDrive::Log
// gave it, or a selection from it. Every selection is a new DriveLog holding
// the calls that pass, still in order and still with their seq, so that a
// selection can be cut again at a call or a mark taken from anywhere.
class DriveLog {
public:
    DriveLog() = default;
    // `calls` must be in the order of their seq.
    explicit DriveLog(std::vector<DriveOp> calls);

    // Calls that are DriveOp::Is(op, name, offset).
    DriveLog Where(std::string_view op, std::string_view name = {},
                   std::optional<std::int64_t> offset = std::nullopt) const;
    // Calls for which `pred` holds.
    template <std::predicate<const DriveOp&> Pred>
    DriveLog Where(Pred pred) const {
        std::vector<DriveOp> kept;
        for (const DriveOp& call : calls_) {
            if (pred(call)) kept.push_back(call);
        }
        return DriveLog(std::move(kept));
    }
    // Calls of any kind on `name`: Where("", name).
    DriveLog On(std::string_view name) const;
    // Calls other than those of `op`. The kernel sends "release" when the
    // last reference to an open file goes, which may be well after the
    // close(2): a program that is waiting can still show one, so a check that
    // it made no calls leaves them out.
    DriveLog Except(std::string_view op) const;
    DriveLog Failed() const;
    DriveLog Succeeded() const;

    // Calls recorded after `mark` was taken.
    DriveLog Since(LogMark mark) const;
    // Calls recorded after `call`, before `call`, and strictly between the two.
    DriveLog After(const DriveOp& call) const;
    DriveLog Before(const DriveOp& call) const;
    DriveLog Between(const DriveOp& first, const DriveOp& last) const;

    // Where(op, name, offset).size().
    std::size_t Count(std::string_view op, std::string_view name = {},
                      std::optional<std::int64_t> offset = std::nullopt) const;
    std::optional<DriveOp> First() const;
    std::optional<DriveOp> Last() const;

    bool empty() const { return calls_.empty(); }
    std::size_t size() const { return calls_.size(); }
    const DriveOp& operator[](std::size_t i) const { return calls_.at(i); }
    std::vector<DriveOp>::const_iterator begin() const { return calls_.begin(); }
    std::vector<DriveOp>::const_iterator end() const { return calls_.end(); }

    // Every call, one line each (as operator<< writes a DriveOp), for a
    // failure message; "(no calls)" when there are none.
    std::string Describe() const;

private:
    std::vector<DriveOp> calls_;
};

// What a function given to FaultDrive::DecideEachCall answers for one call.
// The default, {}, lets the call go on as usual.
struct CallVerdict {
    // Nonzero: the call fails with -err and has no other effect.
    int err = 0;
    // The door opens (as FaultDrive::SetDoorOpen(true)) and the call already
    // fails with ENOMEDIUM.
    bool opens_door = false;
    // The medium is write-protected from this call on, this call included
    // (as FaultDrive::SetWriteProtected(true)).
    bool write_protects = false;
    // From this call on, this call included, at most this many bytes are
    // written (as FaultDrive::SetSpaceLimit).
    std::optional<std::uint64_t> space_limit;
};

class FaultDrive {
public:
    // Mounts a passthrough of `backing` (an existing folder) at `mountpoint`
    // (an existing empty folder) and starts serving it. Throws
    // std::runtime_error when the mount fails.
    FaultDrive(std::filesystem::path backing, std::filesystem::path mountpoint);
    // Clears all faults, stops serving and unmounts (lazily, so a process
    // still inside the mount does not keep it alive; its pending and later
    // calls fail with ENOTCONN). Never waits on the program under test.
    ~FaultDrive();
    FaultDrive(const FaultDrive&) = delete;
    FaultDrive& operator=(const FaultDrive&) = delete;

    const std::filesystem::path& backing() const;
    const std::filesystem::path& mountpoint() const;

    // Fault switches. All are thread-safe and take effect with the next call
    // the drive receives.

    // While open, every call fails with ENOMEDIUM (release and flush too,
    // though the kernel ignores their result; release still closes the
    // backing file).
    void SetDoorOpen(bool open);
    bool DoorOpen() const;
    // While set, every modifying call fails with EROFS: create, mknod, write,
    // truncate, unlink, rename, utimens, chmod, chown, mkdir, rmdir, link,
    // symlink, open for writing or with O_TRUNC, and access with W_OK.
    void SetWriteProtected(bool on);
    // From now on at most `bytes` more bytes are written in total: a write
    // that crosses the limit writes what fits and returns that short count;
    // a write with nothing left fails with ENOSPC. nullopt lifts the limit.
    void SetSpaceLimit(std::optional<std::uint64_t> bytes);
    // Bytes still allowed by the space limit; nullopt when there is none.
    std::optional<std::uint64_t> SpaceLeft() const;
    // The first call matching `when` fails with -err and has no other effect.
    // Several may be armed; each fires once, oldest first. Takes precedence
    // over write protection and the space limit. Beware that the kernel
    // remembers ENOSYS for some calls and stops sending them.
    void FailOnce(Trigger when, int err);
    // When the first call matching `when` arrives, the door opens (as
    // SetDoorOpen(true)) and that call already fails with ENOMEDIUM. One-shot.
    void OpenDoorOn(Trigger when);
    // The first "fsync" matching `when` (its op is taken as "fsync") fails
    // with EIO, and its file loses every write since its last successful
    // fsync -- since it was created, for a file the drive created; since it
    // was first opened for writing, for one that was there before: its bytes
    // go back to what they were then, as when a disk fails to write back
    // what was cached. A later fsync succeeds and brings nothing back.
    // One-shot, armed and fired as FailOnce.
    void LoseWritesOnFsync(Trigger when);
    // When the first call matching `when` arrives, `action` runs on the
    // drive's thread before the call is served (and before any fault is
    // decided for it); then the call goes on as usual. The drive is locked
    // meanwhile: `action` may change the backing folder, but must neither
    // enter the mount nor call this object. One-shot.
    void OnCall(Trigger when, std::function<void()> action);
    // From now on every call the drive receives is first shown to `decide`,
    // whose verdict takes precedence over every other fault: a test can pick
    // calls by their place in a run (the n-th of some kind) rather than by
    // their op, name and offset, or act at one instant of a run. `decide`
    // sees the call as it will be logged, without its result and seq. It runs
    // on the drive's thread with the drive locked, so it must neither enter
    // the mount nor call this object; it may read the backing folder, which
    // then holds exactly what the calls before this one did, and may signal
    // the process under test. An empty function ends it, as ClearFaults does.
    void DecideEachCall(std::function<CallVerdict(const DriveOp&)> decide);
    // Door closed, not write-protected, no space limit, nothing armed, no
    // action waiting. The medium's kind (SetWithoutLinksOrNoReplace) stays.
    void ClearFaults();

    // The kind of medium. While set, the drive has neither hard links nor the
    // rename's no-replace flag, as a FAT medium served by fusefat: "link"
    // fails with EPERM and a "rename" that asks for RENAME_NOREPLACE with
    // EINVAL (both logged); a plain rename still works. Off by default.
    void SetWithoutLinksOrNoReplace(bool on);

    // Observation.
    // Every call recorded so far (since the last ClearLog), failed ones
    // included.
    DriveLog Log() const;
    // The log as it stands now, to ask later what happened since.
    LogMark Mark() const;
    void ClearLog();
    // Calls recorded so far that are DriveOp::Is(op, name, offset), failed
    // ones included: Log().Count(op, name, offset) without the copy.
    std::size_t Count(std::string_view op, std::string_view name,
                      std::optional<std::int64_t> offset = std::nullopt) const;
    // Polls `pred` (never while holding the drive's lock, so it may call
    // Count or Log) until it holds, re-checking whenever the drive records a
    // call and at least every 10 ms. Returns false when `timeout` passes.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace molvanex::testing
