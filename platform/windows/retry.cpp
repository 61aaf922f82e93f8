// WriteAll (platform/retry.hpp) on Windows: WriteFile on the handle behind
// the C runtime's descriptor. Nothing interrupts a Win32 call as a signal
// does a POSIX one, so only short writes are continued.
#include "platform/retry.hpp"

#include <io.h>
#include <windows.h>

#include <algorithm>

#include "platform/windows/windows_errors.hpp"

namespace molvanex {

int WriteAll(int fd, std::string_view bytes) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return EBADF;
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr))
            return ErrnoOfWindowsError(GetLastError());
        if (written == 0) return ENOSPC;
        bytes.remove_prefix(written);
    }
    return 0;
}

}  // namespace molvanex
