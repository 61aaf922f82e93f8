/*
 * Implements the file calls with POSIX and Linux system calls (fstatat, syncfs, renameat2, O_PATH,
 * /proc/self/fd). Each function makes one call inside RetryOnEintr and turns its return into a
 * Result or an errno through the small helpers FactsOr, Owned, Moved and Status. Those helpers
 * read errno as the call left it, so no step that may set errno can come between a call and its
 * helper. Descriptors go into a UniqueFd as soon as they exist.
 */
#include "platform/file_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/retry.hpp"

namespace molvanex::file_calls {

// The header's limits must match this system's NAME_MAX and PATH_MAX, or the build stops here.
static_assert(kLongestName == NAME_MAX && kLongestPath == PATH_MAX);

namespace {

// Added to every open of an existing file, so a FIFO does not block, the descriptor closes on
// exec, and a terminal does not become the controlling terminal.
constexpr int kOpenAlways = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

Facts FactsFrom(const struct stat& st) {
    Facts facts;
    facts.device = static_cast<std::uint64_t>(st.st_dev);
    facts.inode = static_cast<std::uint64_t>(st.st_ino);
    // A symbolic link looked at with DoNotFollow, a FIFO, a socket or a device all come out as
    // Other.
    facts.kind = S_ISREG(st.st_mode)   ? Kind::Regular
                 : S_ISDIR(st.st_mode) ? Kind::Directory
                                       : Kind::Other;
    facts.links = static_cast<std::uint64_t>(st.st_nlink);
    facts.size = static_cast<std::int64_t>(st.st_size);
    facts.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    // The mask drops the file-type bits of st_mode and keeps the permission and special bits: a
    // mode of 0100644 gives 0644.
    facts.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    return facts;
}

// On failure the stat buffer is ignored, and errno must still be the one the stat call set.
Result<Facts> FactsOr(int status, const struct stat& st) {
    if (status != 0) return {{}, errno};
    return {FactsFrom(st), 0};
}

Result<UniqueFd> Owned(int fd) {
    if (fd < 0) return {UniqueFd(), errno};
    return {UniqueFd(fd), 0};
}

Result<std::size_t> Moved(ssize_t count) {
    if (count < 0) return {0, errno};
    return {static_cast<std::size_t>(count), 0};
}

int Status(int status) { return status == 0 ? 0 : errno; }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<Facts> LookAt(const std::string& path, Links links) {
    struct stat st {};
    const int flags = links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW;
    return FactsOr(RetryOnEintr([&] { return ::fstatat(AT_FDCWD, path.c_str(), &st, flags); }), st);
}

Result<Facts> LookAtOpen(int fd) {
    struct stat st {};
    return FactsOr(RetryOnEintr([&] { return ::fstat(fd, &st); }), st);
}

Result<UniqueFd> OpenExisting(const std::string& path, Mode mode, Links links) {
    int flags = mode == Mode::Read ? O_RDONLY : mode == Mode::Write ? O_WRONLY : O_RDWR;
    flags |= kOpenAlways;
    if (links == Links::DoNotFollow) flags |= O_NOFOLLOW;
    return Owned(RetryOnEintr([&] { return ::open(path.c_str(), flags); }));
}

Result<UniqueFd> CreateNew(const std::string& path) {
    return Owned(RetryOnEintr([&] {
        // O_EXCL with O_CREAT refuses a name that exists, and with O_EXCL a symbolic link at the
        // name is not followed. The kernel masks 0666 with the umask.
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      0666);
    }));
}

Result<UniqueFd> OpenFolder(const std::string& path) {
    return Owned(
        RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

Result<std::vector<std::string>> ListFolder(const std::string& path) {
    Result<UniqueFd> folder = OpenFolder(path);
    if (!folder.ok()) return {{}, folder.error};
    // fdopendir takes over the descriptor only when it succeeds; on failure `folder` still owns it
    // and closes it.
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(folder.value.get()));
    if (!stream) return {{}, errno};
    // Without the release, UniqueFd and closedir would both close the same descriptor.
    folder.value.release();  // now owned by the directory stream

    Result<std::vector<std::string>> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so errno is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) return {{}, errno};
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.value.emplace_back(name);
    }
}

Result<std::size_t> ReadAt(int fd, char* data, std::size_t size, std::int64_t offset) {
    return Moved(RetryOnEintr([&] { return ::pread(fd, data, size, static_cast<off_t>(offset)); }));
}

Result<std::size_t> ReadNext(int fd, char* data, std::size_t size) {
    return Moved(RetryOnEintr([&] { return ::read(fd, data, size); }));
}

Result<std::size_t> WriteAt(int fd, const char* data, std::size_t size, std::int64_t offset) {
    return Moved(
        RetryOnEintr([&] { return ::pwrite(fd, data, size, static_cast<off_t>(offset)); }));
}

int Flush(int fd) {
    return Status(RetryOnEintr([&] { return ::fsync(fd); }));
}

int FlushFileSystem(int fd) {
    return Status(RetryOnEintr([&] { return ::syncfs(fd); }));
}

int SetModified(int fd, Stamp stamp) {
    // The first timespec is the access time, which UTIME_OMIT leaves unchanged; the second sets
    // the time of last change.
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(stamp.seconds), static_cast<long>(stamp.nanoseconds)}};
    return Status(RetryOnEintr([&] { return ::futimens(fd, times); }));
}

int SetPermissions(int fd, std::uint32_t permissions) {
    return Status(RetryOnEintr([&] { return ::fchmod(fd, static_cast<mode_t>(permissions)); }));
}

int RemoveName(const std::string& path) {
    return Status(RetryOnEintr([&] { return ::unlink(path.c_str()); }));
}

int AddName(const std::string& existing, const std::string& added) {
    return Status(RetryOnEintr([&] { return ::link(existing.c_str(), added.c_str()); }));
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    return Status(RetryOnEintr([&] {
        // With RENAME_NOREPLACE the call fails with EEXIST when `to` exists; a file system that
        // lacks the flag answers EINVAL.
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    }));
}

int RenameReplacing(const std::string& from, const std::string& to) {
    return Status(RetryOnEintr([&] { return ::rename(from.c_str(), to.c_str()); }));
}

Result<UniqueFd> Pin(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    Result<UniqueFd> pin =
        Owned(RetryOnEintr([&] { return ::open(self.c_str(), O_PATH | O_CLOEXEC); }));
    // When /proc/self/fd cannot be opened, a close-on-exec duplicate is made instead, and the
    // errno reported is the duplicate's, not the first open's.
    if (pin.ok()) return pin;
    return Owned(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

Result<std::string> AbsolutePath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so the result is freed with
    // std::free.
    std::unique_ptr<char, decltype(&std::free)> absolute(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!absolute) return {{}, errno};
    return {std::string(absolute.get()), 0};
}

}  // namespace molvanex::file_calls
