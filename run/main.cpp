// molvanex: customizes ZIRVO 2.0's per-minute access rates.
//
// Run it in the folder that holds ZIRVO20.BIN. It takes no arguments and
// keeps no settings; everything it asks is asked on the screen.
#include <unistd.h>

#include <cstdio>

#include "run/command_line.hpp"
#include "run/program.hpp"
#include "services/clock.hpp"
#include "services/program_end.hpp"
#include "services/signals.hpp"
#include "services/terminal.hpp"

int main(int argc, char** argv) {
    using namespace molvanex;
    // --help, --version and a bad command line are answered before anything
    // else: no terminal, no file, no signal handler.
    if (const auto status = AnswerCommandLine(ParseCommandLine(ArgumentsOf(argc, argv)),
                                              STDOUT_FILENO, STDERR_FILENO))
        return *status;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("molvanex: run me on a terminal of at least 80 x 25 cells\n", stderr);
        return kExitCannotProceed;
    }
    // Declaration order is destruction order in reverse: the program hands
    // the screen back before the terminal mode is restored, and the signal
    // handlers are the last thing put back.
    SignalGuard signals;
    PosixTerminal terminal;
    MonotonicClock clock;
    Program program(terminal, clock);
    return program.Run();
}
