// The stages of a customization run, in the order CustomizationRun calls them.
// Each file and device call inside a stage is one step of the error trap: a
// retry after "Drive not ready" runs that step again, and nothing before it.
#pragma once

#include "run/run_state.hpp"

namespace molvanex {

// Draws the start screen with its warning.
void DrawStartScreen(RunContext& run);
// Ends the program with the "Sorry!" lines when the template is missing or
// empty (an absent template is created empty by the open, then deleted).
void CheckTemplatePresence(RunContext& run);
// Ends on fatal error 250 ":0001" unless the template carries "NULLPTR1".
void CheckTemplateSignature(RunContext& run);

// Confirms before an existing ZIRVO.EXE is destroyed, then makes the working
// copy; ends with the "Unable to proceed" block when the copy fails.
void MakeWorkingCopy(RunContext& run);
// The copy step of MakeWorkingCopy alone, with its "Unable to proceed" end:
// makes the working copy anew from the template. The review runs it again
// when a flush of the working copy failed.
void CopyTemplate(RunContext& run);
// Asks for both rates until both have the form "N.NNN".
void EnterRates(RunContext& run);
// Shows both rates, and on Y patches them into the working copy; either way
// the working copy becomes ZIRVO.EXE.
void ReviewAndPatch(RunContext& run);

// The run's one error handler; set as the trap at the start of the run.
void ErrorHandler(RunContext& run);

// The whole run, from the start screen to its end. Never returns normally:
// every end is thrown as a ProgramEnd (or an UntrappedError).
[[noreturn]] void CustomizationRun(RunContext& run);

}  // namespace molvanex
