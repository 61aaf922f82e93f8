// The end sequence: the common tail of every way out of the program.
#pragma once

#include "services/console.hpp"
#include "services/error_trap.hpp"
#include "services/file_services.hpp"
#include "services/program_end.hpp"

namespace molvanex {

// Closes every channel, gives the "Hit any key to return to system" prompt
// after a break, hands the console back, and returns the exit status.
int FinishProgram(const ProgramEnd& end, Console& console, FileServices& files, ErrorTrap& trap);

// Reports an error that no handler could take ("Disk not ready in line 0 of
// module MOLVANEX at address 0005:0003"), then ends with the key prompt. The
// exit status is the error number.
int FinishUntrapped(const UntrappedError& error, Console& console, FileServices& files,
                    ErrorTrap& trap);

}  // namespace molvanex
