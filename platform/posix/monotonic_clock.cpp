#include "platform/posix/monotonic_clock.hpp"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/posix/signals.hpp"

namespace molvanex {

Clock::TimePoint MonotonicClock::Now() { return std::chrono::steady_clock::now(); }

void MonotonicClock::SleepUntil(TimePoint deadline) {
    // The handled signals are let through only inside the wait, so none is
    // missed between a look at the flags and the wait that follows it.
    SignalBlock block;
    const sigset_t wait_mask = WaitSignalMask();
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
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        struct timespec timeout {};
        timeout.tv_sec = static_cast<time_t>(seconds.count());
        timeout.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        pollfd in{fd, POLLIN, 0};
        const int ready = ::ppoll(fd >= 0 ? &in : nullptr, fd >= 0 ? 1 : 0, &timeout, &wait_mask);
        if (ready == 0) continue;
        if (ready < 0 && errno != EINTR) {
            fd = -1;  // the descriptor cannot be watched: time alone ends the pause
            continue;
        }
        if (ready > 0 && (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) fd = -1;
        if (Woken()) return;
    }
}

}  // namespace molvanex
