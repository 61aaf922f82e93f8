// A byte-for-byte copy of one file that keeps the source's time of last change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/errors/errors.hpp"
#include "services/files/file_services.hpp"

namespace molvanex {

// What a caller may ask of the copy besides the bytes: that the source be
// the very file its checks passed, and what the copy made.
struct CopyCheck {
    // In: the source as the checks saw it. The copy then reads only that
    // file -- the same device and inode, of unchanged length and time of
    // last change, before and after the copy -- and never more than that
    // length.
    std::optional<FileIdentity> expected_source;
    // Out: the source was another file, or changed, before the copy was
    // complete; the result is then -1 and the target, if made, is not the
    // copy.
    bool source_changed = false;
    // Out, when the result is not 0: why, for a report apart from the
    // screens -- the file, what was refused and the host error ("ZIRVO.BIN",
    // "cannot create", EACCES), or the check in words ("ZIRVO20.BIN",
    // "changed during the run"). Empty after a complete copy.
    ErrorContext failure;
    // Out, when the result is 0: the identity of the copy made, and a pin
    // that keeps it that file for as long as the caller holds it.
    FileIdentity made;
    FilePin made_pin;
};

// Copies `source` to `target` in 4096-byte blocks. Both names end with a NUL
// byte that the caller appends; the path is what stands before the first NUL.
//
// The source must be a regular file: it is opened without following a link
// and without waiting (a FIFO does not hold the copy up), and a link or any
// other entry is refused as the system refuses an open. At most the length
// it had when it opened is copied, so a source that grows cannot fill the
// disk.
//
// The target is always a NEW file. An entry of the target's name (in any
// letter case) is removed first, as a name, whatever its permissions: a
// symbolic or hard link there is never written through, whatever it leads
// to, and a leftover read-only file does not block the copy. A hard link to
// the source is such a name too: removing it leaves the source its own name
// and its bytes. The new file is then made exclusively, without following a
// link, under the upper-cased name, and is readable and writable by its
// owner whatever the umask. A target whose removal would take the source --
// the source's own entry, or the only name of the source's file -- is
// refused, and so is a folder; a refused target is left as it was.
//
// A termination signal (SIGTERM, SIGHUP, SIGQUIT) ends the program between
// two blocks (EndBySignal), the descriptors closed.
//
// The result is stored into `result` and returned:
//    0  complete: the target holds every byte of the source and carries its
//       modification time to the nanosecond, flushed to its medium (fsync)
//       before it was closed; both files are closed;
//   -1  the target is refused or cannot be created, or a block cannot be
//       written in full or flushed (a full disk), or (with `check`) the
//       source is not the file expected; a partly written target stays on
//       disk;
//   >0  the DOS error code for a refused open of the source (2 when it does
//       not exist); nothing is created or removed.
// A hardware condition (drive not ready, write-protected medium, I/O error) is
// not a result: it is raised as a TrappedError of the calling step, after the
// descriptors of the abandoned attempt are closed, so that a retried copy
// starts cleanly from its beginning and makes the target anew. So is a flush
// that fails with one: what it was to write may be lost for good, and only a
// copy made anew is known to reach the medium.
std::int16_t CopyFileKeepingStamp(const std::string& source, const std::string& target,
                                  std::int16_t& result, CopyCheck* check = nullptr);

}  // namespace molvanex
