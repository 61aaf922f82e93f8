#include "support/copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "platform/posix/retry.hpp"
#include "platform/posix/signals.hpp"
#include "platform/posix/unique_fd.hpp"
#include "services/errors/errors.hpp"
#include "services/errors/program_end.hpp"
#include "services/files/errno_table.hpp"
#include "services/files/file_services.hpp"
#include "services/files/name_lookup.hpp"
#include "services/text/cp437.hpp"
#include "support/nul_name.hpp"

namespace molvanex {

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr std::string_view kCall = "CopyFileKeepingStamp";

// One block buffer for the life of the program, reused by every call.
std::array<char, kBlockSize> block_buffer;

// Reads up to `most` bytes (at most a block) into the block buffer.
ssize_t ReadBlock(int fd, std::size_t most) {
    return RetryOnEintr(
        [&] { return ::read(fd, block_buffer.data(), std::min(most, block_buffer.size())); });
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` with its last component upper-cased: the name a new file gets.
std::string UpperCaseLastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + UpperCase(std::string_view(path).substr(base));
}

enum class Clearing { Done, Refused };

// Removes the entry `target` names -- the entry itself, never what a link
// leads to -- so that the copy can be made as a new file. Refused (nothing
// removed) when the entry is the template itself: the very file the copy
// reads (a hard link to it) or the template's own entry; and when it is a
// folder. Anything else is only a name: a symbolic link whatever it leads
// to, a file of any permissions, a leftover FIFO. A hardware condition is
// raised.
Clearing ClearTarget(const std::string& target, const struct stat& source_file,
                     const std::string& source_entry_path) {
    struct stat entry {};
    if (::lstat(target.c_str(), &entry) != 0) {
        const int error = errno;
        RaiseIfCritical(error, FileOp::Query, kCall);
        // Nothing there (or nothing reachable): the create meets the refusal.
        return Clearing::Done;
    }
    struct stat source_entry {};
    if (SameFile(entry, source_file) ||
        (::lstat(source_entry_path.c_str(), &source_entry) == 0 && SameFile(entry, source_entry)))
        return Clearing::Refused;
    if (S_ISDIR(entry.st_mode)) return Clearing::Refused;
    if (::unlink(target.c_str()) != 0) {
        const int error = errno;
        if (error == ENOENT) return Clearing::Done;  // gone meanwhile
        RaiseIfCritical(error, FileOp::Delete, kCall);
        return Clearing::Refused;
    }
    return Clearing::Done;
}

// Gives the new copy its owner's read and write permission, which a strict
// umask (0277, 0777) would leave out: the run patches it later, and a
// leftover it cannot write would only block the next run. Other bits stay
// as the umask made them.
void LetOwnerWrite(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        RaiseIfCritical(errno, FileOp::Query, kCall);
        return;
    }
    constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
    if ((st.st_mode & kOwnerReadWrite) == kOwnerReadWrite) return;
    if (::fchmod(fd, (st.st_mode & 07777) | kOwnerReadWrite) != 0)
        RaiseIfCritical(errno, FileOp::Write, kCall);
}

// Ends the program between two blocks when a termination signal came: a
// large source must not keep SIGTERM waiting.
void EndIfTerminating() {
    if (const int signal_number = PendingTerminationSignal()) EndBySignal(signal_number);
}

}  // namespace

std::int16_t CopyFileKeepingStamp(const std::string& source, const std::string& target,
                                  std::int16_t& result, CopyCheck* check) {
    auto finish = [&result](std::int16_t code) {
        result = code;
        return code;
    };
    const auto changed = [&] {
        if (check != nullptr) check->source_changed = true;
        return finish(-1);
    };
    if (check != nullptr) check->source_changed = false;

    // No link is followed and nothing waits: a FIFO answers at once and is
    // refused below with every other entry that is not a regular file.
    const ResolvedName source_name = ResolveName(PathBeforeNul(source), kCall);
    UniqueFd in(::open(source_name.path.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in) {
        const int error = errno;
        RaiseIfCritical(error, FileOp::Open, kCall);
        return finish(static_cast<std::int16_t>(ClassifyErrno(error, FileOp::Open).dos_error));
    }
    // The source's identity: the one the caller checked, and a target that
    // is the same file is refused.
    struct stat source_stat {};
    if (::fstat(in.get(), &source_stat) != 0) {
        RaiseIfCritical(errno, FileOp::Query, kCall);
        return finish(-1);
    }
    if (check != nullptr && check->expected_source &&
        !IdentityFromStat(source_stat).UnchangedSince(*check->expected_source))
        return changed();
    if (!S_ISREG(source_stat.st_mode)) return finish(dos::kAccessDenied);

    // The copy is a new file under the target's name: whatever the name
    // stood for is removed as a name, and the file is made exclusively and
    // without following a link, so that nothing the name led to -- the
    // template through a link, a file elsewhere -- is ever written.
    const ResolvedName target_name = ResolveName(PathBeforeNul(target), kCall);
    if (target_name.found &&
        ClearTarget(target_name.path, source_stat, source_name.path) == Clearing::Refused)
        return finish(-1);
    const std::string new_path = UpperCaseLastComponent(target_name.path);
    UniqueFd out(::open(new_path.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (!out) {
        // EEXIST: a name appeared since it was cleared; it is not replaced.
        RaiseIfCritical(errno, FileOp::Create, kCall);
        return finish(-1);
    }
    LetOwnerWrite(out.get());

    // The length at the open bounds the copy: a source that grows meanwhile
    // (or a device behind a name swapped in) cannot fill the disk. A short
    // block in the middle (which some file systems give) does not end it;
    // only a read of 0 bytes does.
    auto left = static_cast<std::uint64_t>(source_stat.st_size);
    while (left > 0) {
        EndIfTerminating();
        const ssize_t n = ReadBlock(
            in.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockSize)));
        if (n < 0) {
            RaiseIfCritical(errno, FileOp::Read, kCall);
            return finish(-1);
        }
        if (n == 0) break;
        // A full disk shows as a short write (ENOSPC).
        if (const int error = WriteAll(
                out.get(), std::string_view(block_buffer.data(), static_cast<std::size_t>(n)));
            error != 0) {
            RaiseIfCritical(error, FileOp::Write, kCall);
            out.reset();
            in.reset();
            return finish(-1);
        }
        left -= static_cast<std::uint64_t>(n);
    }
    if (check != nullptr && check->expected_source) {
        // The end of the file where it was: a source cut short or grown
        // while it was read is not the file that was checked, nor is one
        // written to meanwhile.
        const ssize_t more = left == 0 ? ReadBlock(in.get(), 1) : 0;
        if (more < 0) RaiseIfCritical(errno, FileOp::Read, kCall);
        struct stat now {};
        if (::fstat(in.get(), &now) != 0) {
            RaiseIfCritical(errno, FileOp::Query, kCall);
            return finish(-1);
        }
        if (left != 0 || more != 0 ||
            !IdentityFromStat(now).UnchangedSince(*check->expected_source))
            return changed();
    }

    // A drive that fails even the close of what was read is not ready: the
    // step starts again.
    if (const int error = in.Close(); error != 0) RaiseIfCritical(error, FileOp::Close, kCall);
    // The stamp is part of the copy. A file system that cannot set it (not a
    // hardware condition) leaves the copy with the time of its making.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source_stat.st_mtim};
    if (::futimens(out.get(), times) != 0) RaiseIfCritical(errno, FileOp::Write, kCall);
    // Every byte and the stamp on the medium before the copy counts as made:
    // syncfs does not reach every file system (a FUSE server never sees it),
    // fsync does. A failed flush may have lost the bytes for good, so it is
    // never answered by flushing again: a hardware condition is raised (the
    // retried step makes the copy anew), a full disk is -1.
    if (const int error = FlushToMedium(out.get()); error != 0) {
        RaiseIfCritical(error, FileOp::Sync, kCall);
        return finish(-1);
    }
    struct stat made {};
    if (::fstat(out.get(), &made) != 0) {
        RaiseIfCritical(errno, FileOp::Query, kCall);
        return finish(-1);
    }
    if (check != nullptr) check->made_pin = PinDescriptor(out.get());
    if (const int error = out.Close(); error != 0) {
        RaiseIfCritical(error, FileOp::Close, kCall);
        if (ClassifyErrno(error, FileOp::Close).disk_full) return finish(-1);
    }
    if (check != nullptr) check->made = IdentityFromStat(made);
    return finish(0);
}

}  // namespace molvanex
