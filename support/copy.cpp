#include "support/copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <variant>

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

// What ends a copy before it is complete: its result code, and whether
// the source was not the file the caller's checks saw.
struct Stop {
    std::int16_t code;
    bool source_changed = false;
};

// The source, open for reading.
struct Source {
    UniqueFd fd;
    struct stat st {};
    std::string path;
};

bool ExpectsSource(const CopyCheck* check) { return check != nullptr && check->expected_source; }

// Opens the source without following a link and without waiting (a FIFO
// answers at once), and checks it: the file the caller checked, unchanged,
// and a regular file. A refused open is its DOS code.
std::variant<Source, Stop> OpenSource(const std::string& name, const CopyCheck* check) {
    Source source;
    source.path = ResolveName(PathBeforeNul(name), kCall).path;
    source.fd = UniqueFd(
        ::open(source.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!source.fd) {
        const int error = errno;
        RaiseIfCritical(error, FileOp::Open, kCall);
        return Stop{static_cast<std::int16_t>(ClassifyErrno(error, FileOp::Open).dos_error)};
    }
    if (::fstat(source.fd.get(), &source.st) != 0) {
        RaiseIfCritical(errno, FileOp::Query, kCall);
        return Stop{-1};
    }
    if (ExpectsSource(check) &&
        !IdentityFromStat(source.st).UnchangedSince(*check->expected_source))
        return Stop{-1, true};
    if (!S_ISREG(source.st.st_mode)) return Stop{dos::kAccessDenied};
    return source;
}

// Makes the target as a new file: whatever the name stood for is removed as
// a name, and the file is made exclusively and without following a link, so
// that nothing the name led to -- the template through a link, a file
// elsewhere -- is ever written.
std::variant<UniqueFd, Stop> MakeTarget(const std::string& name, const Source& source) {
    const ResolvedName target = ResolveName(PathBeforeNul(name), kCall);
    if (target.found && ClearTarget(target.path, source.st, source.path) == Clearing::Refused)
        return Stop{-1};
    const std::string new_path = UpperCaseLastComponent(target.path);
    UniqueFd out(::open(new_path.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (!out) {
        // EEXIST: a name appeared since it was cleared; it is not replaced.
        RaiseIfCritical(errno, FileOp::Create, kCall);
        return Stop{-1};
    }
    LetOwnerWrite(out.get());
    return out;
}

// Copies the source's bytes in blocks. The length at the open bounds the
// copy: a source that grows meanwhile (or a device behind a name swapped in)
// cannot fill the disk. A short block in the middle (which some file systems
// give) does not end it; only a read of 0 bytes does. With an expected
// source, the file must end where it did and be unchanged afterwards: one
// cut short, grown or written to while it was read is not the file checked.
std::optional<Stop> CopyBlocks(const Source& source, int out, const CopyCheck* check) {
    auto left = static_cast<std::uint64_t>(source.st.st_size);
    while (left > 0) {
        EndIfTerminating();
        const ssize_t n = ReadBlock(
            source.fd.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockSize)));
        if (n < 0) {
            RaiseIfCritical(errno, FileOp::Read, kCall);
            return Stop{-1};
        }
        if (n == 0) break;
        // A full disk shows as a short write (ENOSPC).
        const std::string_view block(block_buffer.data(), static_cast<std::size_t>(n));
        if (const int error = WriteAll(out, block); error != 0) {
            RaiseIfCritical(error, FileOp::Write, kCall);
            return Stop{-1};
        }
        left -= static_cast<std::uint64_t>(n);
    }
    if (!ExpectsSource(check)) return std::nullopt;
    const ssize_t more = left == 0 ? ReadBlock(source.fd.get(), 1) : 0;
    if (more < 0) RaiseIfCritical(errno, FileOp::Read, kCall);
    struct stat now {};
    if (::fstat(source.fd.get(), &now) != 0) {
        RaiseIfCritical(errno, FileOp::Query, kCall);
        return Stop{-1};
    }
    if (left != 0 || more != 0 || !IdentityFromStat(now).UnchangedSince(*check->expected_source))
        return Stop{-1, true};
    return std::nullopt;
}

// Closes the source, gives the target the source's stamp, flushes it to its
// medium and closes it; reports what was made to `check`.
std::optional<Stop> FinishTarget(Source& source, UniqueFd& out, CopyCheck* check) {
    // A drive that fails even the close of what was read is not ready: the
    // step starts again.
    if (const int error = source.fd.Close(); error != 0)
        RaiseIfCritical(error, FileOp::Close, kCall);
    // The stamp is part of the copy. A file system that cannot set it (not a
    // hardware condition) leaves the copy with the time of its making.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.st.st_mtim};
    if (::futimens(out.get(), times) != 0) RaiseIfCritical(errno, FileOp::Write, kCall);
    // Every byte and the stamp on the medium before the copy counts as made:
    // syncfs does not reach every file system (a FUSE server never sees it),
    // fsync does. A failed flush may have lost the bytes for good, so it is
    // never answered by flushing again: a hardware condition is raised (the
    // retried step makes the copy anew), a full disk is -1.
    if (const int error = FlushToMedium(out.get()); error != 0) {
        RaiseIfCritical(error, FileOp::Sync, kCall);
        return Stop{-1};
    }
    struct stat made {};
    if (::fstat(out.get(), &made) != 0) {
        RaiseIfCritical(errno, FileOp::Query, kCall);
        return Stop{-1};
    }
    if (check != nullptr) check->made_pin = PinDescriptor(out.get());
    if (const int error = out.Close(); error != 0) {
        RaiseIfCritical(error, FileOp::Close, kCall);
        if (ClassifyErrno(error, FileOp::Close).disk_full) return Stop{-1};
    }
    if (check != nullptr) check->made = IdentityFromStat(made);
    return std::nullopt;
}

}  // namespace

std::int16_t CopyFileKeepingStamp(const std::string& source, const std::string& target,
                                  std::int16_t& result, CopyCheck* check) {
    const auto finish = [&](Stop stop) {
        if (check != nullptr) check->source_changed = stop.source_changed;
        result = stop.code;
        return stop.code;
    };
    if (check != nullptr) check->source_changed = false;
    // Declared in this order, so that a copy that stops closes the target
    // before the source.
    std::variant<Source, Stop> in = OpenSource(source, check);
    if (const Stop* stop = std::get_if<Stop>(&in)) return finish(*stop);
    std::variant<UniqueFd, Stop> out = MakeTarget(target, std::get<Source>(in));
    if (const Stop* stop = std::get_if<Stop>(&out)) return finish(*stop);
    if (const auto stop = CopyBlocks(std::get<Source>(in), std::get<UniqueFd>(out).get(), check))
        return finish(*stop);
    if (const auto stop = FinishTarget(std::get<Source>(in), std::get<UniqueFd>(out), check))
        return finish(*stop);
    return finish(Stop{0});
}

}  // namespace molvanex
