#include "run/start_checks.hpp"

#include "run/run_state.hpp"
#include "services/files/file_services.hpp"

namespace molvanex {

std::optional<std::string_view> RunFileWrittenBy(int fd) {
    const std::optional<FileIdentity> output = IdentityOfDescriptor(fd);
    if (!output || !output->regular) return std::nullopt;
    for (const std::string_view name : {kTemplateFile, kWorkingCopy}) {
        const std::optional<FileIdentity> file = IdentityOfName(name);
        if (file && file->SameFileAs(*output)) return name;
    }
    return std::nullopt;
}

}  // namespace molvanex
