// molvanex on Windows: customizes ZIRVO 2.0's per-minute access rates.
//
// The same run as on a POSIX terminal (main.cpp), on the Windows console:
// the screen drawn as cells, the keys read as key events, Ctrl-Break and the
// console's close as flags. With standard output a pipe or a file, the run
// is written there as a plain transcript; with standard input one, the keys
// come from it.
#include <cstdio>
#include <string>

#include "platform/windows/ctrl_events.hpp"
#include "platform/windows/windows_clock.hpp"
#include "platform/windows/windows_terminal.hpp"
#include "run/program.hpp"
#include "run/start_checks.hpp"
#include "services/errors/program_end.hpp"

namespace {

// The C runtime's descriptors of the standard handles.
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// The run on the console and the performance counter; its exit status.
// Once everything inside has been unwound -- channels closed, the console
// handed back -- the end's reason is written, as on POSIX. A console or a
// file takes it at once: nothing here can stall.
int RunOnTheConsole() {
    using namespace molvanex;
    const EndReport end = GuardedRun([] {
        // Declaration order is destruction order in reverse: the program
        // hands the screen back before the console's modes are restored, and
        // the control handler is the last thing put back.
        CtrlEventGuard ctrl_events;
        WindowsTerminal terminal;
        WindowsClock clock;
        ConsoleOptions options;
        if (!terminal.ScreenIsCells()) options.output = ConsoleOptions::Output::Transcript;
        Program program(terminal, clock, options);
        return program.Run();
    });
    const std::string line = EndLine(end);
    if (!line.empty()) std::fputs(line.c_str(), stderr);
    return end.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace molvanex;
    // --help, --version, a bad command line and a standard output that is a
    // run file are answered before the console is taken over.
    if (const auto status = AnswerBeforeTheRun(argc, argv, kStandardOutput, kStandardError))
        return *status;
    return RunOnTheConsole();
}
