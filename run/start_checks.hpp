// What both entry points (main.cpp, main_windows.cpp) do around a run: the
// command line answered and standard output that is one of the run's own
// files refused before anything is touched (as cat refuses an input file
// that is also its output), and the run itself guarded against the
// unexpected.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "services/errors/program_end.hpp"

namespace molvanex {

// The name of the run's file -- the template or the working copy, looked up
// in the current folder without regard to letter case -- that `fd` writes
// to (the same device and inode), or nullopt. The transcript written there
// would end up in the image the run copies, or in the copy it patches.
std::optional<std::string_view> RunFileWrittenBy(int fd);

// --help, --version, a bad command line, and a standard output (`out_fd`)
// that is a run file: answered here, before any terminal, file or signal
// handler is touched. The exit status when the program ends here; nullopt
// when the run goes on.
std::optional<int> AnswerBeforeTheRun(int argc, char** argv, int out_fd, int err_fd);

// `run`'s report. Anything it throws that the program does not expect
// (memory exhausted, say) arrives here once everything inside has been
// unwound -- channels closed, the screen handed back -- and is told on
// standard error in one line: the end is then "cannot proceed", with no
// further reason.
EndReport GuardedRun(const std::function<EndReport()>& run);

}  // namespace molvanex
