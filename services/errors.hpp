// What an error is and what its number means.
//
// No service reports failure through a result: a failing service throws a
// TrappedError carrying the error number (1 to 255) and the name of the call
// that failed. The number is what the user sees; the call name is only for
// diagnostics (never shown on the run's screens).
//
// This file also holds the one table that turns a POSIX errno into what the
// file services, the copy and the presence probe raise: which host error means
// a drive that is not ready lives in exactly one place.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace molvanex {

using ErrorNumber = std::uint16_t;

namespace err {
inline constexpr ErrorNumber kIllegalFunctionCall = 5;
inline constexpr ErrorNumber kDeviceTimeout = 24;
inline constexpr ErrorNumber kDeviceFault = 25;
inline constexpr ErrorNumber kOutOfPaper = 27;
inline constexpr ErrorNumber kBadFileNameOrNumber = 52;
inline constexpr ErrorNumber kFileNotFound = 53;
inline constexpr ErrorNumber kFileAlreadyOpen = 55;
inline constexpr ErrorNumber kDeviceIoError = 57;
inline constexpr ErrorNumber kFileAlreadyExists = 58;
inline constexpr ErrorNumber kDiskFull = 61;
inline constexpr ErrorNumber kBadRecordNumber = 63;
inline constexpr ErrorNumber kBadFileName = 64;
inline constexpr ErrorNumber kTooManyFiles = 67;
inline constexpr ErrorNumber kDeviceUnavailable = 68;
inline constexpr ErrorNumber kPermissionDenied = 70;
inline constexpr ErrorNumber kDiskNotReady = 71;
inline constexpr ErrorNumber kDiskMediaError = 72;
inline constexpr ErrorNumber kRenameAcrossDisks = 74;
inline constexpr ErrorNumber kPathFileAccessError = 75;
inline constexpr ErrorNumber kPathNotFound = 76;
// The run's own failed template checks; it has no message text.
inline constexpr ErrorNumber kTemplateCheckFailed = 250;
}  // namespace err

// The message text that belongs to an error number ("Disk not ready" for 71),
// or an empty view for a number without one (250 among them).
std::string_view ErrorMessageText(unsigned number);

class TrappedError : public std::exception {
public:
    TrappedError(ErrorNumber number, std::string call);

    ErrorNumber number() const { return number_; }
    const std::string& call() const { return call_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    ErrorNumber number_;
    std::string call_;
    std::string what_;
};

// Raises `number` exactly as a failing service would. 1 to 255 are raised
// unchanged; 0 or anything above 255 raises 5 ("Illegal function call").
[[noreturn]] void RaiseError(unsigned number, std::string call = "RaiseError");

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

// Raises the condition's number as a TrappedError of `call`.
[[noreturn]] void CriticalErrorHandler(CriticalCondition condition, std::string call);

// If `error` met by `op` is a hardware condition, raises it; otherwise returns.
void RaiseIfCritical(int error, FileOp op, std::string_view call);

}  // namespace molvanex
