// The file system's calls, one function each, for the file services, the
// copy and the presence probe: the only place where they are made.
//
// Each call does what its name says and nothing more: it decides nothing
// (no error numbers, no retry of a failed step, no choice of which file is
// which) and reports a refusal by its result -- the errno, 0 when the call
// succeeded. A call that a signal interrupted is made again (retry.hpp), so
// EINTR is never a result. Descriptors come back owned (UniqueFd).
//
// The operations are phrased by what they do, not by the system call behind
// them: open a regular file without following a link, create a new file
// exclusively, rename without replacing, flush, look at a file, set its
// stamp, list a folder. posix/file_calls.cpp and windows/file_calls.cpp each
// implement all of them; errno values are the error currency of both (the
// Windows side turns its error codes into them, windows/windows_errors.hpp,
// and errno_names.hpp names those its C library lacks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"

namespace molvanex::file_calls {

// The longest name of one folder entry, and the longest path, in bytes
// with the path's terminating NUL: POSIX's NAME_MAX and PATH_MAX; on Windows
// the 255 characters of a name and the 260 of MAX_PATH.
inline constexpr std::size_t kLongestName = 255;
#ifdef _WIN32
inline constexpr std::size_t kLongestPath = 260;
#else
inline constexpr std::size_t kLongestPath = 4096;
#endif

// A value, or the errno of the call that could not give it.
template <typename T>
struct Result {
    T value{};
    int error = 0;

    bool ok() const { return error == 0; }
};

// A time of last change, to the nanosecond.
struct Stamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;  // 0 to 999'999'999
};

enum class Kind { Regular, Directory, Other };

// What the file system says of one file.
struct Facts {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Kind kind = Kind::Other;
    std::uint64_t links = 0;  // number of names
    std::int64_t size = 0;
    Stamp modified;
    // The permission bits (07777): read, write and run for owner, group and
    // others, and the three special bits.
    std::uint32_t permissions = 0;

    bool OwnerMayWrite() const { return (permissions & kOwnerWrite) != 0; }

    static constexpr std::uint32_t kOwnerRead = 0400;
    static constexpr std::uint32_t kOwnerWrite = 0200;
};

// Whether a name that is a symbolic link is followed to what it leads to.
enum class Links { Follow, DoNotFollow };

enum class Mode { Read, Write, ReadWrite };

// Looks at the file `path` names: with Links::DoNotFollow at the entry
// itself, a symbolic link included.
Result<Facts> LookAt(const std::string& path, Links links);
// Looks at what `fd` has open.
Result<Facts> LookAtOpen(int fd);

// Opens an existing file in `mode` without waiting (a FIFO answers at once)
// and without making it the controlling terminal. With Links::DoNotFollow a
// name that is a symbolic link is refused (ELOOP). Any kind of file opens;
// the caller looks at what it got.
Result<UniqueFd> OpenExisting(const std::string& path, Mode mode, Links links);

// Creates `path` as a new, empty file open for writing: refused (EEXIST)
// when the name is taken, by a symbolic link too, which is never followed.
// Permissions 0666 less the umask.
Result<UniqueFd> CreateNew(const std::string& path);

// Opens the folder `path` ("." for the current one) to flush or list it.
Result<UniqueFd> OpenFolder(const std::string& path);

// The names in the folder `path`, "." and ".." left out, in the order the
// file system gives them.
Result<std::vector<std::string>> ListFolder(const std::string& path);

// Reads up to `size` bytes at `offset` (ReadAt) or at the descriptor's own
// position (ReadNext); the bytes read, 0 at the end of the file.
Result<std::size_t> ReadAt(int fd, char* data, std::size_t size, std::int64_t offset);
Result<std::size_t> ReadNext(int fd, char* data, std::size_t size);
// Writes up to `size` bytes at `offset`; the bytes written (WriteAll in
// retry.hpp writes all of them at the descriptor's position).
Result<std::size_t> WriteAt(int fd, const char* data, std::size_t size, std::int64_t offset);

// Puts what was written through `fd` on its medium.
int Flush(int fd);
// Puts everything written to the file system that holds `fd` on its medium.
int FlushFileSystem(int fd);

// Sets the time of last change of what `fd` has open; the time of last
// access is left as it is.
int SetModified(int fd, Stamp stamp);
// Sets the permission bits (07777) of what `fd` has open.
int SetPermissions(int fd, std::uint32_t permissions);

// Removes the name `path`: the entry itself, never what a link leads to.
int RemoveName(const std::string& path);
// Gives the file `existing` names the new name `added` too; refused (EEXIST)
// when that name is taken. EPERM, ENOSYS or EOPNOTSUPP: the file system has
// no second names.
int AddName(const std::string& existing, const std::string& added);
// Renames `from` to `to`, refused (EEXIST) when `to` is taken. EINVAL: the
// file system cannot rename without replacing.
int RenameWithoutReplacing(const std::string& from, const std::string& to);
// Renames `from` to `to`, replacing a file that stands under `to`.
int RenameReplacing(const std::string& from, const std::string& to);

// A descriptor that holds what `fd` has open, so that it cannot be freed,
// without being open for reading or writing (O_PATH through /proc/self/fd,
// else a duplicate of `fd`).
Result<UniqueFd> Pin(int fd);

// The absolute path of `path`, links and "." and ".." resolved.
Result<std::string> AbsolutePath(const std::string& path);

}  // namespace molvanex::file_calls
