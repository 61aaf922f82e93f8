/*
 * Maps error numbers to their message texts, and host errno values to DOS error codes and hardware
 * conditions, each by a linear search of a constant table. ClassifyErrno looks up an errno and,
 * for EROFS, drops the hardware condition unless the call changes the medium. RaiseIfCritical
 * takes that result and, when a condition is present, passes it to CriticalErrorHandler, which
 * turns it through CriticalErrorNumber into a thrown TrappedError. When RaiseIfCritical returns
 * instead, the caller deals with the errno as an ordinary refusal.
 */
#include "services/error_numbers.hpp"

#include <cerrno>
#include <string>

namespace molvanex {

namespace {

struct MessageRow {
    ErrorNumber number;
    std::string_view text;
};

constexpr MessageRow kMessages[] = {
    {5, "Illegal function call"},   {24, "Device timeout"},
    {25, "Device fault"},           {27, "Out of paper"},
    {52, "Bad file name or number"}, {53, "File not found"},
    {55, "File already open"},      {57, "Device I/O error"},
    {58, "File already exists"},    {61, "Disk full"},
    {63, "Bad record number"},      {64, "Bad file name"},
    {67, "Too many files"},         {68, "Device unavailable"},
    {70, "Permission denied"},      {71, "Disk not ready"},
    {72, "Disk-media error"},       {74, "Rename across disks"},
    {75, "Path/File access error"}, {76, "Path not found"},
};

// The errno table. `critical` applies to every kind of call, except where
// `write_protect_ops_only` limits it to the calls that change the medium.
struct ErrnoRow {
    int error;
    int dos_error;
    std::optional<CriticalCondition> critical;
    bool write_protect_ops_only;
    bool disk_full;
};

// Searched in order and only the first row with a matching errno is used; an errno with no row
// falls to the access-denied default in ClassifyErrno.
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
    {ENOMEDIUM, dos::kAccessDenied, CriticalCondition::NotReady, false, false},
    {ENOTCONN, dos::kAccessDenied, CriticalCondition::NotReady, false, false},
    {ETIMEDOUT, dos::kAccessDenied, CriticalCondition::NotReady, false, false},
    {ESTALE, dos::kAccessDenied, CriticalCondition::NotReady, false, false},
    {EIO, dos::kAccessDenied, CriticalCondition::Other, false, false},
    {ENXIO, dos::kAccessDenied, CriticalCondition::NoSuchUnit, false, false},
    {ENODEV, dos::kAccessDenied, CriticalCondition::NoSuchUnit, false, false},
};

// Only Create, Write, Rename and Delete count; EROFS met by Open, Read, Close, Sync or Query stays
// a plain refusal.
bool ChangesMedium(FileOp op) {
    return op == FileOp::Create || op == FileOp::Write || op == FileOp::Rename ||
           op == FileOp::Delete;
}

struct CriticalRow {
    CriticalCondition condition;
    // Used when the failing device is a disk: NotReady gives 71 here but 24 in other_device, and
    // MediaNotRecognised gives 72 here but 57 there.
    ErrorNumber on_disk;
    ErrorNumber other_device;
};

constexpr CriticalRow kCriticalTable[] = {
    {CriticalCondition::SharingViolation, 70, 70},
    {CriticalCondition::WriteProtected, 70, 70},
    {CriticalCondition::NoSuchUnit, 68, 68},
    {CriticalCondition::NotReady, 71, 24},
    {CriticalCondition::MediaNotRecognised, 72, 57},
    {CriticalCondition::OutOfPaper, 27, 27},
    {CriticalCondition::WriteFault, 25, 25},
    {CriticalCondition::Other, 57, 57},
};

}  // namespace

std::string_view ErrorMessageText(unsigned number) {
    for (const auto& row : kMessages)
        if (row.number == number) return row.text;
    return {};
}

ErrnoClass ClassifyErrno(int error, FileOp op) {
    for (const auto& row : kErrnoTable) {
        if (row.error != error) continue;
        std::optional<CriticalCondition> critical = row.critical;
        // EROFS under Open gives {5, no condition, false}, so the open fails as access denied;
        // under Write the WriteProtected condition stays and is raised as 70.
        if (row.write_protect_ops_only && !ChangesMedium(op)) critical.reset();
        return {row.dos_error, critical, row.disk_full};
    }
    // Anything unlisted is an ordinary refusal: access denied.
    return {dos::kAccessDenied, std::nullopt, false};
}

ErrorNumber CriticalErrorNumber(CriticalCondition condition, bool on_disk) {
    for (const auto& row : kCriticalTable)
        if (row.condition == condition) return on_disk ? row.on_disk : row.other_device;
    // Reached only for a condition without a row; it is then reported as 57, Device I/O error.
    return err::kDeviceIoError;
}

void CriticalErrorHandler(CriticalCondition condition, std::string call) {
    // on_disk takes its default of true, so NotReady raised here is 71, not 24.
    throw TrappedError(CriticalErrorNumber(condition), std::move(call));
}

void RaiseIfCritical(int error, FileOp op, std::string_view call) {
    // ENOENT carries no condition, so this returns without throwing.
    if (auto critical = ClassifyErrno(error, op).critical)
        CriticalErrorHandler(*critical, std::string(call));
}

}  // namespace molvanex
