// Numbered channels with byte access, and the whole-file operations (delete,
// rename) the customization run uses.
//
// No operation reports failure through a result (RenameFile's check of an
// expected file aside): every failure raises a TrappedError with the error
// number that belongs to it (services/errors/errors.hpp), hardware
// conditions through CriticalErrorHandler's table (errno_table.hpp). A failed operation can be run
// again with the same arguments and then has the same effect as a first attempt:
//   - a failed OpenBinary leaves the channel closed (a file it had already
//     created stays, empty);
//   - a failed ReadField or WriteField leaves the buffer, the channel and its
//     position as they were, so a retry moves the same bytes (a short write on
//     a full disk is the exception: it closes the channel and raises 61);
//   - a failed CloseChannel has freed the channel anyway;
//   - a failed DeleteFile keeps the deletions made before the failure.
//
// Names match without regard to letter case (name_lookup.hpp); a file the
// services create gets the upper-case name. A file without the owner's write
// permission is read-only, and the services honour that themselves, also when
// the process may write anyway (root). Only regular files open: a name that
// is a symbolic link is never followed, and a folder, a FIFO or a device is
// refused without waiting on it, so a link or an odd entry put in place of a
// file the run works on can neither lead it to another file (the template,
// say) nor hold it up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.hpp"
#include "platform/unique_fd.hpp"
#include "services/errors/errors.hpp"
#include "services/files/name_lookup.hpp"

namespace molvanex {

enum class Access { ReadWrite, WriteOnly, ReadOnly };

// What tells one file from another, and a file from itself after a change.
// Device and inode name the file; its kind and number of names say what the
// entry is; its length and time of last change say whether it was written.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;
    std::uint64_t links = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // time of last change, in ns since the epoch

    // The same file: device and inode.
    bool SameFileAs(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    // The same regular file, of the same length and time of last change as
    // `earlier`: as far as the file system can tell, nothing wrote to it.
    bool UnchangedSince(const FileIdentity& earlier) const {
        return SameFileAs(earlier) && regular && earlier.regular && size == earlier.size &&
               modified_ns == earlier.modified_ns;
    }
    // A file only the run knows: the regular file `made`, with no name but
    // the one it was made under.
    bool IsOnlyNameOf(const FileIdentity& made) const {
        return SameFileAs(made) && regular && links == 1;
    }
};

// Holds a file so that it cannot be freed while it is held: its inode
// number then cannot pass to another file, and an identity compared later
// (device and inode) proves the very same file, not one made where a removed
// one stood. An O_PATH descriptor: the file is neither opened for reading or
// writing, nor kept from being renamed or removed.
class FilePin {
public:
    FilePin() = default;
    explicit FilePin(UniqueFd fd) : fd_(std::move(fd)) {}
    bool held() const { return static_cast<bool>(fd_); }

private:
    UniqueFd fd_;
};

// Pins what `fd` has open (through /proc/self/fd, else by a duplicate of
// `fd`); an empty pin when neither works.
FilePin PinDescriptor(int fd);

// The identity of the file the file system described.
FileIdentity IdentityFromFacts(const file_calls::Facts& facts);

// The identity of what `fd` has open; nullopt when it cannot be looked at.
std::optional<FileIdentity> IdentityOfDescriptor(int fd);

// The identity of the file `name` leads to (looked up without regard to
// letter case, links followed); nullopt when there is none or it cannot be
// looked at.
std::optional<FileIdentity> IdentityOfName(std::string_view name);

// Whether RenameFile installed the file it was told to expect.
enum class RenameOutcome { Renamed, NotTheExpectedFile };

class FileServices {
public:
    static constexpr int kMaxChannel = 255;

    FileServices();
    // Closes every channel quietly; never throws.
    ~FileServices();
    FileServices(const FileServices&) = delete;
    FileServices& operator=(const FileServices&) = delete;

    // Opens `name` on `channel` (1 to kMaxChannel) at position 1, read and
    // write if allowed, else write-only, else read-only. An absent file is
    // created empty first (mode 0666 less the umask, upper-case name). A file
    // already open on another channel may be opened again. A symbolic link,
    // a folder or any other entry that is not a regular file is refused in
    // every mode (75); no open waits (a FIFO is never waited on).
    // 52 empty name or bad channel; 64 bad name or a wildcard; 55 channel
    // already open; 76 directory missing; 67 no room for a new entry; 70 new
    // file on a write-protected medium; 75 refused in every mode or no free
    // descriptor; 53 gone again right after it was created.
    void OpenBinary(std::string_view name, int channel);

    // The identity of the file open on `channel` as it was when it opened;
    // nullopt for a channel that is not open. Raises nothing.
    std::optional<FileIdentity> IdentityOf(int channel) const;
    // A pin of the file open on `channel`; empty for a channel not open.
    FilePin PinOf(int channel) const;

    // The file's length in bytes; the position does not move.
    // 52 channel not open; 63 a length past 2^31 - 1.
    std::int32_t FileLength(int channel);

    // Sets the 1-based position; positions past the end are accepted.
    // 52 channel not open; 63 position 0 or less.
    void SeekTo(int channel, std::int32_t position);

    // Moves buffer.size() bytes at the channel's position and advances it by
    // the bytes moved. A read that meets the end of the file fills the rest of
    // the buffer with NUL bytes. An empty buffer moves nothing.
    // 52 channel not open; 75 transfer refused (a write on a read-only
    // channel, a read on a write-only one), but 70 for a write on a channel
    // that is read-only because its medium is write-protected; 63 a position past 2^31 - 1;
    // 61 (write) disk full, after which the channel is closed.
    void ReadField(int channel, std::string& buffer);
    void WriteField(int channel, const std::string& buffer);

    // Closes the channel; a channel that is not open is ignored. A channel
    // that was written is first flushed to its medium (fsync), so that what
    // was written to it is there when it is closed. The channel is free
    // afterwards even when the flush or the close is refused: a hardware
    // condition raises its number (57 for an I/O error), a full disk 61, any
    // other refusal 75. A refused flush may have lost what was written for
    // good, and a later flush of the same file would not say so: a caller
    // that needs the bytes writes them anew.
    void CloseChannel(int channel);
    // Closes every open channel as CloseChannel does, all of them even when
    // one is refused; the first refusal is raised afterwards.
    void CloseAll();

    // CloseAll, then makes every directory change durable on its medium: each
    // directory where files were made, written, deleted or renamed (and the
    // current one) is flushed itself (fsync), then its file system (syncfs).
    // A refusal raises as CloseChannel's does, with the same caveat: after a
    // failed FlushDisks the changes made since the previous one may be lost,
    // and one that succeeds afterwards does not bring them back.
    void FlushDisks();

    // Deletes every normal file that matches `name` (wildcards `*` and `?`
    // allowed in the last component). Hidden files (names starting with a
    // dot), directories and other special files never match. Matches are
    // deleted one by one in byte order of their names; those deleted before a
    // failure stay deleted.
    // 53 nothing matches; 55 a match is open on a channel; 75 a match is
    // read-only or the delete is refused for lack of access; 70 the medium is
    // write-protected.
    void DeleteFile(std::string_view name);

    // Renames `old_name` (looked up without regard to case) to `new_name`
    // exactly as given. Never replaces a file: the rename asks the file
    // system not to replace (RENAME_NOREPLACE); where it does not know that,
    // a new link takes the new name (and refuses a taken one) and the old
    // name is dropped; where there are no hard links either (FAT), the new
    // name is looked up once more, in any letter case, right before a plain
    // rename. The rename reaches the medium with the next FlushDisks.
    // 55 either is open on a channel; 53 old file missing; 58 new name exists
    // in any letter case, or the rename is refused for lack of access;
    // 76 directory missing; 74 different file systems; 70 write-protected
    // medium; 5 any other refusal.
    void RenameFile(std::string_view old_name, std::string_view new_name);

    // RenameFile that installs under `new_name` only the file `expected`
    // names, and only while `old_name` is its one name: the old name is
    // opened without following a link and checked (the same regular file,
    // one link), and the very file held open is then linked to the new name
    // (linkat of the descriptor), after which the old name is removed if it
    // still names that file. Whatever replaces the old name meanwhile is
    // never installed. A medium without hard links (FAT) gets the no-replace
    // rename, or the plain rename after a last look, and the file then under
    // the new name is compared with the one held open; a wrong one is
    // renamed back. NotTheExpectedFile leaves no new name behind. Raises as
    // RenameFile does.
    RenameOutcome RenameFile(std::string_view old_name, std::string_view new_name,
                             const FileIdentity& expected);

    // For tests and diagnostics.
    bool IsOpen(int channel) const;
    std::optional<Access> AccessOf(int channel) const;
    // The 1-based position.
    std::optional<std::int32_t> PositionOf(int channel) const;

private:
    struct Channel;

    Channel* Find(int channel) const;
    Channel& Require(int channel, std::string_view call) const;
    // What an error of `operation` on `channel` is about: the name it was
    // opened by (none for a channel not open).
    ErrorContext AboutChannel(int channel, std::string_view operation) const;
    // True when a channel holds the file with this identity.
    bool IsOpenOnChannel(std::uint64_t device, std::uint64_t inode) const;
    // Closes and frees one open channel, when `flush` first flushing it if it
    // was written; 0, or the errno of the refused flush or close.
    int Release(int channel, bool flush);
    // What both renames check first: the names, neither open on a channel,
    // the old one there and the new one free. Returns the old name resolved;
    // nullopt when `expected` is given, the old name is gone and the new one
    // already names that file alone (the rename was made by an earlier
    // attempt whose look afterwards failed).
    std::optional<ResolvedName> PrepareRename(std::string_view old_name, std::string_view new_name,
                                              const FileIdentity* expected, std::string_view call);
    // Remembers the directory holding `path`, so that FlushDisks makes its
    // file system durable too.
    void NoteChange(const std::string& path);

    std::array<std::unique_ptr<Channel>, kMaxChannel + 1> channels_;
    // Folders (absolute) where files were changed since the last FlushDisks,
    // the current directory aside, which FlushDisks always covers.
    std::vector<std::string> changed_directories_;
};

// Flushes `fd` (file_calls::Flush): 0 when what was written through `fd` is
// on its medium, and also when the file cannot be flushed at
// all (EINVAL, EROFS: a special file, a file system without the call); else
// the errno of the refusal.
int FlushToMedium(int fd);

}  // namespace molvanex
