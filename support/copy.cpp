#include "support/copy.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/file_calls.hpp"
#include "platform/retry.hpp"
#include "platform/signals.hpp"
#include "platform/unique_fd.hpp"
#include "services/errors/errors.hpp"
#include "services/errors/program_end.hpp"
#include "services/files/errno_table.hpp"
#include "services/files/file_services.hpp"
#include "services/files/name_lookup.hpp"
#include "services/text/cp437.hpp"
#include "support/nul_name.hpp"

namespace molvanex {

namespace {

using file_calls::Facts;
using file_calls::Links;

constexpr std::size_t kBlockSize = 4096;
constexpr std::string_view kCall = "CopyFileKeepingStamp";

// One block buffer for the life of the program, reused by every call.
std::array<char, kBlockSize> block_buffer;

// Reads up to `most` bytes (at most a block) into the block buffer.
file_calls::Result<std::size_t> ReadBlock(int fd, std::size_t most) {
    return file_calls::ReadNext(fd, block_buffer.data(), std::min(most, block_buffer.size()));
}

bool SameFile(const Facts& a, const Facts& b) { return a.device == b.device && a.inode == b.inode; }

// `path` with its last component upper-cased: the name a new file gets.
std::string UpperCaseLastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + UpperCase(std::string_view(path).substr(base));
}

// The folder and the last component of `path`.
std::pair<std::string, std::string_view> Split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash + 1), std::string_view(path).substr(slash + 1)};
}

// Whether the paths `a` and `b` name the same entry: the same name, in any
// letter case (a file system may fold it), in the same folder. When the
// folders cannot be looked at, they count as the same.
bool SameEntry(const std::string& a, const std::string& b) {
    const auto [folder_a, name_a] = Split(a);
    const auto [folder_b, name_b] = Split(b);
    if (!NamesMatch(name_a, name_b)) return false;
    const auto looked_a = file_calls::LookAt(folder_a, Links::Follow);
    const auto looked_b = file_calls::LookAt(folder_b, Links::Follow);
    return !looked_a.ok() || !looked_b.ok() || SameFile(looked_a.value, looked_b.value);
}

// Whether removing the entry `target` (described by `entry`) would take the
// template with it: the entry is the template's own, or the only name of the
// file the copy reads or of the file the template's name now stands for. A
// second name of that file -- a hard link to the template -- is not: the
// template keeps its name and its bytes.
bool TakesTheTemplate(const std::string& target, const Facts& entry, const Facts& source_file,
                      const std::string& source_entry_path) {
    if (!SameFile(entry, source_file)) {
        const auto source_entry = file_calls::LookAt(source_entry_path, Links::DoNotFollow);
        if (!source_entry.ok() || !SameFile(entry, source_entry.value)) return false;
    }
    return entry.links < 2 || SameEntry(target, source_entry_path);
}

// Removes the entry `target` names -- the entry itself, never what a link
// leads to -- so that the copy can be made as a new file. Refused (nothing
// removed) when that would take the template (TakesTheTemplate), and when
// the entry is a folder; the refusal is returned, about `name`, the target
// as the caller named it. Anything else is only a name: a hard or symbolic
// link whatever it leads to (the template included), a file of any
// permissions, a leftover FIFO. A hardware condition is raised.
std::optional<ErrorContext> ClearTarget(const std::string& target, std::string_view name,
                                        const Facts& source_file,
                                        const std::string& source_entry_path) {
    const auto entry = file_calls::LookAt(target, Links::DoNotFollow);
    if (!entry.ok()) {
        RaiseIfCritical(entry.error, FileOp::Query, kCall);
        // Nothing there (or nothing reachable): the create meets the refusal.
        return std::nullopt;
    }
    if (TakesTheTemplate(target, entry.value, source_file, source_entry_path))
        return ErrorContext{std::string(name), "cannot replace: it is the template", 0};
    if (entry.value.kind == file_calls::Kind::Directory)
        return ErrorContext{std::string(name), "cannot replace", EISDIR};
    if (const int error = file_calls::RemoveName(target); error != 0) {
        if (error == ENOENT) return std::nullopt;  // gone meanwhile
        RaiseIfCritical(error, FileOp::Delete, kCall);
        return ErrorContext{std::string(name), std::string(OperationText(FileOp::Delete)), error};
    }
    return std::nullopt;
}

// Gives the new copy its owner's read and write permission, which a strict
// umask (0277, 0777) would leave out: the run patches it later, and a
// leftover it cannot write would only block the next run. Other bits stay
// as the umask made them.
void LetOwnerWrite(int fd) {
    const auto looked = file_calls::LookAtOpen(fd);
    if (!looked.ok()) {
        RaiseIfCritical(looked.error, FileOp::Query, kCall);
        return;
    }
    constexpr std::uint32_t kOwnerReadWrite = Facts::kOwnerRead | Facts::kOwnerWrite;
    const std::uint32_t permissions = looked.value.permissions;
    if ((permissions & kOwnerReadWrite) == kOwnerReadWrite) return;
    if (const int error = file_calls::SetPermissions(fd, permissions | kOwnerReadWrite); error != 0)
        RaiseIfCritical(error, FileOp::Write, kCall);
}

// Ends the program between two blocks when a termination signal came: a
// large source must not keep SIGTERM waiting.
void EndIfTerminating() {
    if (const int signal_number = PendingTerminationSignal()) EndBySignal(signal_number);
}

// What ends a copy before it is complete: its result code, whether the
// source was not the file the caller's checks saw, and why, in words.
struct Stop {
    std::int16_t code;
    bool source_changed = false;
    ErrorContext why = {};
};

// A refusal of `op` with the host error `error`, met on the file `name`.
ErrorContext Refused(std::string_view name, FileOp op, int error) {
    return {std::string(name), std::string(OperationText(op)), error};
}

// The source was not the file the caller's checks saw.
Stop SourceChanged(std::string_view name) {
    return Stop{-1, true, {std::string(name), "changed during the run", 0}};
}

// The source, open for reading.
struct Source {
    UniqueFd fd;
    Facts facts;
    std::string path;
    // The name as the caller gave it, NUL left out: what an error names.
    std::string name;
};

bool ExpectsSource(const CopyCheck* check) { return check != nullptr && check->expected_source; }

// Opens the source without following a link and without waiting (a FIFO
// answers at once), and checks it: the file the caller checked, unchanged,
// and a regular file. A refused open is its DOS code.
std::variant<Source, Stop> OpenSource(const std::string& name, const CopyCheck* check) {
    Source source;
    source.name = std::string(PathBeforeNul(name));
    source.path = ResolveName(source.name, kCall).path;
    file_calls::Result<UniqueFd> opened =
        file_calls::OpenExisting(source.path, file_calls::Mode::Read, Links::DoNotFollow);
    if (!opened.ok()) {
        RaiseIfCritical(opened.error, FileOp::Open, kCall);
        return Stop{static_cast<std::int16_t>(ClassifyErrno(opened.error, FileOp::Open).dos_error),
                    false, Refused(source.name, FileOp::Open, opened.error)};
    }
    source.fd = std::move(opened.value);
    const auto looked = file_calls::LookAtOpen(source.fd.get());
    if (!looked.ok()) {
        RaiseIfCritical(looked.error, FileOp::Query, kCall);
        return Stop{-1, false, Refused(source.name, FileOp::Query, looked.error)};
    }
    source.facts = looked.value;
    if (ExpectsSource(check) &&
        !IdentityFromFacts(source.facts).UnchangedSince(*check->expected_source))
        return SourceChanged(source.name);
    if (source.facts.kind != file_calls::Kind::Regular)
        return Stop{dos::kAccessDenied, false, {source.name, "not a regular file", 0}};
    return source;
}

// Makes the target as a new file: whatever the name stood for is removed as
// a name, and the file is made exclusively and without following a link, so
// that nothing the name led to -- the template through a link, a file
// elsewhere -- is ever written.
std::variant<UniqueFd, Stop> MakeTarget(const std::string& name, const Source& source) {
    const std::string_view shown = PathBeforeNul(name);
    const ResolvedName target = ResolveName(shown, kCall);
    if (target.found) {
        if (auto refused = ClearTarget(target.path, shown, source.facts, source.path))
            return Stop{-1, false, std::move(*refused)};
    }
    file_calls::Result<UniqueFd> out = file_calls::CreateNew(UpperCaseLastComponent(target.path));
    if (!out.ok()) {
        // EEXIST: a name appeared since it was cleared; it is not replaced.
        RaiseIfCritical(out.error, FileOp::Create, kCall);
        return Stop{-1, false, Refused(shown, FileOp::Create, out.error)};
    }
    LetOwnerWrite(out.value.get());
    return std::move(out.value);
}

// Copies the source's bytes in blocks. The length at the open bounds the
// copy: a source that grows meanwhile (or a device behind a name swapped in)
// cannot fill the disk. A short block in the middle (which some file systems
// give) does not end it; only a read of 0 bytes does. Returns the bytes of
// that length left uncopied (0 for a complete copy).
std::variant<std::uint64_t, Stop> CopyBlocks(const Source& source, int out,
                                             std::string_view target) {
    auto left = static_cast<std::uint64_t>(source.facts.size);
    while (left > 0) {
        EndIfTerminating();
        const auto read = ReadBlock(
            source.fd.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockSize)));
        if (!read.ok()) {
            RaiseIfCritical(read.error, FileOp::Read, kCall, {source.name, "", 0});
            return Stop{-1, false, Refused(source.name, FileOp::Read, read.error)};
        }
        if (read.value == 0) break;
        // A full disk shows as a short write (ENOSPC).
        const std::string_view block(block_buffer.data(), read.value);
        if (const int error = WriteAll(out, block); error != 0) {
            RaiseIfCritical(error, FileOp::Write, kCall);
            return Stop{-1, false, Refused(target, FileOp::Write, error)};
        }
        left -= read.value;
    }
    return left;
}

// With an expected source, the file must end where it did and be unchanged
// after the copy: one cut short (`left` bytes not there), grown or written to
// while it was read is not the file checked.
std::optional<Stop> CheckSourceAfterCopy(const Source& source, std::uint64_t left,
                                         const CopyCheck* check) {
    if (!ExpectsSource(check)) return std::nullopt;
    // Where the copy stopped is the end: one more byte read, or a read
    // refused, says otherwise.
    bool ended = left == 0;
    if (ended) {
        const auto read = ReadBlock(source.fd.get(), 1);
        if (!read.ok()) RaiseIfCritical(read.error, FileOp::Read, kCall);
        ended = read.ok() && read.value == 0;
    }
    const auto now = file_calls::LookAtOpen(source.fd.get());
    if (!now.ok()) {
        RaiseIfCritical(now.error, FileOp::Query, kCall);
        return Stop{-1, false, Refused(source.name, FileOp::Query, now.error)};
    }
    if (!ended || !IdentityFromFacts(now.value).UnchangedSince(*check->expected_source))
        return SourceChanged(source.name);
    return std::nullopt;
}

// Gives the target the source's stamp and flushes it to its medium.
std::optional<Stop> StampAndFlush(const Source& source, int out, std::string_view target) {
    // The stamp is part of the copy. A file system that cannot set it (not a
    // hardware condition) leaves the copy with the time of its making.
    if (const int error = file_calls::SetModified(out, source.facts.modified); error != 0)
        RaiseIfCritical(error, FileOp::Write, kCall);
    // Every byte and the stamp on the medium before the copy counts as made:
    // syncfs does not reach every file system (a FUSE server never sees it),
    // fsync does. A failed flush may have lost the bytes for good, so it is
    // never answered by flushing again: a hardware condition is raised (the
    // retried step makes the copy anew), a full disk is -1.
    if (const int error = FlushToMedium(out); error != 0) {
        RaiseIfCritical(error, FileOp::Sync, kCall);
        return Stop{-1, false, Refused(target, FileOp::Sync, error)};
    }
    return std::nullopt;
}

// Closes the source, gives the target the source's stamp, flushes it to its
// medium and closes it; reports what was made to `check`.
std::optional<Stop> FinishTarget(Source& source, UniqueFd& out, std::string_view target,
                                 CopyCheck* check) {
    // A drive that fails even the close of what was read is not ready: the
    // step starts again.
    if (const int error = source.fd.Close(); error != 0)
        RaiseIfCritical(error, FileOp::Close, kCall, {source.name, "", 0});
    if (const auto stop = StampAndFlush(source, out.get(), target)) return stop;
    const auto made = file_calls::LookAtOpen(out.get());
    if (!made.ok()) {
        RaiseIfCritical(made.error, FileOp::Query, kCall);
        return Stop{-1, false, Refused(target, FileOp::Query, made.error)};
    }
    if (check != nullptr) check->made_pin = PinDescriptor(out.get());
    if (const int error = out.Close(); error != 0) {
        RaiseIfCritical(error, FileOp::Close, kCall);
        if (ClassifyErrno(error, FileOp::Close).disk_full)
            return Stop{-1, false, Refused(target, FileOp::Close, error)};
    }
    if (check != nullptr) check->made = IdentityFromFacts(made.value);
    return std::nullopt;
}

}  // namespace

std::int16_t CopyFileKeepingStamp(const std::string& source, const std::string& target,
                                  std::int16_t& result, CopyCheck* check) {
    const auto finish = [&](Stop stop) {
        if (check != nullptr) {
            check->source_changed = stop.source_changed;
            check->failure = std::move(stop.why);
        }
        result = stop.code;
        return stop.code;
    };
    if (check != nullptr) {
        check->source_changed = false;
        check->failure = {};
    }
    // Declared in this order, so that a copy that stops closes the target
    // before the source.
    // A raised error names the file it met: the source, else the target.
    const ErrorContext about_source{std::string(PathBeforeNul(source)), "", 0};
    const ErrorContext about_target{std::string(PathBeforeNul(target)), "", 0};
    const std::string_view target_name = PathBeforeNul(target);
    std::variant<Source, Stop> in =
        WithErrorContext(about_source, [&] { return OpenSource(source, check); });
    if (const Stop* stop = std::get_if<Stop>(&in)) return finish(*stop);
    Source& from = std::get<Source>(in);
    std::variant<UniqueFd, Stop> out =
        WithErrorContext(about_target, [&] { return MakeTarget(target, from); });
    if (const Stop* stop = std::get_if<Stop>(&out)) return finish(*stop);
    UniqueFd& to = std::get<UniqueFd>(out);
    const std::variant<std::uint64_t, Stop> left =
        WithErrorContext(about_target, [&] { return CopyBlocks(from, to.get(), target_name); });
    if (const Stop* stop = std::get_if<Stop>(&left)) return finish(*stop);
    if (const auto stop = WithErrorContext(about_source, [&] {
            return CheckSourceAfterCopy(from, std::get<std::uint64_t>(left), check);
        }))
        return finish(*stop);
    if (const auto stop = WithErrorContext(
            about_target, [&] { return FinishTarget(from, to, target_name, check); }))
        return finish(*stop);
    return finish(Stop{0});
}

}  // namespace molvanex
