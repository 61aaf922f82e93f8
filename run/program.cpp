#include "run/program.hpp"

#include "run/stages.hpp"
#include "services/program_end.hpp"

namespace molvanex {

Program::Program(Terminal& terminal, Clock& clock)
    : clock_(clock), console_(terminal, clock), run_{console_, files_, trap_, clock, RunState{}} {}

int Program::Run() {
    return RunToEnd([this] { CustomizationRun(run_); }, console_, files_, trap_, clock_);
}

}  // namespace molvanex
