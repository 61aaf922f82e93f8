#include "support/copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "services/errors.hpp"
#include "services/name_lookup.hpp"
#include "services/unique_fd.hpp"
#include "support/nul_name.hpp"

namespace molvanex {

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr std::string_view kCall = "CopyFileKeepingStamp";

// One block buffer for the life of the program, reused by every call.
std::array<char, kBlockSize> block_buffer;

ssize_t ReadBlock(int fd) {
    for (;;) {
        ssize_t n = ::read(fd, block_buffer.data(), block_buffer.size());
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Writes all n bytes; false with errno set when a write is refused or the
// file system takes no more (a full disk shows as a short write).
bool WriteBlock(int fd, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(fd, block_buffer.data() + done, n - done);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (k == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

std::int16_t CopyFileKeepingStamp(const std::string& source, const std::string& target,
                                  std::int16_t& result) {
    auto finish = [&result](std::int16_t code) {
        result = code;
        return code;
    };

    const ResolvedName source_name = ResolveName(PathBeforeNul(source), kCall);
    UniqueFd in(::open(source_name.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!in) {
        const int error = errno;
        RaiseIfCritical(error, FileOp::Open, kCall);
        return finish(static_cast<std::int16_t>(ClassifyErrno(error, FileOp::Open).dos_error));
    }
    struct stat source_stat {};
    const bool have_stamp = ::fstat(in.get(), &source_stat) == 0;

    const ResolvedName target_name = ResolveName(PathBeforeNul(target), kCall);
    struct stat target_stat {};
    if (::stat(target_name.path.c_str(), &target_stat) == 0 &&
        (!S_ISREG(target_stat.st_mode) || (target_stat.st_mode & S_IWUSR) == 0)) {
        // A read-only or non-regular target is refused; it stays untouched.
        return finish(-1);
    }
    UniqueFd out(::open(target_name.path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!out) {
        RaiseIfCritical(errno, FileOp::Create, kCall);
        return finish(-1);
    }

    // Only a read of 0 bytes ends the copy: a short block in the middle of a
    // file (which some file systems give) must not cut the copy short.
    for (;;) {
        const ssize_t n = ReadBlock(in.get());
        if (n < 0) {
            RaiseIfCritical(errno, FileOp::Read, kCall);
            return finish(-1);
        }
        if (n == 0) break;
        if (!WriteBlock(out.get(), static_cast<std::size_t>(n))) {
            RaiseIfCritical(errno, FileOp::Write, kCall);
            out.reset();
            in.reset();
            return finish(-1);
        }
    }

    in.reset();
    if (have_stamp) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, source_stat.st_mtim};
        ::futimens(out.get(), times);
    }
    out.reset();
    return finish(0);
}

}  // namespace molvanex
