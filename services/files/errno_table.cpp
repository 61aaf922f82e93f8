/*
 * Turns a POSIX errno met by one kind of file call into a DOS error code, an optional hardware
 * condition and a disk-full flag, by a lookup in one table. A second table gives the error number
 * each hardware condition raises. RaiseIfCritical throws only when the errno is a hardware
 * condition for that call and otherwise returns; RaiseRefusal always throws the number it is
 * given. Both put the errno into the error's context and fill in the operation text when the
 * caller named none.
 */
#include "services/files/errno_table.hpp"

#include <cerrno>

#include "platform/errno_names.hpp"

namespace molvanex {

namespace {

// The errno table. `critical` applies to every kind of call, except where
// `write_protect_ops_only` limits it to the calls that change the medium.
struct ErrnoRow {
    int error;
    int dos_error;
    std::optional<CriticalCondition> critical;
    // Set only on the EROFS row, so a read-only file system counts as write-protected only for the
    // calls ChangesMedium names.
    bool write_protect_ops_only;
    bool disk_full;
};

// Every errno here appears in one row only, so the loop in ClassifyErrno finds at most one match.
// ENOSPC and EDQUOT also report access denied, so callers test disk_full before they look at
// dos_error.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, dos::kFileNotFound, std::nullopt, false, false},
    {ENOTDIR, dos::kPathNotFound, std::nullopt, false, false},
    {EMFILE, dos::kTooManyOpenFiles, std::nullopt, false, false},
    {ENFILE, dos::kTooManyOpenFiles, std::nullopt, false, false},
    {EACCES, dos::kAccessDenied, std::nullopt, false, false},
    {EPERM, dos::kAccessDenied, std::nullopt, false, false},
    // A rename onto an existing name is refused as access denied.
    {EEXIST, dos::kAccessDenied, std::nullopt, false, false},
    {EXDEV, dos::kNotSameDevice, std::nullopt, false, false},
    {EINVAL, dos::kInvalidFunction, std::nullopt, false, false},
    {EROFS, dos::kAccessDenied, CriticalCondition::WriteProtected, true, false},
    {ENOSPC, dos::kAccessDenied, std::nullopt, false, true},
    {EDQUOT, dos::kAccessDenied, std::nullopt, false, true},
    // A removable medium gone, a network drive down: the user can cure these.
    {ENOMEDIUM, dos::kAccessDenied, CriticalCondition::NotReady, false, false},
    {ENOTCONN, dos::kAccessDenied, CriticalCondition::NotReady, false, false},
    {ETIMEDOUT, dos::kAccessDenied, CriticalCondition::NotReady, false, false},
    {ESTALE, dos::kAccessDenied, CriticalCondition::NotReady, false, false},
    {EIO, dos::kAccessDenied, CriticalCondition::Other, false, false},
    {ENXIO, dos::kAccessDenied, CriticalCondition::NoSuchUnit, false, false},
    {ENODEV, dos::kAccessDenied, CriticalCondition::NoSuchUnit, false, false},
};

bool ChangesMedium(FileOp op) {
    return op == FileOp::Create || op == FileOp::Write || op == FileOp::Rename ||
           op == FileOp::Delete;
}

struct CriticalRow {
    CriticalCondition condition;
    ErrorNumber number;
};

constexpr CriticalRow kCriticalTable[] = {
    {CriticalCondition::WriteProtected, err::kPermissionDenied},
    {CriticalCondition::NoSuchUnit, err::kDeviceUnavailable},
    {CriticalCondition::NotReady, err::kDiskNotReady},
    {CriticalCondition::Other, err::kDeviceIoError},
};

}  // namespace

ErrnoClass ClassifyErrno(int error, FileOp op) {
    for (const auto& row : kErrnoTable) {
        if (row.error != error) continue;
        std::optional<CriticalCondition> critical = row.critical;
        // Example: EROFS met by FileOp::Open clears the condition and yields {5, none, false}, so
        // OpenWithFallback moves on to read-only. The same errno met by FileOp::Write keeps
        // WriteProtected.
        if (row.write_protect_ops_only && !ChangesMedium(op)) critical.reset();
        return {row.dos_error, critical, row.disk_full};
    }
    // Anything unlisted is an ordinary refusal: access denied.
    return {dos::kAccessDenied, std::nullopt, false};
}

ErrorNumber CriticalErrorNumber(CriticalCondition condition) {
    for (const auto& row : kCriticalTable)
        if (row.condition == condition) return row.number;
    // All four conditions are listed, so this is reached only for a value outside the enumerators.
    return err::kDeviceIoError;
}

std::string_view OperationText(FileOp op) {
    switch (op) {
        case FileOp::Open:
            return "cannot open";
        case FileOp::Create:
            return "cannot create";
        case FileOp::Read:
            return "cannot read";
        case FileOp::Write:
            return "cannot write";
        case FileOp::Close:
            return "cannot close";
        case FileOp::Delete:
            return "cannot delete";
        case FileOp::Rename:
            return "cannot rename";
        case FileOp::Sync:
            return "cannot flush";
        case FileOp::Query:
            return "cannot look up";
    }
    // Reached only for a value outside the enumerators. The empty text leaves the context's
    // operation blank.
    return {};
}

void CriticalErrorHandler(CriticalCondition condition, std::string call, ErrorContext context) {
    throw TrappedError(CriticalErrorNumber(condition), std::move(call), std::move(context));
}

namespace {

ErrorContext ContextOf(int error, FileOp op, ErrorContext about) {
    about.system_error = error;
    // An operation the caller already named, such as the rename's "cannot rename to" text, is
    // kept.
    if (about.operation.empty()) about.operation = OperationText(op);
    return about;
}

}  // namespace

void RaiseIfCritical(int error, FileOp op, std::string_view call, ErrorContext about) {
    // CriticalErrorHandler always throws, so this function returns only when ClassifyErrno found
    // no condition for this op.
    if (auto critical = ClassifyErrno(error, op).critical)
        CriticalErrorHandler(*critical, std::string(call), ContextOf(error, op, std::move(about)));
}

void RaiseRefusal(ErrorNumber number, int error, FileOp op, std::string_view call,
                  ErrorContext about) {
    RaiseError(number, std::string(call), ContextOf(error, op, std::move(about)));
}

}  // namespace molvanex
