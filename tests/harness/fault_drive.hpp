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
// root folder is "/". Calls without an offset record -1; "truncate" records
// the new length as its size.
//
// Needs root (mounts through /dev/fuse without allow_other; only processes
// of the same user can enter the mount).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molvanex::testing {

// Which call a one-shot fault waits for.
struct Trigger {
  // Operation name as logged: "open", "create", "read", "write", "getattr",
  // "unlink", "rename", "release", "flush", "utimens", "fsync", "statfs",
  // "readdir", "truncate", ... (see DriveOp::op).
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
  // "getattr", "access", "opendir", "readdir", "releasedir", "open",
  // "create", "mknod", "read", "write", "flush", "fsync", "release",
  // "truncate", "utimens", "chmod", "chown", "unlink", "rename", "link",
  // "symlink", "readlink", "mkdir", "rmdir", "statfs".
  std::string op;
  std::string name;      // base name as the kernel gave it
  std::int64_t offset;   // reads and writes; -1 otherwise
  std::uint64_t size;    // bytes asked for (reads, writes), new length (truncate)
  int result;            // 0 or a byte count on success, -errno on failure
  std::string target;    // rename and link: the new base name; else empty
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
  // Door closed, not write-protected, no space limit, nothing armed.
  void ClearFaults();

  // Observation.
  std::vector<DriveOp> Log() const;
  void ClearLog();
  // Calls of `op` on `name` (letter case ignored; empty matches any; a
  // rename or link counts under its old and its new name), failed ones
  // included, optionally only those at `offset`.
  std::size_t Count(std::string_view op, std::string_view name,
                    std::optional<std::int64_t> offset = std::nullopt) const;
  // Polls `pred` (never while holding the drive's lock, so it may call
  // Count or Log) until it holds, re-checking whenever the drive records a
  // call and at least every 10 ms. Returns false when `timeout` passes.
  bool WaitUntil(std::function<bool()> pred, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace molvanex::testing
