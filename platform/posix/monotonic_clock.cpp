#include "platform/posix/monotonic_clock.hpp"

#include "platform/posix/signals.hpp"
#include "platform/posix/wait.hpp"

namespace molvanex {

Clock::TimePoint MonotonicClock::Now() { return std::chrono::steady_clock::now(); }

void MonotonicClock::SleepUntil(TimePoint deadline) {
    // The handled signals are let through only inside the wait, so none is
    // missed between a look at the flags and the wait that follows it.
    SignalBlock block;
    int fd = watched_fd();
    // What came before the sleep began (a SIGINT during the copy) counts as
    // if it had woken the sleep.
    if (Woken()) return;
    for (;;) {
        if (PendingTerminationSignal() != 0) return;
        // Measured again after every wake against the same deadline: a
        // signal or a key does not stretch the pause.
        const auto left = deadline - Now();
        if (left <= Clock::TimePoint::duration::zero()) return;
        switch (WaitForInputOrSignal(fd, left)) {
            case Woke::Deadline:
                continue;
            case Woke::Failed:
                fd = -1;  // the descriptor cannot be watched: time alone ends the pause
                continue;
            case Woke::Input:
            case Woke::Signal:
                break;
        }
        if (Woken()) return;
    }
}

}  // namespace molvanex
