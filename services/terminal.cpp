#include "services/terminal.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "services/program_end.hpp"
#include "services/signals.hpp"

namespace molvanex {

PosixTerminal::PosixTerminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    if (!isatty(in_fd_) || tcgetattr(in_fd_, &saved_) != 0) return;
    struct termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    // A read returns at once with what is there: the waiting is poll()'s.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN, not TCSAFLUSH: keys typed before the program started stay
    // waiting for it.
    if (tcsetattr(in_fd_, TCSADRAIN, &raw) == 0) raw_ = true;
}

PosixTerminal::~PosixTerminal() {
    if (!raw_) return;
    while (tcsetattr(in_fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
    }
}

void PosixTerminal::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(out_fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor someone made non-blocking: wait until it drains.
            pollfd out{out_fd_, POLLOUT, 0};
            if (poll(&out, 1, -1) < 0 && errno != EINTR) EndTerminalLost();
            continue;
        }
        EndTerminalLost();
    }
}

void PosixTerminal::WaitInput(std::optional<std::chrono::milliseconds> timeout) {
    pollfd in{in_fd_, POLLIN, 0};
    struct timespec limit {};
    if (timeout) {
        const auto ms = std::max<std::chrono::milliseconds::rep>(timeout->count(), 0);
        limit.tv_sec = static_cast<time_t>(ms / 1000);
        limit.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    }
    const sigset_t mask = WaitSignalMask();
    // Readable, hang-up, timeout or a signal (EINTR): every outcome returns,
    // and the caller looks at what happened.
    ppoll(&in, 1, timeout ? &limit : nullptr, &mask);
}

std::string PosixTerminal::ReadAvailable() {
    // Enough for any burst of typing or pasting; more is taken next time, so
    // an endless stream cannot keep the caller here.
    constexpr std::size_t kMostAtOnce = std::size_t{64} * 1024;
    std::string bytes;
    while (bytes.size() < kMostAtOnce) {
        pollfd in{in_fd_, POLLIN, 0};
        const int ready = poll(&in, 1, 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            EndTerminalLost();
        }
        if (ready == 0) break;
        if (in.revents & POLLNVAL) EndTerminalLost();
        if (!(in.revents & (POLLIN | POLLHUP | POLLERR))) break;

        char buffer[4096];
        const ssize_t got = read(in_fd_, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Readable but nothing came (end of file), or EIO after a hang-up.
        // Bytes that came before the end are still handed out; the next call
        // meets the end again.
        if (!bytes.empty()) break;
        EndTerminalLost();
    }
    return bytes;
}

bool PosixTerminal::IsInteractive() const { return raw_ && isatty(out_fd_); }

}  // namespace molvanex
