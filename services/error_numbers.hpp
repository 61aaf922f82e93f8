// Error numbers, their message texts, and the one table that turns a POSIX
// errno into what the file services and the critical-error handling raise.
//
// Every place that meets an errno asks ClassifyErrno: the file services, the
// copy and the presence probe alike. That keeps "which host error means a drive
// that is not ready" in exactly one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "services/trapped_error.hpp"

namespace molvanex {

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
// The run's own failed template checks.
inline constexpr ErrorNumber kTemplateCheckFailed = 250;
}  // namespace err

// The message text that belongs to an error number ("Disk not ready" for 71),
// or an empty view for a number without one (250 among them).
std::string_view ErrorMessageText(unsigned number);

// DOS error codes, as the copy routine reports a refused open of its source.
namespace dos {
inline constexpr int kInvalidFunction = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidAccess = 12;
inline constexpr int kNotSameDevice = 0x11;
}  // namespace dos

// Hardware conditions that the critical-error handling turns into numbers.
enum class CriticalCondition {
    SharingViolation,
    WriteProtected,
    NoSuchUnit,
    NotReady,
    MediaNotRecognised,
    OutOfPaper,
    WriteFault,
    Other,
};

// What kind of file call met the errno. It matters for EROFS: met by an open
// it means "access denied" (so a template on read-only media still opens
// read-only); met by a create, write, rename or delete it is a write-protected
// medium.
enum class FileOp { Open, Create, Read, Write, Close, Delete, Rename, Sync, Query };

struct ErrnoClass {
    // The DOS error code the refusal corresponds to (2, 3, 4, 5, ...).
    int dos_error;
    // Set when the errno is a hardware condition: it is then raised through
    // CriticalErrorHandler wherever it is met, never returned as a refusal.
    std::optional<CriticalCondition> critical;
    // ENOSPC and EDQUOT: the disk is full (a short write).
    bool disk_full;
};

ErrnoClass ClassifyErrno(int error, FileOp op);

// The number CriticalErrorHandler raises for a condition. Files are always on
// a disk here, so `on_disk` defaults to true; the other-device column is kept
// for completeness of the table.
ErrorNumber CriticalErrorNumber(CriticalCondition condition, bool on_disk = true);

// Raises the condition's number as a TrappedError of `call`.
[[noreturn]] void CriticalErrorHandler(CriticalCondition condition, std::string call);

// If `error` met by `op` is a hardware condition, raises it; otherwise returns.
void RaiseIfCritical(int error, FileOp op, std::string_view call);

}  // namespace molvanex
