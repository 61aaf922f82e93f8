#include "support/delay.hpp"

#include <time.h>

#include <cerrno>

#include "services/signals.hpp"

namespace molvanex {

void DelaySeconds(const std::uint16_t& seconds) {
    if (seconds == 0) return;
    const auto length = std::chrono::duration_cast<std::chrono::nanoseconds>(DelayLength(seconds));
    struct timespec deadline {};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long total_ns = deadline.tv_nsec + length.count();
    deadline.tv_sec += static_cast<time_t>(total_ns / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(total_ns % 1'000'000'000);
    // An absolute deadline: a signal that wakes the sleep does not stretch it.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        if (PendingTerminationSignal() != 0) return;
    }
}

}  // namespace molvanex
