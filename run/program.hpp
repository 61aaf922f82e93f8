// The whole program on a terminal and a clock: the run, then its end.
//
// main builds one on the real terminal and the monotonic clock; a test builds
// one on a scripted terminal and a virtual clock and drives the very same run
// in its own process, reading the screen from console.model().
#pragma once

#include <string>

#include "platform/clock.hpp"
#include "platform/terminal.hpp"
#include "run/run_state.hpp"
#include "services/console/console.hpp"
#include "services/errors/error_trap.hpp"
#include "services/errors/program_end.hpp"
#include "services/files/file_services.hpp"

namespace molvanex {

// The line for standard error once the terminal is handed back, the usual
// "molvanex: " and the reason with a line end ("molvanex: ZIRVO.BIN: cannot
// create: Permission denied\n"); empty when the report has no reason.
std::string EndLine(const EndReport& report);

class Program {
public:
    Program(Terminal& terminal, Clock& clock, const ConsoleOptions& options = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Runs the customization in the current directory, from the start screen
    // to the end of the program, and returns the exit status with the reason
    // for the line on standard error (none for a success). Once only.
    EndReport Run();

    const Console& console() const { return console_; }
    // The trap's state, read by a test while the run waits: at a "Drive not
    // ready" prompt, current_step() is the step the key will retry.
    const ErrorTrap& trap() const { return trap_; }

private:
    Clock& clock_;
    // Declaration order is destruction order in reverse: the channels close
    // before the console hands the screen back.
    Console console_;
    FileServices files_;
    ErrorTrap trap_;
    RunContext context_;
};

}  // namespace molvanex
