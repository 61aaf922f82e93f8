#include "platform/posix/error_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace molvanex {

void WriteErrorLine(std::string_view line, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + patience;
    while (!line.empty()) {
        // Ready to write means room for a short line without a wait: at
        // least PIPE_BUF bytes in a pipe, a terminal's output queue well
        // below full; a file is always ready.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd out{STDERR_FILENO, POLLOUT, 0};
        const int ready = ::poll(&out, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (out.revents & POLLOUT) == 0) return;
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace molvanex
