// What an error is and what its number means.
//
// No service reports failure through a result: a failing service throws a
// TrappedError carrying the error number (1 to 255) and the name of the call
// that failed. The number is what the user sees; the call name is only for
// diagnostics (never shown on the run's screens).
//
// Which host error stands for which number is the file services' own table
// (services/files/errno_table.hpp).
#pragma once

#include <cstdint>
#include <exception>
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

}  // namespace molvanex
