#include "support/presence_probe.hpp"

#include <string_view>

#include "platform/file_calls.hpp"
#include "platform/unique_fd.hpp"
#include "services/errors/errors.hpp"
#include "services/files/errno_table.hpp"
#include "services/files/name_lookup.hpp"
#include "support/nul_name.hpp"

namespace molvanex {

namespace {

std::int16_t Probe(const std::string& name, std::int16_t& result) {
    constexpr std::string_view kCall = "FileIsPresent";
    const ResolvedName resolved = ResolveName(PathBeforeNul(name), kCall);
    // The open never waits: a FIFO of that name must not hold the probe
    // forever. A link counts as the file it leads to.
    file_calls::Result<UniqueFd> opened =
        file_calls::OpenExisting(resolved.path, file_calls::Mode::Read, file_calls::Links::Follow);
    if (!opened.ok()) {
        RaiseIfCritical(opened.error, FileOp::Open, kCall);
        result = 0;
        return result;
    }
    UniqueFd& fd = opened.value;
    // A directory opens for reading here, but it is no program file: as on
    // the system the program comes from, it does not count as present. A
    // file that opened and cannot be looked at is present; a drive that
    // fails the look, or the close, is not ready and is raised: answering
    // "absent" would let the run go on as if there were no such file.
    bool present = true;
    if (const auto looked = file_calls::LookAtOpen(fd.get()); looked.ok()) {
        present = looked.value.kind != file_calls::Kind::Directory;
    } else {
        RaiseIfCritical(looked.error, FileOp::Query, kCall);
    }
    if (const int error = fd.Close(); error != 0) RaiseIfCritical(error, FileOp::Close, kCall);
    result = present ? -1 : 0;
    return result;
}

}  // namespace

std::int16_t FileIsPresent(const std::string& name, std::int16_t& result) {
    // A raised error names the file probed.
    return WithErrorContext({std::string(PathBeforeNul(name)), "", 0},
                            [&] { return Probe(name, result); });
}

}  // namespace molvanex
