#include "support/presence_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/unique_fd.hpp"
#include "services/errors/errors.hpp"
#include "services/files/errno_table.hpp"
#include "services/files/name_lookup.hpp"
#include "support/nul_name.hpp"

namespace molvanex {

std::int16_t FileIsPresent(const std::string& name, std::int16_t& result) {
    constexpr std::string_view kCall = "FileIsPresent";
    const ResolvedName resolved = ResolveName(PathBeforeNul(name), kCall);
    // O_NONBLOCK: a FIFO of that name must not hold the probe forever.
    UniqueFd fd(::open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        RaiseIfCritical(errno, FileOp::Open, kCall);
        result = 0;
        return result;
    }
    // A directory opens for reading here, but it is no program file: as on
    // the system the program comes from, it does not count as present. A
    // file that opened and cannot be looked at is present; a drive that
    // fails the look, or the close, is not ready and is raised: answering
    // "absent" would let the run go on as if there were no such file.
    struct stat st {};
    bool present = true;
    if (::fstat(fd.get(), &st) == 0) {
        present = !S_ISDIR(st.st_mode);
    } else {
        RaiseIfCritical(errno, FileOp::Query, kCall);
    }
    if (const int error = fd.Close(); error != 0) RaiseIfCritical(error, FileOp::Close, kCall);
    result = present ? -1 : 0;
    return result;
}

}  // namespace molvanex
