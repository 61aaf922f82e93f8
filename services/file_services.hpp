// Numbered channels with byte access, and the whole-file operations (delete,
// rename) the customization run uses.
//
// No operation reports failure through a result: every failure raises a
// TrappedError with the error number that belongs to it (see
// error_numbers.hpp), hardware conditions through CriticalErrorHandler's
// table. A failed operation can be run again with the same arguments and then
// has the same effect as a first attempt:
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
// the process may write anyway (root). A name that is a symbolic link opens
// read-only too: the services never write through a link, so a link put in
// place of a file the run made cannot lead its writes to another file (the
// template, say).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molvanex {

enum class Access { ReadWrite, WriteOnly, ReadOnly };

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
    // already open on another channel may be opened again.
    // 52 empty name or bad channel; 64 bad name or a wildcard; 55 channel
    // already open; 76 directory missing; 67 no room for a new entry; 70 new
    // file on a write-protected medium; 75 refused in every mode or no free
    // descriptor; 53 gone again right after it was created.
    void OpenBinary(std::string_view name, int channel);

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

    // For tests and diagnostics.
    bool IsOpen(int channel) const;
    std::optional<Access> AccessOf(int channel) const;
    // The 1-based position.
    std::optional<std::int32_t> PositionOf(int channel) const;

private:
    struct Channel;

    Channel* Find(int channel) const;
    Channel& Require(int channel, std::string_view call) const;
    // True when a channel holds the file with this identity.
    bool IsOpenOnChannel(std::uint64_t device, std::uint64_t inode) const;
    // Closes and frees one open channel, when `flush` first flushing it if it
    // was written; 0, or the errno of the refused flush or close.
    int Release(int channel, bool flush);
    // Remembers the directory holding `path`, so that FlushDisks makes its
    // file system durable too.
    void NoteChange(const std::string& path);

    std::array<std::unique_ptr<Channel>, kMaxChannel + 1> channels_;
    // Folders (absolute) where files were changed since the last FlushDisks,
    // the current directory aside, which FlushDisks always covers.
    std::vector<std::string> changed_directories_;
};

// fsync(fd), again while a signal interrupts it: 0 when what was written
// through `fd` is on its medium, and also when the file cannot be flushed at
// all (EINVAL, EROFS: a special file, a file system without the call); else
// the errno of the refusal.
int FlushToMedium(int fd);

}  // namespace molvanex
