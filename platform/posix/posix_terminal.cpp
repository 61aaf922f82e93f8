#include "platform/posix/posix_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/signals.hpp"
#include "platform/posix/wait.hpp"
#include "platform/retry.hpp"

namespace molvanex {

namespace {

// Whether a job-control shell started the program: its parent leads another
// process group of the same session, so the parent can continue it once it
// stopped. Elsewhere (an orphaned process group) a stop could last for ever.
bool StartedUnderJobControl() {
    const pid_t parent = getppid();
    const pid_t parent_group = getpgid(parent);
    return parent_group >= 0 && parent_group != getpgrp() && getsid(parent) == getsid(0);
}

// Sends what `fd` takes at once, and drops the rest: the output on the way
// out after a termination signal. POLLOUT only promises room for some bytes,
// and a blocking write of more waits until the last is taken -- with the
// signal that could have cut it short already spent. So the descriptor
// is non-blocking for these writes only; its flags are shared with the
// shell, and are given back at once.
void WriteWhatFits(int fd, std::string_view bytes) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return;
    const bool made_nonblocking = (flags & O_NONBLOCK) == 0;
    if (made_nonblocking && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // full (EAGAIN), or gone: either way nothing more is sent
        }
    }
    if (made_nonblocking) fcntl(fd, F_SETFL, flags);
}

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) != 0; }

UniqueFd OpenControllingTerminal() {
    return UniqueFd(RetryOnEintr([] { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }));
}

void DescriptorSink::Write(std::string_view bytes) {
    if (!failed_ && WriteAll(fd_, bytes) != 0) failed_ = true;
}

PosixTerminal::PosixTerminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    in_is_terminal_ = isatty(in_fd_) != 0;
    if (!in_is_terminal_ || tcgetattr(in_fd_, &saved_) != 0) return;
    can_suspend_ = StartedUnderJobControl();
    EnterRawMode();
}

PosixTerminal::~PosixTerminal() { RestoreMode(); }

void PosixTerminal::EnterRawMode() {
    struct termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    // A read returns at once with what is there: the waiting is poll()'s.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN, not TCSAFLUSH: keys typed before the program started (or
    // while it was stopped) stay waiting for it.
    raw_ = RetryOnEintr([&] { return tcsetattr(in_fd_, TCSADRAIN, &raw); }) == 0;
}

void PosixTerminal::RestoreMode() {
    if (!raw_) return;
    // After a termination signal the output may never drain (nobody reads
    // the terminal): the mode is put back at once instead of after it.
    const int when = PendingTerminationSignal() != 0 ? TCSANOW : TCSADRAIN;
    (void)RetryOnEintr([&] { return tcsetattr(in_fd_, when, &saved_); });
    raw_ = false;
}

void PosixTerminal::Suspend() {
    RestoreMode();
    // Stop as SIGTSTP's own action would: the handler is set aside and the
    // signal let through for the moment. raise() returns once continued.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction handler {};
    sigaction(SIGTSTP, &stop, &handler);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigset_t mask;
    pthread_sigmask(SIG_UNBLOCK, &tstp, &mask);
    raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTSTP, &handler, nullptr);
    EnterRawMode();
}

std::optional<TerminalSize> PosixTerminal::Size() const {
    winsize size{};
    if (ioctl(out_fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return std::nullopt;
    return TerminalSize{size.ws_row, size.ws_col};
}

WriteOutcome PosixTerminal::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        // The handled signals are let through while the write waits, even
        // where the caller blocks them, so that SIGTERM ends a write that a
        // terminal never takes; the caller looks at the flags afterwards.
        const sigset_t wait_mask = WaitSignalMask();
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, &wait_mask, &mask);
        // Looked at once the signals are let through, so that one the caller
        // held back is counted here, not after a write that it no longer
        // interrupts. On the way out after a termination signal: what the
        // terminal takes now, and nothing that would wait for it.
        if (PendingTerminationSignal() != 0) {
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
            WriteWhatFits(out_fd_, bytes);
            return WriteOutcome::Sent;
        }
        const ssize_t written = write(out_fd_, bytes.data(), bytes.size());
        const int write_error = errno;
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        errno = write_error;
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            // A write blocked on a terminal nobody reads (a frozen ssh link)
            // must not keep SIGTERM or SIGHUP from ending the program.
            if (PendingTerminationSignal() != 0) return WriteOutcome::Interrupted;
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor someone made non-blocking: wait until it drains.
            pollfd out{out_fd_, POLLOUT, 0};
            if (poll(&out, 1, -1) < 0 && errno != EINTR) return WriteOutcome::Lost;
            continue;
        }
        return WriteOutcome::Lost;
    }
    return WriteOutcome::Sent;
}

void PosixTerminal::WaitInput(std::optional<std::chrono::milliseconds> timeout) {
    if (input_ended_) return;  // nothing more will come: the caller ends the run
    // Readable, hang-up, timeout or a signal: every outcome returns, and the
    // caller looks at what happened.
    (void)WaitForInputOrSignal(in_fd_, timeout);
}

void PosixTerminal::WaitSignal() { (void)WaitForInputOrSignal(-1, std::nullopt); }

std::optional<std::string> PosixTerminal::ReadAvailable(std::size_t most) {
    std::string bytes;
    if (input_ended_) return bytes;
    while (bytes.size() < most) {
        pollfd in{in_fd_, POLLIN, 0};
        const int ready = poll(&in, 1, 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (ready == 0) break;
        if (in.revents & POLLNVAL) return std::nullopt;
        if (!(in.revents & (POLLIN | POLLHUP | POLLERR))) break;

        char buffer[4096];
        const ssize_t got = read(in_fd_, buffer, std::min(sizeof buffer, most - bytes.size()));
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Readable but nothing came (end of file), or EIO after a hang-up.
        // Keys from a pipe or a file simply end. A terminal that ends is
        // gone: bytes that came before are still handed out, and the next
        // call meets the end again.
        if (!in_is_terminal_) {
            input_ended_ = true;
            break;
        }
        if (!bytes.empty()) break;
        return std::nullopt;
    }
    if (!in_is_terminal_) return EnterFromLineEnds(std::move(bytes));
    return bytes;
}

std::string PosixTerminal::EnterFromLineEnds(std::string bytes) {
    // Keys from a pipe or a file come in lines: LF, CR and CR LF each end
    // one, and each is Enter (CR), as a terminal sends it.
    std::string keys;
    keys.reserve(bytes.size());
    for (const char byte : bytes) {
        const bool lf_after_cr = byte == '\n' && last_was_cr_;
        last_was_cr_ = byte == '\r';
        if (lf_after_cr) continue;
        keys += byte == '\n' ? '\r' : byte;
    }
    return keys;
}

bool PosixTerminal::IsInteractive() const { return in_is_terminal_ && isatty(out_fd_) != 0; }

}  // namespace molvanex
