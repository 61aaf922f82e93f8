/*
 * Gives error numbers their message texts, builds the one-line reasons reported at the program's
 * end from a number and its ErrorContext, and raises errors as TrappedError. A context is filled
 * where an error is raised and completed by FillFrom as the error passes outer callers; Line and
 * ErrorReason only read it.
 */
#include "services/errors/errors.hpp"

#include <cstring>

namespace molvanex {

namespace {

struct MessageRow {
    ErrorNumber number;
    std::string_view text;
};

constexpr MessageRow kMessages[] = {
    {err::kIllegalFunctionCall, "Illegal function call"},
    {err::kDeviceTimeout, "Device timeout"},
    {err::kDeviceFault, "Device fault"},
    {err::kOutOfPaper, "Out of paper"},
    {err::kBadFileNameOrNumber, "Bad file name or number"},
    {err::kFileNotFound, "File not found"},
    {err::kFileAlreadyOpen, "File already open"},
    {err::kDeviceIoError, "Device I/O error"},
    {err::kFileAlreadyExists, "File already exists"},
    {err::kDiskFull, "Disk full"},
    {err::kBadRecordNumber, "Bad record number"},
    {err::kBadFileName, "Bad file name"},
    {err::kTooManyFiles, "Too many files"},
    {err::kDeviceUnavailable, "Device unavailable"},
    {err::kPermissionDenied, "Permission denied"},
    {err::kDiskNotReady, "Disk not ready"},
    {err::kDiskMediaError, "Disk-media error"},
    {err::kRenameAcrossDisks, "Rename across disks"},
    {err::kPathFileAccessError, "Path/File access error"},
    {err::kPathNotFound, "Path not found"},
};

}  // namespace

std::string_view ErrorMessageText(unsigned number) {
    for (const auto& row : kMessages)
        if (row.number == number) return row.text;
    return {};
}

std::string ErrorContext::Line() const {
    std::string line;
    // Skips empty parts and puts ": " only between parts that are present, so a context with only
    // an operation gives just that operation.
    const auto add = [&line](std::string_view part) {
        if (part.empty()) return;
        if (!line.empty()) line += ": ";
        line += part;
    };
    add(file);
    add(operation);
    // Zero means there is no host error; any other value adds the host's text for that errno.
    if (system_error != 0) add(std::strerror(system_error));
    return line;
}

std::string ErrorReason(ErrorNumber number, const ErrorContext& context) {
    const std::string_view message = ErrorMessageText(number);
    if (context.empty()) {
        std::string reason = "error " + std::to_string(number);
        if (!message.empty()) reason += ": " + std::string(message);
        return reason;
    }
    std::string reason = context.Line();
    // A named host error already says why, so the number's message is added only without one: 70
    // with errno EACCES ends with the host's text alone, not that text followed by "Permission
    // denied".
    if (context.system_error == 0 && !message.empty()) reason += ": " + std::string(message);
    return reason;
}

// Fields the inner raise set are kept; only empty ones take the outer value, so an outer caller
// cannot replace the file an inner one named.
void ErrorContext::FillFrom(const ErrorContext& outer) {
    if (file.empty()) file = outer.file;
    if (operation.empty()) operation = outer.operation;
    if (system_error == 0) system_error = outer.system_error;
}

// what_ is built from call_ rather than the moved-from parameter; this works because call_ is
// declared, and so initialised, before what_.
TrappedError::TrappedError(ErrorNumber number, std::string call, ErrorContext context)
    : number_(number),
      call_(std::move(call)),
      context_(std::move(context)),
      what_("error " + std::to_string(number) + " in " + call_) {}

void RaiseError(unsigned number, std::string call, ErrorContext context) {
    // 0, 256 or 300 all become 5, so the narrowing cast below only ever sees 1 to 255.
    if (number == 0 || number > 255) number = err::kIllegalFunctionCall;
    throw TrappedError(static_cast<ErrorNumber>(number), std::move(call), std::move(context));
}

}  // namespace molvanex
