// The one table that turns a Win32 error code (GetLastError) into the errno
// the file calls report (platform/file_calls.hpp): the errno is the error
// currency above the platform layer, and the file services' errno table
// decides from it what is raised. Pure: it needs no Windows header, so it
// can be read and tested anywhere.
#pragma once

#include <cstdint>

namespace molvanex {

// The errno standing for `windows_error`. A code the table does not name is
// an ordinary refusal, EACCES: what the disk operating system calls "access
// denied".
int ErrnoOfWindowsError(std::uint32_t windows_error);

}  // namespace molvanex
