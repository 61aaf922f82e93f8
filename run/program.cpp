#include "run/program.hpp"

#include "run/end_sequence.hpp"
#include "run/stages.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex {

Program::Program(Terminal& terminal, Clock& clock, const ConsoleOptions& options)
    : clock_(clock),
      console_(terminal, clock, options),
      context_{console_, files_, trap_, clock, RunState{}} {
    // A resize or a stop during a pause is answered at once, the keys typed
    // are taken, and a break ends the pause.
    clock_.OnWakeDuringSleep([this] { return console_.ServiceDuringPause(); });
    clock_.WatchDuringSleep(terminal.KeyboardDescriptor());
}

Program::~Program() {
    clock_.OnWakeDuringSleep(nullptr);
    clock_.WatchDuringSleep(-1);
}

std::string EndLine(const EndReport& report) {
    if (report.reason.empty()) return {};
    return "molvanex: " + report.reason + "\n";
}

EndReport Program::Run() {
    return RunToEnd([this] { CustomizationRun(context_); }, console_, files_, trap_, clock_);
}

}  // namespace molvanex
