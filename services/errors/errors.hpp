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

// What an error was about, for a report of one line on its own, apart from
// the run's screens: the file, what was done to it, and why it failed.
// Every field may be empty (0): a raise fills what it knows.
struct ErrorContext {
    // The file as the run named it ("ZIRVO.BIN").
    std::string file;
    // What failed: "cannot open", "cannot create", "cannot read", "cannot
    // write", "cannot close", "cannot flush", "cannot delete", "cannot
    // rename to ZIRVO.EXE", ...; for a failed check of the program's own,
    // the check in words ("not ZIRVO 2.0 (no signature at offset 43269)").
    std::string operation;
    // The host's error (errno) behind the number; 0 when there is none.
    int system_error = 0;

    bool empty() const { return file.empty() && operation.empty() && system_error == 0; }
    // "ZIRVO.BIN: cannot create: Permission denied": the fields there are,
    // joined by ": ", the host error as its text.
    std::string Line() const;
    // Fills the fields still empty from `outer`.
    void FillFrom(const ErrorContext& outer);

    bool operator==(const ErrorContext&) const = default;
};

// The reason an error with `number` and `context` gives for the program's
// end, for the one line on standard error: the context's Line(), ended by
// the number's message text when the context names no host error ("ZIRVO20.BIN:
// cannot open: File already open"); without a context, "error 5: Illegal
// function call".
std::string ErrorReason(ErrorNumber number, const ErrorContext& context);

class TrappedError : public std::exception {
public:
    TrappedError(ErrorNumber number, std::string call, ErrorContext context = {});

    ErrorNumber number() const { return number_; }
    const std::string& call() const { return call_; }
    const ErrorContext& context() const { return context_; }
    // A caller that knows more of what failed (which file, which operation)
    // adds it while the error passes; fields already set are kept.
    void AddContext(const ErrorContext& outer) { context_.FillFrom(outer); }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    ErrorNumber number_;
    std::string call_;
    ErrorContext context_;
    std::string what_;
};

// Raises `number` exactly as a failing service would. 1 to 255 are raised
// unchanged; 0 or anything above 255 raises 5 ("Illegal function call").
[[noreturn]] void RaiseError(unsigned number, std::string call = "RaiseError",
                             ErrorContext context = {});

// Runs `body`; a TrappedError leaving it gets the fields of `outer` it does
// not have yet.
template <class Body>
decltype(auto) WithErrorContext(const ErrorContext& outer, Body&& body) {
    try {
        return body();
    } catch (TrappedError& error) {
        error.AddContext(outer);
        throw;
    }
}

}  // namespace molvanex
