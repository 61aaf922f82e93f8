// The program's common end: what follows every way out of the run.
#pragma once

#include <functional>

#include "platform/clock.hpp"
#include "services/console/console.hpp"
#include "services/errors/error_trap.hpp"
#include "services/errors/program_end.hpp"
#include "services/files/file_services.hpp"

namespace molvanex {

// Runs `run`, which leaves only by throwing, and then the end sequence its way
// out asks for: every channel closed; after a break or an undeliverable error
// (reported as "Disk not ready in line 0 of module MOLVANEX at address
// 0005:0003") the "Hit any key to return to system" prompt; the console
// handed back. Returns the exit status and, for every end but a success
// (exit status 0), the reason for the line on standard error; a success has
// none. A failure while the channels close is reported as undeliverable too;
// a signal or a lost terminal during the key prompt ends it at once with that
// end's status and reason.
EndReport RunToEnd(const std::function<void()>& run, Console& console, FileServices& files,
                   ErrorTrap& trap, Clock& clock);

}  // namespace molvanex
