/*
 * Decides, before the run starts, whether the program should end at once, and guards the run
 * itself. AnswerBeforeTheRun lets the parsed command line end the program first. It then asks
 * RunFileWrittenBy whether standard output is the template or the working copy, comparing the file
 * identities. GuardedRun turns any exception that escapes the run into one line on standard error
 * and a "cannot proceed" report.
 */
#include "run/start_checks.hpp"

#include <cstdio>
#include <exception>
#include <new>

#include "run/command_line.hpp"
#include "run/run_state.hpp"
#include "services/files/file_services.hpp"

namespace molvanex {

std::optional<std::string_view> RunFileWrittenBy(int fd) {
    const std::optional<FileIdentity> output = IdentityOfDescriptor(fd);
    // A pipe or a terminal is not a regular file, so it is never taken for a run file.
    if (!output || !output->regular) return std::nullopt;
    // The template is compared before the working copy; the first match is the name reported.
    for (const std::string_view name : {kTemplateFile, kWorkingCopy}) {
        const std::optional<FileIdentity> file = IdentityOfName(name);
        if (file && file->SameFileAs(*output)) return name;
    }
    return std::nullopt;
}

std::optional<int> AnswerBeforeTheRun(int argc, char** argv, int out_fd, int err_fd) {
    if (const auto status =
            AnswerCommandLine(ParseCommandLine(ArgumentsOf(argc, argv)), out_fd, err_fd))
        return status;
    if (const auto name = RunFileWrittenBy(out_fd)) {
        std::fprintf(stderr, "molvanex: standard output is %.*s\n", static_cast<int>(name->size()),
                     name->data());
        return kExitUsage;
    }
    return std::nullopt;
}

EndReport GuardedRun(const std::function<EndReport()>& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::fputs("\r\nmolvanex: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "\r\nmolvanex: %s\n", error.what());
    } catch (...) {
        std::fputs("\r\nmolvanex: unexpected failure\n", stderr);
    }
    // Reached only through a catch, with an empty reason.
    return EndReport{kExitCannotProceed, {}};
}

}  // namespace molvanex
