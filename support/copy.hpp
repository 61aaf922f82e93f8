// A byte-for-byte copy of one file that keeps the source's time of last change.
#pragma once

#include <cstdint>
#include <string>

namespace molvanex {

// Copies `source` to `target` in 4096-byte blocks. Both names end with a NUL
// byte that the caller appends; the path is what stands before the first NUL.
// The result is stored into `result` and returned:
//    0  complete: the target holds every byte of the source and carries its
//       modification time to the nanosecond; both files are closed;
//   -1  the target cannot be created (an existing target without the owner's
//       write bit is refused, also for root), or a block cannot be written in
//       full (a full disk); a partly written target stays on disk;
//   >0  the DOS error code for a refused open of the source (2 when it does
//       not exist); nothing is created.
// A hardware condition (drive not ready, write-protected medium, I/O error) is
// not a result: it is raised as a TrappedError of the calling step, after the
// descriptors of the abandoned attempt are closed, so that a retried copy
// starts cleanly from its beginning.
std::int16_t CopyFileKeepingStamp(const std::string& source, const std::string& target,
                                  std::int16_t& result);

}  // namespace molvanex
