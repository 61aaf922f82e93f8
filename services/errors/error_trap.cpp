#include "services/errors/error_trap.hpp"

#include "platform/signals.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex {

namespace {
// Thrown by RetryFailedStep; caught only by Deliver, so it never escapes a
// step runner.
struct RetryRequest {};
}  // namespace

void ErrorTrap::SetErrorTrap(Handler handler) {
    if (!handler_) handler_ = std::move(handler);
}

void ErrorTrap::RetryFailedStep() {
    current_error_ = 0;
    current_context_ = {};
    handling_ = false;
    throw RetryRequest{};
}

void ErrorTrap::CheckTermination() {
    if (int signal_number = PendingTerminationSignal()) EndBySignal(signal_number);
}

void ErrorTrap::Deliver(const TrappedError& error, StepId id) {
    current_error_ = error.number();
    current_context_ = error.context();
    if (!handler_ || handling_)
        throw UntrappedError{error.number(), id, error.call(), error.context()};
    current_step_ = id;
    handling_ = true;
    try {
        handler_();
    } catch (const RetryRequest&) {
        return;
    } catch (const TrappedError& inner) {
        // Raised while the handler ran: it cannot come back to the handler.
        throw UntrappedError{inner.number(), id, inner.call(), inner.context()};
    }
    // A handler must choose; falling off its end is a fault of the program.
    throw UntrappedError{error.number(), id, error.call(), error.context()};
}

}  // namespace molvanex
