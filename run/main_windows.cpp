// molvanex on Windows: customizes ZIRVO 2.0's per-minute access rates.
//
// The same run as on a POSIX terminal (main.cpp), on the Windows console:
// the screen drawn as cells, the keys read as key events, Ctrl-Break and the
// console's close as flags. With standard output a pipe or a file, the run
// is written there as a plain transcript; with standard input one, the keys
// come from it.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "platform/windows/ctrl_events.hpp"
#include "platform/windows/windows_clock.hpp"
#include "platform/windows/windows_terminal.hpp"
#include "run/command_line.hpp"
#include "run/program.hpp"
#include "run/start_checks.hpp"
#include "services/errors/program_end.hpp"

namespace {

// The C runtime's descriptors of the standard handles.
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// The run on the console and the performance counter; its exit status.
// Anything the program does not expect is caught here, once everything
// above has been unwound: channels closed, the console handed back.
int RunOnTheConsole() {
    using namespace molvanex;
    EndReport end{kExitCannotProceed, {}};
    try {
        // Declaration order is destruction order in reverse: the program
        // hands the screen back before the console's modes are restored, and
        // the control handler is the last thing put back.
        CtrlEventGuard ctrl_events;
        WindowsTerminal terminal;
        WindowsClock clock;
        ConsoleOptions options;
        if (!terminal.ScreenIsCells()) options.output = ConsoleOptions::Output::Transcript;
        Program program(terminal, clock, options);
        end = program.Run();
    } catch (const std::bad_alloc&) {
        std::fputs("\r\nmolvanex: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "\r\nmolvanex: %s\n", error.what());
    } catch (...) {
        std::fputs("\r\nmolvanex: unexpected failure\n", stderr);
    }
    // The end's reason, once the console is handed back, as on POSIX. A
    // console or a file takes it at once: nothing here can stall.
    const std::string line = EndLine(end);
    if (!line.empty()) std::fputs(line.c_str(), stderr);
    return end.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace molvanex;
    // --help, --version and a bad command line are answered before anything
    // else: no console taken over, no file, no control handler.
    if (const auto status = AnswerCommandLine(ParseCommandLine(ArgumentsOf(argc, argv)),
                                              kStandardOutput, kStandardError))
        return *status;
    // Standard output that is the template or the working copy would write
    // the transcript into it: refused before anything is touched.
    if (const auto name = RunFileWrittenBy(kStandardOutput)) {
        std::fprintf(stderr, "molvanex: standard output is %.*s\n", static_cast<int>(name->size()),
                     name->data());
        return kExitUsage;
    }
    return RunOnTheConsole();
}
