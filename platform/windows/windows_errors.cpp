#include "platform/windows/windows_errors.hpp"

#include <cerrno>

#include "platform/errno_names.hpp"

namespace molvanex {

namespace {

struct ErrorRow {
    std::uint32_t windows_error;  // the ERROR_ code, by number
    int error;
};

// Which errno each code stands for is chosen by what the errno table of the
// file services makes of it: a drive not ready must reach it as ENOMEDIUM,
// a write-protected disk as EROFS, a full disk as ENOSPC, and "path not
// found" as ENOTDIR so that the disk operating system's own code 3 comes
// back from the copy.
constexpr ErrorRow kWindowsErrors[] = {
    {1, EINVAL},          // ERROR_INVALID_FUNCTION
    {2, ENOENT},          // ERROR_FILE_NOT_FOUND
    {3, ENOTDIR},         // ERROR_PATH_NOT_FOUND
    {4, EMFILE},          // ERROR_TOO_MANY_OPEN_FILES
    {5, EACCES},          // ERROR_ACCESS_DENIED
    {6, EBADF},           // ERROR_INVALID_HANDLE
    {8, ENOMEM},          // ERROR_NOT_ENOUGH_MEMORY
    {14, ENOMEM},         // ERROR_OUTOFMEMORY
    {15, ENODEV},         // ERROR_INVALID_DRIVE
    {17, EXDEV},          // ERROR_NOT_SAME_DEVICE
    {19, EROFS},          // ERROR_WRITE_PROTECT
    {20, ENODEV},         // ERROR_BAD_UNIT
    {21, ENOMEDIUM},      // ERROR_NOT_READY: the drive door is open, no disk
    {23, EIO},            // ERROR_CRC
    {25, EIO},            // ERROR_SEEK
    {27, EIO},            // ERROR_SECTOR_NOT_FOUND
    {29, EIO},            // ERROR_WRITE_FAULT
    {30, EIO},            // ERROR_READ_FAULT
    {31, EIO},            // ERROR_GEN_FAILURE
    {32, EACCES},         // ERROR_SHARING_VIOLATION: another program holds it
    {33, EACCES},         // ERROR_LOCK_VIOLATION
    {39, ENOSPC},         // ERROR_HANDLE_DISK_FULL
    {50, ENOSYS},         // ERROR_NOT_SUPPORTED (no hard links, say)
    {51, ENOTCONN},       // ERROR_REM_NOT_LIST: the network drive is down
    {53, ENOENT},         // ERROR_BAD_NETPATH
    {59, ENOTCONN},       // ERROR_UNEXP_NET_ERR
    {64, ESTALE},         // ERROR_NETNAME_DELETED
    {67, ENOENT},         // ERROR_BAD_NET_NAME
    {80, EEXIST},         // ERROR_FILE_EXISTS
    {82, EACCES},         // ERROR_CANNOT_MAKE
    {87, EINVAL},         // ERROR_INVALID_PARAMETER
    {112, ENOSPC},        // ERROR_DISK_FULL
    {121, ETIMEDOUT},     // ERROR_SEM_TIMEOUT
    {123, ENOENT},        // ERROR_INVALID_NAME
    {145, ENOTEMPTY},     // ERROR_DIR_NOT_EMPTY
    {161, ENOENT},        // ERROR_BAD_PATHNAME
    {183, EEXIST},        // ERROR_ALREADY_EXISTS
    {206, ENAMETOOLONG},  // ERROR_FILENAME_EXCED_RANGE
    {267, ENOTDIR},       // ERROR_DIRECTORY
    {1005, ENOMEDIUM},    // ERROR_UNRECOGNIZED_VOLUME: a disk not formatted
    {1117, EIO},          // ERROR_IO_DEVICE
    {1231, ENOTCONN},     // ERROR_NETWORK_UNREACHABLE
    {1392, EIO},          // ERROR_FILE_CORRUPT
};

}  // namespace

int ErrnoOfWindowsError(std::uint32_t windows_error) {
    for (const ErrorRow& row : kWindowsErrors)
        if (row.windows_error == windows_error) return row.error;
    return EACCES;
}

}  // namespace molvanex
