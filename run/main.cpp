// molvanex: customizes ZIRVO 2.0's per-minute access rates.
//
// Run it in the folder that holds ZIRVO20.BIN. It takes no arguments and
// keeps no settings; everything it asks is asked on the screen.
#include <unistd.h>

#include <cstdio>

#include "run/stages.hpp"
#include "services/console.hpp"
#include "services/error_trap.hpp"
#include "services/file_services.hpp"
#include "services/program_exit.hpp"
#include "services/signals.hpp"
#include "services/terminal.hpp"

int main() {
    using namespace molvanex;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("molvanex: run me on a terminal of at least 80 x 25 cells\n", stderr);
        return kExitCannotProceed;
    }
    // Declaration order is destruction order in reverse: the console hands
    // the screen back before the terminal mode is restored, and the signal
    // handlers are the last thing put back.
    SignalGuard signals;
    PosixTerminal terminal;
    Console console(terminal);
    FileServices files;
    ErrorTrap trap;
    Run run{console, files, trap, RunState{}};
    try {
        try {
            CustomizationRun(run);
        } catch (const ProgramEnd& end) {
            return FinishProgram(end, console, files, trap);
        } catch (const UntrappedError& error) {
            return FinishUntrapped(error, console, files, trap);
        } catch (const TrappedError& error) {
            // Raised outside every step: nothing could take it either.
            return FinishUntrapped({error.number(), trap.current_step(), error.call()}, console,
                                   files, trap);
        }
    } catch (const ProgramEnd& end) {
        // The end sequence itself was cut short (a signal during its key
        // prompt, the terminal gone): leave with what that end says.
        return end.exit_status;
    }
}
