#include "run/program.hpp"

#include "run/stages.hpp"
#include "services/program_end.hpp"

namespace molvanex {

Program::Program(Terminal& terminal, Clock& clock, const ConsoleOptions& options)
    : clock_(clock),
      console_(terminal, clock, options),
      run_{console_, files_, trap_, clock, RunState{}} {
    // A resize or a stop during a pause is answered at once.
    clock_.OnSignalDuringSleep([this] { console_.ServiceSignals(); });
}

Program::~Program() { clock_.OnSignalDuringSleep(nullptr); }

int Program::Run() {
    return RunToEnd([this] { CustomizationRun(run_); }, console_, files_, trap_, clock_);
}

}  // namespace molvanex
