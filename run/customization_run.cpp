#include "run/stages.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex {

void CustomizationRun(RunContext& run) {
    // The buffers are initialised by RunState itself; the trap comes before
    // any screen or file operation, so every error from here on reaches it.
    run.trap.SetErrorTrap([&run] { ErrorHandler(run); });
    DrawStartScreen(run);
    CheckTemplatePresence(run);
    CheckTemplateSignature(run);
    MakeWorkingCopy(run);
    EnterRates(run);
    ReviewAndPatch(run);
    EndProgram(kExitUserChoice);
}

}  // namespace molvanex
