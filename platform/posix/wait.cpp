/*
 * Waits in one ppoll on an optional descriptor, an optional timeout and the handled signals, and
 * sorts the wake into one of four outcomes.
 */
#include "platform/posix/wait.hpp"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/signals.hpp"

namespace molvanex {

Woke WaitForInputOrSignal(int fd, std::optional<std::chrono::nanoseconds> timeout) {
    struct timespec limit {};
    if (timeout) {
        // A negative timeout becomes 0, so ppoll only polls; 1.5 s becomes tv_sec 1 and tv_nsec
        // 500000000.
        const auto ns = std::max<std::chrono::nanoseconds::rep>(timeout->count(), 0);
        limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const sigset_t mask = WaitSignalMask();
    pollfd in{fd, POLLIN, 0};
    const int ready =
        ::ppoll(fd >= 0 ? &in : nullptr, fd >= 0 ? 1 : 0, timeout ? &limit : nullptr, &mask);
    if (ready == 0) return Woke::Deadline;
    if (ready < 0) return errno == EINTR ? Woke::Signal : Woke::Failed;
    // A descriptor that is not open comes back as ready with POLLNVAL, not as an error.
    if ((in.revents & POLLNVAL) != 0) return Woke::Failed;
    return Woke::Input;
}

}  // namespace molvanex
