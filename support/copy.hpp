// A byte-for-byte copy of one file that keeps the source's time of last change.
#pragma once

#include <cstdint>
#include <string>

namespace molvanex {

// Copies `source` to `target` in 4096-byte blocks. Both names end with a NUL
// byte that the caller appends; the path is what stands before the first NUL.
//
// The target is always a NEW file. An entry of the target's name (in any
// letter case) is removed first, as a name: a symbolic or hard link there is
// never written through, whatever it leads to. The new file is then made
// exclusively, without following a link, under the upper-cased name. A
// target that is the source itself -- the same file (a hard link to it, or
// the file a source that is a symbolic link leads to) or the source's own
// entry -- is refused, and so is a folder or other special file and a file
// without the owner's write bit (also for root); a refused target is left as
// it was.
//
// The result is stored into `result` and returned:
//    0  complete: the target holds every byte of the source and carries its
//       modification time to the nanosecond, flushed to its medium (fsync)
//       before it was closed; both files are closed;
//   -1  the target is refused or cannot be created, or a block cannot be
//       written in full or flushed (a full disk); a partly written target
//       stays on disk;
//   >0  the DOS error code for a refused open of the source (2 when it does
//       not exist); nothing is created or removed.
// A hardware condition (drive not ready, write-protected medium, I/O error) is
// not a result: it is raised as a TrappedError of the calling step, after the
// descriptors of the abandoned attempt are closed, so that a retried copy
// starts cleanly from its beginning and makes the target anew. So is a flush
// that fails with one: what it was to write may be lost for good, and only a
// copy made anew is known to reach the medium.
std::int16_t CopyFileKeepingStamp(const std::string& source, const std::string& target,
                                  std::int16_t& result);

}  // namespace molvanex
