// The one table that turns a POSIX errno into what the file services, the
// copy and the presence probe raise: which host error means a drive that is
// not ready lives here and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/errors/errors.hpp"

namespace molvanex {

// DOS error codes: what the copy routine reports for a refused open of its
// source, and how the file services tell one refusal from another.
namespace dos {
inline constexpr int kInvalidFunction = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kNotSameDevice = 0x11;
}  // namespace dos

// The hardware conditions a host errno can stand for. Each is raised wherever
// it is met, as the error of the step that made the call, never returned as
// an ordinary refusal.
enum class CriticalCondition {
    WriteProtected,  // 70
    NoSuchUnit,      // 68
    NotReady,        // 71, the "Drive not ready" the user can cure
    Other,           // 57: I/O errors and every condition not named above
};

// What kind of file call met the errno. It matters for EROFS: met by an open
// it means "access denied" (so a template on read-only media still opens
// read-only); met by a create, write, rename or delete it is a write-protected
// medium.
enum class FileOp { Open, Create, Read, Write, Close, Delete, Rename, Sync, Query };

struct ErrnoClass {
    // The DOS error code the refusal corresponds to (2, 3, 4, 5, ...).
    int dos_error;
    // Set when the errno is a hardware condition.
    std::optional<CriticalCondition> critical;
    // ENOSPC and EDQUOT: the disk is full (a short write).
    bool disk_full;
};

ErrnoClass ClassifyErrno(int error, FileOp op);

// The number a condition raises. Files are always on a disk here, so a
// drive that is not ready is 71, never the other devices' 24.
ErrorNumber CriticalErrorNumber(CriticalCondition condition);

// What a failure of `op` is called in an error's context: "cannot open",
// "cannot create", "cannot read", "cannot write", "cannot close", "cannot
// delete", "cannot rename", "cannot flush", "cannot look up".
std::string_view OperationText(FileOp op);

// Raises the condition's number as a TrappedError of `call`, with `context`.
[[noreturn]] void CriticalErrorHandler(CriticalCondition condition, std::string call,
                                       ErrorContext context = {});

// If `error` met by `op` is a hardware condition, raises it; otherwise returns.
// The error's context is `about` with `error` as its host error and, when
// `about` names none, OperationText(op) as its operation.
void RaiseIfCritical(int error, FileOp op, std::string_view call, ErrorContext about = {});

// Raises `number` for the host error `error` met by `op`, with the context
// RaiseIfCritical would give it.
[[noreturn]] void RaiseRefusal(ErrorNumber number, int error, FileOp op, std::string_view call,
                               ErrorContext about = {});

}  // namespace molvanex
