#include "services/clock.hpp"

#include <time.h>

#include <cerrno>

#include "services/signals.hpp"

namespace molvanex {

Clock::TimePoint MonotonicClock::Now() { return std::chrono::steady_clock::now(); }

void MonotonicClock::SleepUntil(TimePoint deadline) {
    // steady_clock is CLOCK_MONOTONIC on Linux, so its time points name the
    // same instants clock_nanosleep waits for.
    const auto since_epoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    struct timespec until {};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    // An absolute deadline: a signal that wakes the sleep does not stretch it.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        if (PendingTerminationSignal() != 0) return;
        SignalArrived();
    }
}

}  // namespace molvanex
