#include "services/files/file_services.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/file_calls.hpp"
#include "platform/unique_fd.hpp"
#include "services/errors/errors.hpp"
#include "services/files/errno_table.hpp"
#include "services/files/name_lookup.hpp"

namespace molvanex {

struct FileServices::Channel {
    UniqueFd fd;
    Access access;
    // 0-based offset of the next transfer; the 1-based position is offset + 1.
    std::int64_t offset = 0;
    // Identity of the open file as it opened: "is this file open on a
    // channel" compares these, never the spelling of a name.
    FileIdentity identity;
    std::string path;
    // The name the channel was opened by, as the caller gave it: what an
    // error's context names.
    std::string name;
    // Set by the first write: the channel is flushed before it is closed.
    bool written = false;
    // Opened read-only because the medium refused writing (EROFS): a write
    // is the write-protected medium's 70, not an access error.
    bool write_protected = false;
};

namespace {

using file_calls::Links;

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

int DosError(int error, FileOp op) { return ClassifyErrno(error, op).dos_error; }

// The directory part of `name`, slash included; empty for the current
// directory.
std::string DirectoryPart(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
}

std::string DirectoryToOpen(const std::string& path) {
    const std::string dir = DirectoryPart(path);
    return dir.empty() ? std::string(".") : dir;
}

bool DirectoryMissing(std::string_view name) {
    const std::string dir = DirectoryPart(name);
    if (dir.empty()) return false;
    const auto looked = file_calls::LookAt(dir, Links::Follow);
    return !looked.ok() || looked.value.kind != file_calls::Kind::Directory;
}

bool IsHidden(std::string_view entry) { return !entry.empty() && entry.front() == '.'; }

// 0 when `name` can be used as a file's name, else the number to raise: 52
// for an empty name; 64 for a NUL byte, a path or component too long, a last
// component that names no file ("", ".", ".."), or a wildcard where none is
// allowed (the directory part never takes one).
ErrorNumber CheckName(std::string_view name, bool wildcard_in_last_component) {
    if (name.empty()) return err::kBadFileNameOrNumber;
    if (name.find('\0') != std::string_view::npos || name.size() >= file_calls::kLongestPath)
        return err::kBadFileName;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.size() > file_calls::kLongestName) return err::kBadFileName;
        if (slash == std::string_view::npos) {
            if (part.empty() || part == "." || part == "..") return err::kBadFileName;
            if (HasWildcard(part) && !wildcard_in_last_component) return err::kBadFileName;
            return 0;
        }
        if (HasWildcard(part)) return err::kBadFileName;
        start = slash + 1;
    }
}

// What a rename's error is about: the old name, and "cannot rename to" the
// new one.
ErrorContext AboutRename(std::string_view old_name, std::string_view new_name) {
    return {std::string(old_name), "cannot rename to " + std::string(new_name), 0};
}

void RaiseIfBadName(std::string_view name, bool wildcards, std::string_view call) {
    if (const ErrorNumber number = CheckName(name, wildcards))
        RaiseError(number, std::string(call));
}

struct OpenResult {
    UniqueFd fd;
    Access access = Access::ReadOnly;
    file_calls::Facts facts;
    int error = 0;                 // set when every access was refused
    bool write_protected = false;  // a mode that writes met EROFS
};

// Opens `path` read and write, else write-only, else read-only. Access denied
// (EROFS included) moves on to the next access; a file without the owner's
// write permission is never granted write access, whoever asks. Only a
// regular file opens: no mode follows a symbolic link (ELOOP counts as access
// denied, so a link is refused in every mode), and no open waits (O_NONBLOCK:
// a FIFO, even one a link led to, answers at once and is then refused with
// folders and devices). Any other refusal ends the attempt with its errno.
OpenResult OpenWithFallback(const std::string& path, std::string_view call) {
    struct Mode {
        file_calls::Mode mode;
        Access access;
    };
    constexpr Mode kModes[] = {{file_calls::Mode::ReadWrite, Access::ReadWrite},
                               {file_calls::Mode::Write, Access::WriteOnly},
                               {file_calls::Mode::Read, Access::ReadOnly}};
    OpenResult result;
    result.error = EACCES;
    for (const Mode& mode : kModes) {
        file_calls::Result<UniqueFd> opened =
            file_calls::OpenExisting(path, mode.mode, Links::DoNotFollow);
        if (!opened.ok()) {
            RaiseIfCritical(opened.error, FileOp::Open, call);
            if (opened.error == EROFS) result.write_protected = true;
            if (DosError(opened.error, FileOp::Open) == dos::kAccessDenied) continue;
            result.error = opened.error;
            return result;
        }
        const auto looked = file_calls::LookAtOpen(opened.value.get());
        if (!looked.ok()) {
            RaiseIfCritical(looked.error, FileOp::Query, call);
            result.error = looked.error;
            return result;
        }
        // A directory opens read-only on POSIX, a FIFO or a device in any
        // mode, but none of them is a file to work on.
        // The refusal stays an access error; a folder's says why.
        if (looked.value.kind != file_calls::Kind::Regular) {
            if (looked.value.kind == file_calls::Kind::Directory) result.error = EISDIR;
            return result;
        }
        if (mode.access != Access::ReadOnly && !looked.value.OwnerMayWrite()) continue;
        result.fd = std::move(opened.value);
        result.access = mode.access;
        result.facts = looked.value;
        result.error = 0;
        return result;
    }
    return result;
}

// Creates `path` empty (mode 0666 less the umask); a file that appeared
// meanwhile is left as it is.
void CreateEmpty(const std::string& path, std::string_view call) {
    file_calls::Result<UniqueFd> created = file_calls::CreateNew(path);
    if (created.ok()) {
        const int error = created.value.Close();
        if (error != 0 && error != EINTR) RaiseIfCritical(error, FileOp::Close, call);
        return;
    }
    const int error = created.error;
    if (error == EEXIST) return;
    RaiseIfCritical(error, FileOp::Create, call);
    const ErrnoClass kind = ClassifyErrno(error, FileOp::Create);
    if (kind.disk_full) RaiseRefusal(err::kTooManyFiles, error, FileOp::Create, call);
    if (kind.dos_error == dos::kFileNotFound || kind.dos_error == dos::kPathNotFound)
        RaiseRefusal(err::kPathNotFound, error, FileOp::Create, call);
    RaiseRefusal(err::kPathFileAccessError, error, FileOp::Create, call);
}

// Raises what a refused close or flush stands for: its hardware condition
// (57 for an I/O error), 61 for a full disk (space that delayed writes found
// missing), else 75.
[[noreturn]] void RaiseFlushRefusal(int error, FileOp op, std::string_view call,
                                    const ErrorContext& about = {}) {
    RaiseIfCritical(error, op, call, about);
    if (ClassifyErrno(error, op).disk_full) RaiseRefusal(err::kDiskFull, error, op, call, about);
    RaiseRefusal(err::kPathFileAccessError, error, op, call, about);
}

// The number a refused rename raises.
ErrorNumber RenameRefusalNumber(int error, std::string_view old_name, std::string_view new_name) {
    switch (DosError(error, FileOp::Rename)) {
        case dos::kFileNotFound:
            // A missing directory is "path not found", as the old system said.
            if (DirectoryMissing(old_name) || DirectoryMissing(new_name)) return err::kPathNotFound;
            return err::kFileNotFound;
        case dos::kPathNotFound:
            return err::kPathNotFound;
        case dos::kAccessDenied:
            return err::kFileAlreadyExists;
        case dos::kNotSameDevice:
            return err::kRenameAcrossDisks;
        default:
            return err::kIllegalFunctionCall;
    }
}

[[noreturn]] void RaiseRenameRefusal(int error, std::string_view old_name,
                                     std::string_view new_name, std::string_view call) {
    const ErrorContext about = AboutRename(old_name, new_name);
    RaiseIfCritical(error, FileOp::Rename, call, about);
    RaiseRefusal(RenameRefusalNumber(error, old_name, new_name), error, FileOp::Rename, call,
                 about);
}

// Renames without ever replacing an existing file. Returns the errno of a
// refusal (EEXIST when the new name is taken), or 0.
int RenameNoReplace(const std::string& from, const std::string& to, std::string_view call) {
    const int rename_error = file_calls::RenameWithoutReplacing(from, to);
    if (rename_error != EINVAL) return rename_error;
    // The file system does not know the flag: a new link refuses an existing
    // name just the same, and dropping the old one completes the rename.
    const int link_error = file_calls::AddName(from, to);
    if (link_error == 0) {
        if (const int error = file_calls::RemoveName(from); error != 0) {
            file_calls::RemoveName(to);
            return error;
        }
        return 0;
    }
    if (link_error != EPERM && link_error != ENOSYS && link_error != EOPNOTSUPP) return link_error;
    // Neither the flag nor hard links (FAT, for one). The caller found the
    // new name free in any letter case; it is looked up once more right
    // before a plain rename, which would replace a file that appeared since.
    if (ResolveName(to, call).found) return EEXIST;
    return file_calls::RenameReplacing(from, to);
}

// The identity of the entry `path` itself, a link not followed; nullopt
// when there is none. A hardware condition met by the look is raised.
std::optional<FileIdentity> IdentityOfEntry(const std::string& path, std::string_view call) {
    const auto looked = file_calls::LookAt(path, Links::DoNotFollow);
    if (looked.ok()) return IdentityFromFacts(looked.value);
    RaiseIfCritical(looked.error, FileOp::Query, call);
    return std::nullopt;
}

// A file DeleteFile is to delete: its path and what the file system said
// of it (a link followed).
struct DeleteMatch {
    std::string path;
    file_calls::Facts facts;
};

// What DeleteFile deletes: the normal files `name` matches (wildcards in
// its last component), in byte order of their names. Hidden files (names
// starting with a dot), directories and special files never match; a
// symbolic link counts as the file it leads to.
std::vector<DeleteMatch> NormalFilesMatching(std::string_view name, std::string_view call) {
    const std::string dir = DirectoryPart(name);
    const std::string_view base = name.substr(dir.size());
    std::vector<std::string> entries;
    if (HasWildcard(base)) {
        const auto listed = ListDirectory(dir, call);
        if (!listed) RaiseError(err::kFileNotFound, std::string(call));
        for (const std::string& entry : *listed)
            if (WildcardMatch(base, entry)) entries.push_back(entry);
    } else {
        const ResolvedName resolved = ResolveName(name, call);
        if (resolved.found) entries.push_back(resolved.path.substr(dir.size()));
    }
    std::vector<DeleteMatch> matches;
    for (const std::string& entry : entries) {
        if (IsHidden(entry)) continue;
        std::string path = dir + entry;
        const auto looked = file_calls::LookAt(path, Links::Follow);
        if (!looked.ok()) {
            RaiseIfCritical(looked.error, FileOp::Query, call);
            continue;
        }
        if (looked.value.kind == file_calls::Kind::Regular)
            matches.push_back(DeleteMatch{std::move(path), looked.value});
    }
    return matches;
}

}  // namespace

FileIdentity IdentityFromFacts(const file_calls::Facts& facts) {
    return FileIdentity{facts.device,
                        facts.inode,
                        facts.kind == file_calls::Kind::Regular,
                        facts.links,
                        facts.size,
                        facts.modified.seconds * 1'000'000'000 + facts.modified.nanoseconds};
}

FilePin PinDescriptor(int fd) { return FilePin(std::move(file_calls::Pin(fd).value)); }

std::optional<FileIdentity> IdentityOfDescriptor(int fd) {
    const auto looked = file_calls::LookAtOpen(fd);
    if (!looked.ok()) return std::nullopt;
    return IdentityFromFacts(looked.value);
}

std::optional<FileIdentity> IdentityOfName(std::string_view name) {
    try {
        const ResolvedName resolved = ResolveName(name, "IdentityOfName");
        if (!resolved.found) return std::nullopt;
        const auto looked = file_calls::LookAt(resolved.path, Links::Follow);
        if (!looked.ok()) return std::nullopt;
        return IdentityFromFacts(looked.value);
    } catch (const TrappedError&) {
        return std::nullopt;  // a drive fault: nothing can be said of the name
    }
}

int FlushToMedium(int fd) {
    const int error = file_calls::Flush(fd);
    return error == EINVAL || error == EROFS ? 0 : error;
}

FileServices::FileServices() = default;

FileServices::~FileServices() = default;  // each Channel's UniqueFd closes quietly

FileServices::Channel* FileServices::Find(int channel) const {
    if (channel < 1 || channel > kMaxChannel) return nullptr;
    return channels_[static_cast<std::size_t>(channel)].get();
}

ErrorContext FileServices::AboutChannel(int channel, std::string_view operation) const {
    const Channel* open = Find(channel);
    return {open != nullptr ? open->name : std::string(), std::string(operation), 0};
}

FileServices::Channel& FileServices::Require(int channel, std::string_view call) const {
    Channel* open = Find(channel);
    if (open == nullptr) RaiseError(err::kBadFileNameOrNumber, std::string(call));
    return *open;
}

bool FileServices::IsOpenOnChannel(std::uint64_t device, std::uint64_t inode) const {
    return std::any_of(channels_.begin(), channels_.end(), [&](const std::unique_ptr<Channel>& ch) {
        return ch && ch->identity.device == device && ch->identity.inode == inode;
    });
}

int FileServices::Release(int channel, bool flush) {
    std::unique_ptr<Channel> freed = std::move(channels_[static_cast<std::size_t>(channel)]);
    if (!freed) return 0;
    const int flushed = flush && freed->written ? FlushToMedium(freed->fd.get()) : 0;
    const int error = freed->fd.Close();
    if (flushed != 0) return flushed;
    // On Linux the descriptor is gone after an interrupted close.
    return error == EINTR ? 0 : error;
}

void FileServices::NoteChange(const std::string& path) {
    const std::string dir = DirectoryToOpen(path);
    if (dir == ".") return;  // FlushDisks always covers the current directory
    // Kept absolute, so that a later change of the current directory does
    // not make it name another folder. A folder that cannot be named has
    // gone already, and with it what there was to write.
    file_calls::Result<std::string> absolute = file_calls::AbsolutePath(dir);
    if (!absolute.ok()) return;
    std::string noted = std::move(absolute.value);
    if (std::find(changed_directories_.begin(), changed_directories_.end(), noted) ==
        changed_directories_.end())
        changed_directories_.push_back(std::move(noted));
}

void FileServices::OpenBinary(std::string_view name, int channel) {
    WithErrorContext({std::string(name), "cannot open"}, [&] {
        constexpr std::string_view kCall = "OpenBinary";
        RaiseIfBadName(name, false, kCall);
        if (channel < 1 || channel > kMaxChannel)
            RaiseError(err::kBadFileNameOrNumber, std::string(kCall));
        if (Find(channel) != nullptr) RaiseError(err::kFileAlreadyOpen, std::string(kCall));

        const std::string path = ResolveName(name, kCall).path;
        OpenResult opened = OpenWithFallback(path, kCall);
        if (!opened.fd && DosError(opened.error, FileOp::Open) == dos::kFileNotFound) {
            CreateEmpty(path, kCall);
            NoteChange(path);
            opened = OpenWithFallback(path, kCall);
            if (!opened.fd && DosError(opened.error, FileOp::Open) == dos::kFileNotFound)
                RaiseError(err::kFileNotFound, std::string(kCall));
        }
        if (!opened.fd) {
            RaiseRefusal(DosError(opened.error, FileOp::Open) == dos::kPathNotFound
                             ? err::kPathNotFound
                             : err::kPathFileAccessError,
                         opened.error, FileOp::Open, kCall);
        }

        auto open = std::make_unique<Channel>();
        open->fd = std::move(opened.fd);
        open->access = opened.access;
        open->write_protected = opened.write_protected && opened.access == Access::ReadOnly;
        open->identity = IdentityFromFacts(opened.facts);
        open->path = path;
        open->name = std::string(name);
        if (open->access != Access::ReadOnly) NoteChange(path);
        channels_[static_cast<std::size_t>(channel)] = std::move(open);
    });
}

std::int32_t FileServices::FileLength(int channel) {
    return WithErrorContext(AboutChannel(channel, "cannot read"), [&] {
        constexpr std::string_view kCall = "FileLength";
        const Channel& open = Require(channel, kCall);
        const auto looked = file_calls::LookAtOpen(open.fd.get());
        if (!looked.ok()) {
            RaiseIfCritical(looked.error, FileOp::Query, kCall);
            RaiseRefusal(err::kBadRecordNumber, looked.error, FileOp::Query, kCall);
        }
        if (looked.value.size > kMaxPosition) RaiseError(err::kBadRecordNumber, std::string(kCall));
        return static_cast<std::int32_t>(looked.value.size);
    });
}

void FileServices::SeekTo(int channel, std::int32_t position) {
    WithErrorContext(AboutChannel(channel, "cannot seek"), [&] {
        constexpr std::string_view kCall = "SeekTo";
        Channel& open = Require(channel, kCall);
        if (position <= 0) RaiseError(err::kBadRecordNumber, std::string(kCall));
        open.offset = std::int64_t{position} - 1;
    });
}

void FileServices::ReadField(int channel, std::string& buffer) {
    WithErrorContext(AboutChannel(channel, "cannot read"), [&] {
        constexpr std::string_view kCall = "ReadField";
        Channel& open = Require(channel, kCall);
        const std::size_t n = buffer.size();
        if (n == 0) return;

        // Read into a scratch buffer: a failed read leaves the caller's buffer
        // as it was. Bytes past the end of the file stay NUL.
        std::string field(n, '\0');
        std::size_t moved = 0;
        while (moved < n) {
            const auto read = file_calls::ReadAt(open.fd.get(), field.data() + moved, n - moved,
                                                 open.offset + static_cast<std::int64_t>(moved));
            if (!read.ok()) {
                RaiseIfCritical(read.error, FileOp::Read, kCall);
                RaiseRefusal(err::kPathFileAccessError, read.error, FileOp::Read, kCall);
            }
            if (read.value == 0) break;
            moved += read.value;
        }
        const std::int64_t new_offset = open.offset + static_cast<std::int64_t>(moved);
        if (new_offset + 1 > kMaxPosition) RaiseError(err::kBadRecordNumber, std::string(kCall));
        buffer.swap(field);
        open.offset = new_offset;
    });
}

void FileServices::WriteField(int channel, const std::string& buffer) {
    WithErrorContext(AboutChannel(channel, "cannot write"), [&] {
        constexpr std::string_view kCall = "WriteField";
        Channel& open = Require(channel, kCall);
        const std::size_t n = buffer.size();
        if (n == 0) return;
        if (open.access == Access::ReadOnly) {
            if (open.write_protected)
                CriticalErrorHandler(CriticalCondition::WriteProtected, std::string(kCall),
                                     {"", std::string(OperationText(FileOp::Write)), EROFS});
            RaiseError(err::kPathFileAccessError, std::string(kCall));
        }
        // Checked before the transfer, so that nothing is written by a call that
        // fails.
        const std::int64_t new_offset = open.offset + static_cast<std::int64_t>(n);
        if (new_offset + 1 > kMaxPosition) RaiseError(err::kBadRecordNumber, std::string(kCall));

        std::size_t moved = 0;
        int full_error = ENOSPC;  // a write that takes nothing: the medium is full
        while (moved < n) {
            const auto written =
                file_calls::WriteAt(open.fd.get(), buffer.data() + moved, n - moved,
                                    open.offset + static_cast<std::int64_t>(moved));
            if (!written.ok()) {
                if (ClassifyErrno(written.error, FileOp::Write).disk_full) {
                    full_error = written.error;
                    break;
                }
                RaiseIfCritical(written.error, FileOp::Write, kCall);
                RaiseRefusal(err::kPathFileAccessError, written.error, FileOp::Write, kCall);
            }
            if (written.value == 0) break;
            moved += written.value;
        }
        if (moved > 0) open.written = true;
        if (moved < n) {
            // A short write: the disk is full. The channel is closed and freed;
            // flushing what did fit would only meet the full disk again.
            Release(channel, false);
            RaiseRefusal(err::kDiskFull, full_error, FileOp::Write, kCall);
        }
        open.offset = new_offset;
    });
}

void FileServices::CloseChannel(int channel) {
    WithErrorContext(AboutChannel(channel, "cannot close"), [&] {
        constexpr std::string_view kCall = "CloseChannel";
        if (Find(channel) == nullptr) return;
        if (const int error = Release(channel, true); error != 0)
            RaiseFlushRefusal(error, FileOp::Close, kCall);
    });
}

void FileServices::CloseAll() {
    constexpr std::string_view kCall = "CloseAll";
    int first_error = 0;
    std::string first_name;  // the name the refused channel was opened by
    for (int channel = 1; channel <= kMaxChannel; ++channel) {
        const Channel* open = Find(channel);
        if (open == nullptr) continue;
        std::string name = open->name;
        const int error = Release(channel, true);
        if (first_error == 0 && error != 0) {
            first_error = error;
            first_name = std::move(name);
        }
    }
    if (first_error != 0)
        RaiseFlushRefusal(first_error, FileOp::Close, kCall, {first_name, "cannot close"});
}

void FileServices::FlushDisks() {
    constexpr std::string_view kCall = "FlushDisks";
    CloseAll();

    // Each directory is flushed itself (its entries: files made, deleted,
    // renamed), and then its file system with one syncfs each: the current
    // directory, and the directories where files were changed by absolute or
    // other paths. syncfs alone is not enough: a FUSE server never sees it.
    std::vector<std::string> directories{"."};
    directories.insert(directories.end(), changed_directories_.begin(), changed_directories_.end());
    std::vector<std::uint64_t> synced;
    for (const std::string& dir : directories) {
        file_calls::Result<UniqueFd> folder = file_calls::OpenFolder(dir);
        if (!folder.ok()) {
            RaiseIfCritical(folder.error, FileOp::Sync, kCall, {dir, "", 0});
            // A directory removed since holds nothing left to write.
            if (dir != "." && (folder.error == ENOENT || folder.error == ENOTDIR)) continue;
            RaiseRefusal(err::kPathFileAccessError, folder.error, FileOp::Sync, kCall,
                         {dir, "", 0});
        }
        const int fd = folder.value.get();
        const auto looked = file_calls::LookAtOpen(fd);
        if (!looked.ok()) {
            RaiseIfCritical(looked.error, FileOp::Sync, kCall, {dir, "", 0});
            RaiseRefusal(err::kPathFileAccessError, looked.error, FileOp::Sync, kCall,
                         {dir, "", 0});
        }
        if (const int error = FlushToMedium(fd); error != 0)
            RaiseFlushRefusal(error, FileOp::Sync, kCall, {dir, "", 0});
        const std::uint64_t device = looked.value.device;
        if (std::find(synced.begin(), synced.end(), device) != synced.end()) continue;
        if (const int error = file_calls::FlushFileSystem(fd); error != 0)
            RaiseFlushRefusal(error, FileOp::Sync, kCall, {dir, "", 0});
        synced.push_back(device);
    }
    changed_directories_.clear();
}

void FileServices::DeleteFile(std::string_view name) {
    WithErrorContext({std::string(name), "cannot delete"}, [&] {
        constexpr std::string_view kCall = "DeleteFile";
        RaiseIfBadName(name, true, kCall);
        const std::vector<DeleteMatch> matches = NormalFilesMatching(name, kCall);
        if (matches.empty()) RaiseError(err::kFileNotFound, std::string(kCall));

        for (const DeleteMatch& match : matches) {
            if (IsOpenOnChannel(match.facts.device, match.facts.inode))
                RaiseError(err::kFileAlreadyOpen, std::string(kCall));
            if (!match.facts.OwnerMayWrite())
                RaiseError(err::kPathFileAccessError, std::string(kCall));
            if (const int error = file_calls::RemoveName(match.path); error != 0) {
                RaiseIfCritical(error, FileOp::Delete, kCall);
                RaiseRefusal(DosError(error, FileOp::Delete) == dos::kAccessDenied
                                 ? err::kPathFileAccessError
                                 : err::kFileNotFound,
                             error, FileOp::Delete, kCall);
            }
            NoteChange(match.path);
        }
    });
}

void FileServices::RenameFile(std::string_view old_name, std::string_view new_name) {
    WithErrorContext(AboutRename(old_name, new_name), [&] {
        constexpr std::string_view kCall = "RenameFile";
        const std::optional<ResolvedName> source =
            PrepareRename(old_name, new_name, nullptr, kCall);
        const std::string new_path(new_name);
        if (const int error = RenameNoReplace(source->path, new_path, kCall); error != 0)
            RaiseRenameRefusal(error, old_name, new_name, kCall);

        // The rename is put on the medium by the next FlushDisks, which reports
        // a failure as a step of its own: here the rename has happened, and a
        // retry of this call would find the old name gone.
        NoteChange(source->path);
        NoteChange(new_path);
    });
}

RenameOutcome FileServices::RenameFile(std::string_view old_name, std::string_view new_name,
                                       const FileIdentity& expected) {
    return WithErrorContext(AboutRename(old_name, new_name), [&] {
        constexpr std::string_view kCall = "RenameFile";
        const std::optional<ResolvedName> source =
            PrepareRename(old_name, new_name, &expected, kCall);
        if (!source) return RenameOutcome::Renamed;  // an earlier attempt finished it

        // The old name must name the expected file, and be its only name.
        const std::optional<FileIdentity> before = IdentityOfEntry(source->path, kCall);
        if (!before || !before->IsOnlyNameOf(expected)) return RenameOutcome::NotTheExpectedFile;

        const std::string new_path(new_name);
        if (const int error = RenameNoReplace(source->path, new_path, kCall); error != 0)
            RaiseRenameRefusal(error, old_name, new_name, kCall);
        NoteChange(source->path);
        NoteChange(new_path);

        // Whatever took the old name between the look and the rename went under
        // the new name instead: it is not installed, but put back as it was.
        // A fault met by this look raises; the retry finds the rename done.
        const std::optional<FileIdentity> after = IdentityOfEntry(new_path, kCall);
        if (after && after->IsOnlyNameOf(expected)) return RenameOutcome::Renamed;
        RenameNoReplace(new_path, source->path, kCall);
        return RenameOutcome::NotTheExpectedFile;
    });
}

std::optional<ResolvedName> FileServices::PrepareRename(std::string_view old_name,
                                                        std::string_view new_name,
                                                        const FileIdentity* expected,
                                                        std::string_view call) {
    RaiseIfBadName(new_name, false, call);
    RaiseIfBadName(old_name, false, call);

    const auto open_on_channel = [this](const std::string& path) {
        const auto looked = file_calls::LookAt(path, Links::Follow);
        return looked.ok() && IsOpenOnChannel(looked.value.device, looked.value.inode);
    };
    const ResolvedName target = ResolveName(new_name, call);
    if (target.found && open_on_channel(target.path))
        RaiseError(err::kFileAlreadyOpen, std::string(call));
    const ResolvedName source = ResolveName(old_name, call);
    if (source.found && open_on_channel(source.path))
        RaiseError(err::kFileAlreadyOpen, std::string(call));

    if (!source.found) {
        // A retry after a fault that came once the rename was made: the
        // expected file already stands under the new name alone.
        if (expected != nullptr && target.found) {
            const std::optional<FileIdentity> there = IdentityOfEntry(target.path, call);
            if (there && there->IsOnlyNameOf(*expected)) return std::nullopt;
        }
        // Let the file system say why: missing, a path through a file, no
        // access to the directory.
        if (const auto looked = file_calls::LookAt(source.path, Links::DoNotFollow); !looked.ok())
            RaiseRenameRefusal(looked.error, old_name, new_name, call);
    }
    // Never replace: the new name taken in any letter case is "exists".
    if (target.found) RaiseError(err::kFileAlreadyExists, std::string(call));
    return source;
}

std::optional<FileIdentity> FileServices::IdentityOf(int channel) const {
    if (const Channel* open = Find(channel)) return open->identity;
    return std::nullopt;
}

FilePin FileServices::PinOf(int channel) const {
    if (const Channel* open = Find(channel)) return PinDescriptor(open->fd.get());
    return FilePin();
}

bool FileServices::IsOpen(int channel) const { return Find(channel) != nullptr; }

std::optional<Access> FileServices::AccessOf(int channel) const {
    if (const Channel* open = Find(channel)) return open->access;
    return std::nullopt;
}

std::optional<std::int32_t> FileServices::PositionOf(int channel) const {
    if (const Channel* open = Find(channel)) return static_cast<std::int32_t>(open->offset + 1);
    return std::nullopt;
}

}  // namespace molvanex
