// The one table of Win32 error codes: each code the file services must tell
// apart reaches them as the errno their errno table classifies as intended.
#include "platform/windows/windows_errors.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/errno_names.hpp"
#include "services/files/errno_table.hpp"

namespace molvanex {
namespace {

struct Case {
    DWORD windows_error;
    int error;
    std::optional<CriticalCondition> critical;  // met by a write
    bool disk_full;
};

TEST(WindowsErrors, EachCodeReachesTheFileServicesAsItsCondition) {
    const Case kCases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT, std::nullopt, false},
        {ERROR_PATH_NOT_FOUND, ENOTDIR, std::nullopt, false},
        {ERROR_ACCESS_DENIED, EACCES, std::nullopt, false},
        {ERROR_SHARING_VIOLATION, EACCES, std::nullopt, false},
        {ERROR_ALREADY_EXISTS, EEXIST, std::nullopt, false},
        {ERROR_FILE_EXISTS, EEXIST, std::nullopt, false},
        {ERROR_WRITE_PROTECT, EROFS, CriticalCondition::WriteProtected, false},
        {ERROR_NOT_READY, ENOMEDIUM, CriticalCondition::NotReady, false},
        {ERROR_DISK_FULL, ENOSPC, std::nullopt, true},
        {ERROR_HANDLE_DISK_FULL, ENOSPC, std::nullopt, true},
        {ERROR_CRC, EIO, CriticalCondition::Other, false},
        {ERROR_BAD_UNIT, ENODEV, CriticalCondition::NoSuchUnit, false},
        {ERROR_NETNAME_DELETED, ESTALE, CriticalCondition::NotReady, false},
        // A code no row names is an ordinary refusal.
        {ERROR_INVALID_EA_NAME, EACCES, std::nullopt, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.windows_error);
        const int error = ErrnoOfWindowsError(c.windows_error);
        EXPECT_EQ(error, c.error);
        const ErrnoClass seen = ClassifyErrno(error, FileOp::Write);
        EXPECT_EQ(seen.critical, c.critical);
        EXPECT_EQ(seen.disk_full, c.disk_full);
    }
}

TEST(WindowsErrors, TheMissingErrnoNamesAreDistinctFromTheLibrarysOwn) {
    for (int added : {EDQUOT, ENOMEDIUM, ESTALE})
        for (int own : {EACCES, ENOENT, EIO, ENOSPC, EROFS, ENOTCONN, ETIMEDOUT, EEXIST})
            EXPECT_NE(added, own);
}

}  // namespace
}  // namespace molvanex
