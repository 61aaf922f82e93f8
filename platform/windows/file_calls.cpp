// The file system's calls on Windows (platform/file_calls.hpp): CreateFileW,
// ReadFile, WriteFile, FlushFileBuffers, SetFileTime and MoveFileExW, with
// every refusal turned into an errno by the one table of windows_errors.hpp.
//
// The descriptors handed out are the C runtime's (_open_osfhandle) over the
// Win32 handles, so that UniqueFd owns and closes them as it does on POSIX;
// each call here takes the handle back with _get_osfhandle. Paths are UTF-8.
#include "platform/file_calls.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/windows/windows_errors.hpp"

namespace molvanex::file_calls {

namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's start) and
// 1970-01-01 (the Stamp's).
constexpr std::int64_t kEpochIntervals = 116444736000000000LL;

int LastError() { return ErrnoOfWindowsError(GetLastError()); }

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string narrow(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The handle as a descriptor of the C runtime, which owns it from then on.
Result<UniqueFd> Owned(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) return {UniqueFd(), LastError()};
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return {UniqueFd(), EMFILE};
    }
    return {UniqueFd(fd), 0};
}

int Status(BOOL done) { return done ? 0 : LastError(); }

Stamp StampOf(const FILETIME& time) {
    const std::int64_t intervals =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                  time.dwLowDateTime) -
        kEpochIntervals;
    std::int64_t seconds = intervals / 10'000'000;
    std::int64_t rest = intervals % 10'000'000;
    if (rest < 0) {
        rest += 10'000'000;
        --seconds;
    }
    return {seconds, rest * 100};
}

FILETIME FileTimeOf(Stamp stamp) {
    const auto intervals = static_cast<std::uint64_t>(stamp.seconds * 10'000'000 +
                                                      stamp.nanoseconds / 100 + kEpochIntervals);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(intervals & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(intervals >> 32);
    return time;
}

Result<Facts> FactsOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return {{}, LastError()};
    Facts facts;
    facts.device = info.dwVolumeSerialNumber;
    facts.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        facts.kind = Kind::Other;  // a link or a mount point, not followed
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        facts.kind = Kind::Directory;
    } else {
        facts.kind = GetFileType(handle) == FILE_TYPE_DISK ? Kind::Regular : Kind::Other;
    }
    facts.links = info.nNumberOfLinks;
    facts.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                           info.nFileSizeLow);
    facts.modified = StampOf(info.ftLastWriteTime);
    // Windows keeps one bit where POSIX keeps nine: read-only or not.
    facts.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return {facts, 0};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
}

DWORD Chunk(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)); }

// A read that met the end of the file, or of a pipe whose writer is gone,
// read 0 bytes; it is no failure.
Result<std::size_t> ReadResult(BOOL done, DWORD count) {
    if (done) return {count, 0};
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return {0, 0};
    return {0, ErrnoOfWindowsError(error)};
}

}  // namespace

Result<Facts> LookAt(const std::string& path, Links links) {
    // Opened for no access at all: only the file's facts are read.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::DoNotFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE handle =
        CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {{}, LastError()};
    Result<Facts> facts = FactsOfHandle(handle);
    CloseHandle(handle);
    return facts;
}

Result<Facts> LookAtOpen(int fd) { return FactsOfHandle(HandleOf(fd)); }

Result<UniqueFd> OpenExisting(const std::string& path, Mode mode, Links links) {
    const DWORD access = mode == Mode::Read    ? GENERIC_READ
                         : mode == Mode::Write ? GENERIC_WRITE
                                               : GENERIC_READ | GENERIC_WRITE;
    // A folder opens too (as on POSIX), for the caller to look at.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::DoNotFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const int crt = mode == Mode::Read ? _O_RDONLY : mode == Mode::Write ? _O_WRONLY : _O_RDWR;
    return Owned(
        CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr),
        crt);
}

Result<UniqueFd> CreateNew(const std::string& path) {
    return Owned(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr),
                 _O_WRONLY);
}

Result<UniqueFd> OpenFolder(const std::string& path) {
    return Owned(CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                 _O_RDONLY);
}

Result<std::vector<std::string>> ListFolder(const std::string& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(Wide(path + "\\*").c_str(), &found);
    Result<std::vector<std::string>> names;
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;  // nothing in it
        return {{}, LastError()};
    }
    do {
        const std::string name = Narrow(found.cFileName);
        if (name != "." && name != "..") names.value.push_back(name);
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return {{}, ErrnoOfWindowsError(error)};
    return names;
}

// ReadFile and WriteFile at an offset move the handle's own position too;
// the services that read and write at offsets never read at the position.
Result<std::size_t> ReadAt(int fd, char* data, std::size_t size, std::int64_t offset) {
    OVERLAPPED at = At(offset);
    DWORD count = 0;
    const BOOL done = ReadFile(HandleOf(fd), data, Chunk(size), &count, &at);
    return ReadResult(done, count);
}

Result<std::size_t> ReadNext(int fd, char* data, std::size_t size) {
    DWORD count = 0;
    const BOOL done = ReadFile(HandleOf(fd), data, Chunk(size), &count, nullptr);
    return ReadResult(done, count);
}

Result<std::size_t> WriteAt(int fd, const char* data, std::size_t size, std::int64_t offset) {
    OVERLAPPED at = At(offset);
    DWORD count = 0;
    if (!WriteFile(HandleOf(fd), data, Chunk(size), &count, &at)) return {0, LastError()};
    return {count, 0};
}

// A folder has nothing of its own to flush on Windows (FlushFileBuffers
// refuses a folder's handle): the names in it are on the disk once a rename
// made with MOVEFILE_WRITE_THROUGH returns, see FlushFileSystem.
int Flush(int fd) {
    const HANDLE handle = HandleOf(fd);
    if (FlushFileBuffers(handle)) return 0;
    const DWORD error = GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    return ErrnoOfWindowsError(error);
}

// Windows has no fsync of a folder or of a whole file system that a program
// without an administrator's rights may call (FlushFileBuffers wants a volume
// handle opened for writing). What stands in its place: every rename is made
// with MOVEFILE_WRITE_THROUGH, which returns only once the new name is on the
// disk, and every written file is put on its medium by Flush
// (FlushFileBuffers) before it is closed. So there is nothing left to do here.
int FlushFileSystem(int /*fd*/) { return 0; }

int SetModified(int fd, Stamp stamp) {
    const FILETIME modified = FileTimeOf(stamp);
    // Null for the times of creation and last access: those stay as they are.
    return Status(SetFileTime(HandleOf(fd), nullptr, nullptr, &modified));
}

// The owner's write bit is the read-only attribute; the others have no
// counterpart.
int SetPermissions(int fd, std::uint32_t permissions) {
    const HANDLE handle = HandleOf(fd);
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return LastError();
    DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if ((permissions & Facts::kOwnerWrite) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    FILE_BASIC_INFO change{};  // times of 0: left as they are
    change.FileAttributes = attributes;
    return Status(SetFileInformationByHandle(handle, FileBasicInfo, &change, sizeof change));
}

int RemoveName(const std::string& path) { return Status(DeleteFileW(Wide(path).c_str())); }

int AddName(const std::string& existing, const std::string& added) {
    return Status(CreateHardLinkW(Wide(added).c_str(), Wide(existing).c_str(), nullptr));
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a name that is taken
// (ERROR_ALREADY_EXISTS, EEXIST) on every file system Windows has, FAT
// included; MOVEFILE_WRITE_THROUGH returns once the rename is on the disk.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    return Status(MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH));
}

// Asked for only where a file system cannot rename without replacing, which
// on Windows none is: so this never replaces either, and a file that stands
// under `to` stays (EEXIST).
int RenameReplacing(const std::string& from, const std::string& to) {
    return RenameWithoutReplacing(from, to);
}

Result<UniqueFd> Pin(int fd) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, HandleOf(fd), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return {UniqueFd(), LastError()};
    return Owned(copy, _O_RDONLY);
}

Result<std::string> AbsolutePath(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {{}, LastError()};
    std::wstring full(size, L'\0');
    if (GetFullPathNameW(wide.c_str(), size, full.data(), nullptr) == 0) return {{}, LastError()};
    return {Narrow(full.c_str()), 0};
}

}  // namespace molvanex::file_calls
