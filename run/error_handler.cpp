#include <string>

#include "run/stages.hpp"
#include "services/errors/errors.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex {

namespace {

bool IsDriveNotReady(ErrorNumber number) {
    return number == err::kDeviceTimeout || number == err::kDeviceIoError ||
           number == err::kDiskNotReady;
}

// The fatal screens' last line and key wait; `reason` says what the fatal
// error was about.
[[noreturn]] void PressAnyKeyToEnd(RunContext& run, int exit_status, const std::string& reason) {
    run.console.PrintLine("Press any key to end");
    // The key is discarded.
    Awaiting(
        "the key to end", [&] { return run.console.WaitKey(); }, reason);
    EndProgram(exit_status, reason);
}

}  // namespace

// Prints where the cursor stands, in the colour in force: the failed step's
// screen stays as it was, with the message below it.
void ErrorHandler(RunContext& run) {
    Console& console = run.console;
    const ErrorNumber number = run.trap.CurrentErrorNumber();
    const std::string reason = ErrorReason(number, run.trap.CurrentErrorContext());

    if (IsDriveNotReady(number)) {
        console.Beep();
        console.PrintLine(
            "Drive not ready error, please check that disk is loaded and door closed.");
        console.PrintLine("Press any key to continue");
        // Any key, extended keys included; it is discarded.
        Awaiting(
            "the key to retry", [&] { return console.WaitKey(); }, reason);
        run.trap.RetryFailedStep();
    }

    console.Beep();
    if (number == err::kTemplateCheckFailed) {
        console.PrintText("Fatal error has occurred, error code 250");
        console.PrintLine(run.state.error_suffix);
        console.PrintLine("Please contact QEV Software with this error!");
        console.PrintLine("(if possible, please use Shift-PrtSc to capture this screen)");
    } else {
        console.PrintText("Fatal error, error code is: ");
        console.PrintNumber(static_cast<float>(number));
        console.PrintLine("Please contact QEV Software with this error!");
    }
    PressAnyKeyToEnd(run, number, reason);
}

}  // namespace molvanex
