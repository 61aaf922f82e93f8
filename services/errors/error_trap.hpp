// Error trapping: delivery of raised errors to the run's one handler, and the
// step runner that makes every step of the run restartable.
//
// The run is a fixed sequence of steps. Each is a callable run through
// ErrorTrap::Step. A TrappedError raised inside a step abandons it and is
// delivered to the handler set with SetErrorTrap. The handler has two ways
// out: RetryFailedStep, which runs the failed step again from its beginning
// (and only that step), or EndProgram, which unwinds to main. An error that
// cannot be delivered -- no trap yet, or raised while the handler runs --
// becomes an UntrappedError, which the program's end reports
// (program_end.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "services/errors/errors.hpp"

namespace molvanex {

// Names one step of the run: the stage it belongs to and its place there.
// The untrapped-error report shows it as "SSSS:OOOO" in hexadecimal, so the
// run writes its step ids in hexadecimal too: a report's address can be
// found in the code as it stands.
struct StepId {
    std::uint16_t stage = 0;
    std::uint16_t index = 0;
};

// An error that no handler could take. Carries what the report shows.
struct UntrappedError {
    ErrorNumber number;
    StepId step;
    std::string call;
    // What the error was about (errors.hpp).
    ErrorContext context;
};

class ErrorTrap {
public:
    // The handler runs with the console as the failed step left it. It must
    // leave through RetryFailedStep or by ending the program.
    using Handler = std::function<void()>;

    // Set once, at the run's start; never removed afterwards.
    void SetErrorTrap(Handler handler);

    // Inside the handler, the number being handled; 0 outside it.
    ErrorNumber CurrentErrorNumber() const { return current_error_; }
    // What the error being handled was about; it stays once the handler
    // ends the program, so that at the end of a run it tells what the fatal
    // error was about. Empty when no error was delivered, and again after
    // RetryFailedStep.
    const ErrorContext& CurrentErrorContext() const { return current_context_; }

    // Only from inside the handler: clears the error and runs the failed step
    // again. Does not return.
    [[noreturn]] void RetryFailedStep();

    // The program is ending: from now on no error is delivered.
    void BeginEnding() { handling_ = true; }

    // The step being run or, while handling, the step that failed.
    StepId current_step() const { return current_step_; }

    // Runs `step` until it completes; returns its result. A TrappedError it
    // raises is delivered; when the handler asks for a retry, `step` starts
    // again from its beginning with the run's state as it then stands.
    template <class F>
    decltype(auto) Step(StepId id, F&& step) {
        for (;;) {
            CheckTermination();
            current_step_ = id;
            try {
                return step();
            } catch (const TrappedError& error) {
                Deliver(error, id);  // returns only when a retry was asked for
            }
        }
    }

private:
    void Deliver(const TrappedError& error, StepId id);
    static void CheckTermination();

    Handler handler_;
    ErrorNumber current_error_ = 0;
    ErrorContext current_context_;
    bool handling_ = false;
    StepId current_step_{};
};

}  // namespace molvanex
