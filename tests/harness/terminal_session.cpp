/*
 * Runs a program on a pseudo-terminal in a forked child and moves bytes both ways through the pty
 * master: output goes to `raw` and the screen emulator, while typed keys and the emulator's
 * replies queue in `to_child` until the master takes them. `Impl` holds all of this state.
 * `PumpOnce` is one round of poll, read, write and non-blocking reap, and `PumpUntil` repeats it
 * until a predicate holds, the child is drained, or the deadline passes. `Send`, the waits and
 * `WaitExit` are predicates over that loop. Options are validated before `StartChild` forks, and
 * the destructor kills and reaps any child not yet reaped.
 */
#include "tests/harness/terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "tests/harness/screen_emulator.hpp"

// Read by BuildEnvironment to copy the test runner's own environment into the child's.
extern char** environ;

namespace molvanex::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long one poll() may sleep before the child's state is checked again.
constexpr std::chrono::milliseconds kPollSlice{20};

// Must be called straight after the failing call, before anything else can overwrite errno.
[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Every pty descriptor gets close-on-exec so other children never inherit it. Only the master is
// non-blocking, so ReadAvailable and FlushToChild get EAGAIN instead of stalling the pump; the
// slave stays blocking because it becomes the child's standard streams.
void SetFdFlags(int fd, bool nonblocking) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) ThrowErrno("fcntl(FD_CLOEXEC)");
    if (nonblocking) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
            ThrowErrno("fcntl(O_NONBLOCK)");
    }
}

// The mode a login shell leaves a terminal in ("stty sane" on a UTF-8 system).
struct termios CookedTermios() {
    // Zero-initialised, so every flag and control character not set below is off.
    struct termios t {};
    t.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL | IUTF8;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | HUPCL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    // Each c_cc slot holds the key byte for the named action; VINTR here is Ctrl-C.
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1c;
    t.c_cc[VERASE] = 0x7f;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VSUSP] = 0x1a;
    t.c_cc[VREPRINT] = 0x12;
    t.c_cc[VWERASE] = 0x17;
    t.c_cc[VLNEXT] = 0x16;
    t.c_cc[VDISCARD] = 0x0f;
    // Canonical mode ignores these, but a program that leaves ICANON without setting them gets
    // reads that return after one byte with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

std::vector<std::string> BuildEnvironment(const SessionOptions& options) {
    auto overridden = [&](std::string_view name) {
        return std::any_of(options.env.begin(), options.env.end(),
                           [&](const auto& kv) { return kv.first == name; });
    };
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        // An entry without '=' counts as a name in full, because find returns npos.
        const std::string_view name = item.substr(0, item.find('='));
        if (name == "TERM" || name == "LINES" || name == "COLUMNS" || name == "LC_ALL" ||
            name == "LC_CTYPE" || name == "LANG" || overridden(name))
            continue;
        env.emplace_back(item);
    }
    if (!overridden("TERM")) env.emplace_back("TERM=xterm-256color");
    if (!overridden("LANG")) env.emplace_back("LANG=C.UTF-8");
    for (const auto& [name, value] : options.env) {
        std::string entry = name;
        entry += '=';
        entry += value;
        env.push_back(std::move(entry));
    }
    return env;
}

// The pointers point into `strings`, which must outlive them and must not be resized. The trailing
// null ends the array as execve requires.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Follows the shell convention: a child killed by SIGKILL (9) reports 137.
int StatusFromWait(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;  // stopped/continued are not requested (no WUNTRACED)
}

}  // namespace

struct TerminalSession::Impl {
    explicit Impl(SessionOptions opts)
        : options(std::move(opts)), screen(options.rows, options.cols) {}

    SessionOptions options;
    // What the program drew, as an xterm shows it; its answers to the
    // program's queries go back to the program as typed input.
    ScreenEmulator screen;
    UniqueFd master;
    // The parent keeps the slave open after the fork so that SlaveTermios works after the child
    // exits.
    UniqueFd slave;  // kept open so the pty's mode stays readable after the program exits
    // Stays -1 until fork succeeds; the destructor skips kill and wait while it is not positive.
    pid_t child = -1;
    // Set once by CheckChild. After that the pid may be reused, so Signal and the destructor no
    // longer touch it.
    bool reaped = false;
    bool drained = false;  // reaped, and every byte it wrote has been read
    std::optional<int> exit_status;
    Clock::time_point started;
    std::optional<struct rusage> usage;

    // Every byte read from the master, including the pty's echo of typed keys.
    std::string raw;
    std::string to_child;  // keys and terminal replies not yet written
    struct termios initial_termios {};

    void StartChild() {
        struct termios mode = CookedTermios();
        struct winsize size {};
        size.ws_row = static_cast<unsigned short>(options.rows);
        size.ws_col = static_cast<unsigned short>(options.cols);
        int master_fd = -1;
        int slave_fd = -1;
        // The cooked mode and window size are applied at creation, so the child never sees the
        // terminal in any other state.
        if (::openpty(&master_fd, &slave_fd, nullptr, &mode, &size) < 0) ThrowErrno("openpty");
        master = UniqueFd(master_fd);
        slave = UniqueFd(slave_fd);
        SetFdFlags(master.get(), /*nonblocking=*/true);
        SetFdFlags(slave.get(), /*nonblocking=*/false);
        if (::tcgetattr(slave.get(), &initial_termios) < 0) ThrowErrno("tcgetattr");

        // Everything the child needs is prepared here: after fork() it may only
        // make async-signal-safe calls.
        std::vector<std::string> argv_strings;
        // execve takes argv[0] as the path and does no PATH search, so `program` must be a path to
        // the file.
        argv_strings.push_back(options.program.string());
        argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
        std::vector<std::string> env_strings = BuildEnvironment(options);
        std::vector<char*> argv = PointerArray(argv_strings);
        std::vector<char*> envp = PointerArray(env_strings);
        const std::string cwd = options.cwd.string();
        // Static buffers let the child report failures with a bare write and no allocation.
        static constexpr char kChdirFailed[] =
            "terminal_session: cannot chdir to the working directory\r\n";
        static constexpr char kExecFailed[] = "terminal_session: cannot execute the program\r\n";

        started = Clock::now();
        const pid_t pid = ::fork();
        if (pid < 0) ThrowErrno("fork");
        if (pid == 0) {
            ::close(master.get());
            // The test runner's signal mask and ignored signals must not leak into
            // the program under test.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
            // login_tty starts a new session, makes the slave the controlling terminal and
            // standard streams 0 to 2, and closes the slave's original descriptor. Exit code 127
            // is the documented "cannot execute" status.
            if (::login_tty(slave.get()) < 0) _exit(127);
            ::close_range(3, ~0U, 0);
            if (::chdir(cwd.c_str()) < 0) {
                // Descriptor 2 is now the pty, so this message appears on the emulated screen.
                [[maybe_unused]] auto n = ::write(2, kChdirFailed, sizeof kChdirFailed - 1);
                _exit(127);
            }
            ::execve(argv[0], argv.data(), envp.data());
            [[maybe_unused]] auto n = ::write(2, kExecFailed, sizeof kExecFailed - 1);
            _exit(127);
        }
        child = pid;
    }

    // Feeds everything readable right now to the emulator. A read on a pty
    // master first pushes along data still queued inside the kernel, so an
    // empty read after the child exited means its output is complete.
    void ReadAvailable() {
        // Loops until read returns EAGAIN, zero or an error, so a single call takes everything
        // queued right now.
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
            if (n > 0) {
                raw.append(buffer, static_cast<size_t>(n));
                screen.Feed(std::string_view(buffer, static_cast<size_t>(n)));
                // Replies are only queued here; FlushToChild writes them when the master has room.
                to_child += screen.TakeReplies();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: nothing more for now. EIO/0: no writer is left.
            return;
        }
    }

    // A partial write drops only the bytes written. Anything else that is not EINTR leaves the
    // rest queued for a later round.
    void FlushToChild() {
        while (!to_child.empty()) {
            const ssize_t n = ::write(master.get(), to_child.data(), to_child.size());
            if (n > 0) {
                to_child.erase(0, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;  // the program's input queue is full; retry when poll says so
            }
        }
    }

    void CheckChild() {
        if (reaped) return;
        int status = 0;
        struct rusage child_usage {};
        // WNOHANG returns 0 while the child is running, so this never blocks. wait4 also collects
        // the child's resource usage.
        const pid_t r = ::wait4(child, &status, WNOHANG, &child_usage);
        if (r == child) {
            reaped = true;
            exit_status = StatusFromWait(status);
            usage = child_usage;
        }
    }

    // One round: wait up to `slice` for output (or room for input), move bytes
    // both ways, and notice when the child has exited.
    void PumpOnce(std::chrono::milliseconds slice) {
        struct pollfd pfd {};
        pfd.fd = master.get();
        pfd.events = POLLIN;
        // POLLOUT is requested only with bytes pending, because an idle master is nearly always
        // writable and poll would return at once.
        if (!to_child.empty()) pfd.events |= POLLOUT;
        const int timeout_ms =
            drained ? 0
                    : static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, slice.count()));
        const int ready = ::poll(&pfd, 1, timeout_ms);
        if (ready < 0 && errno != EINTR) ThrowErrno("poll");
        // Reads and writes run whatever poll reported, since both are non-blocking; a timeout
        // simply finds nothing.
        ReadAvailable();
        FlushToChild();
        if (!reaped) {
            CheckChild();
            // A final read straight after reaping collects the child's last output before drained
            // is set.
            if (reaped) {
                ReadAvailable();
                FlushToChild();
                drained = true;
            }
        }
    }

    template <typename Pred>
    bool PumpUntil(Pred pred, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // The predicate is tested before any pumping, so a condition already true returns
            // immediately, even with a zero timeout.
            if (pred()) return true;
            // After draining the screen cannot change, so waiting longer is pointless.
            if (drained) return false;
            const auto now = Clock::now();
            if (now >= deadline) return false;
            // Rounding up turns a sub-millisecond remainder into 1 ms instead of a zero-timeout
            // busy loop. Example: 7.3 ms left becomes 8, below the 20 ms slice.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            PumpOnce(std::min(left, kPollSlice));
        }
    }
};

namespace {

SessionOptions Checked(SessionOptions options) {
    if (options.program.empty()) throw std::invalid_argument("SessionOptions::program is required");
    if (options.cwd.empty()) throw std::invalid_argument("SessionOptions::cwd is required");
    // winsize stores unsigned shorts, so a size above 0xFFFF (for example 70000 rows) is rejected
    // before any pty or fork exists.
    if (options.rows < 1 || options.cols < 1 || options.rows > 0xFFFF || options.cols > 0xFFFF) {
        throw std::invalid_argument("SessionOptions: bad terminal size");
    }
    return options;
}

}  // namespace

TerminalSession::TerminalSession(SessionOptions options)
    : impl_(std::make_unique<Impl>(Checked(std::move(options)))) {
    // Checked runs in the initializer, so bad options throw before StartChild creates anything.
    impl_->StartChild();
}

TerminalSession::~TerminalSession() {
    // A reaped child's pid may already belong to another process, so it is never killed.
    if (!impl_ || impl_->child <= 0 || impl_->reaped) return;
    // The program leads its own session and process group (login_tty), so
    // this also takes down anything it started.
    ::kill(-impl_->child, SIGKILL);
    ::kill(impl_->child, SIGKILL);
    int status = 0;
    // Blocking wait, retried on EINTR, so no zombie outlives the session.
    while (::waitpid(impl_->child, &status, 0) < 0 && errno == EINTR) {
    }
}

void TerminalSession::Send(std::string_view bytes) {
    impl_->to_child.append(bytes);
    impl_->FlushToChild();
    const bool delivered =
        impl_->PumpUntil([this] { return impl_->to_child.empty(); }, kDefaultWait);
    // Throws only if bytes are still queued, with a message that depends on whether the program
    // has gone.
    if (!delivered && !impl_->to_child.empty()) {
        throw std::runtime_error(impl_->drained
                                     ? "Send: the program has exited and its input queue is full"
                                     : "Send: the program did not take its input");
    }
}

bool TerminalSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return ScreenText().find(text) != std::string::npos; }, timeout);
}

bool TerminalSession::WaitForRow(int row, std::string_view text,
                                 std::chrono::milliseconds timeout) {
    // A row outside the screen throws at the first look, before any wait.
    return WaitFor([&] { return Row(row).find(text) != std::string::npos; }, timeout);
}

bool TerminalSession::WaitFor(std::function<bool()> pred, std::chrono::milliseconds timeout) {
    return impl_->PumpUntil(std::move(pred), timeout);
}

// Keeps pumping for the whole duration even after the program exits; the poll with no descriptors
// just sleeps.
void TerminalSession::Pump(std::chrono::milliseconds for_at_least) {
    const auto deadline = Clock::now() + for_at_least;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (impl_->drained) {
            // Nothing can arrive from an exited program; honour the duration anyway.
            ::poll(nullptr, 0, static_cast<int>(left.count()));
            continue;
        }
        impl_->PumpOnce(std::min(left, kPollSlice));
    }
    // One final zero-timeout round picks up output that arrived at the deadline, and is the only
    // round when the duration is zero.
    impl_->PumpOnce(std::chrono::milliseconds(0));
}

std::string TerminalSession::Row(int row) const { return impl_->screen.RowText(row); }

std::string TerminalSession::ScreenText() const { return impl_->screen.ScreenText(); }

CellInfo TerminalSession::Cell(int row, int col) const { return impl_->screen.Cell(row, col); }

TerminalSession::Cursor TerminalSession::CursorState() const {
    const auto [row, col] = impl_->screen.Cursor();
    return Cursor{row, col, impl_->screen.cursor_visible()};
}

std::string TerminalSession::Title() const { return impl_->screen.title(); }
bool TerminalSession::UsedAltScreen() const { return impl_->screen.used_alt_screen(); }

std::optional<int> TerminalSession::WaitExit(std::chrono::milliseconds timeout) {
    // Waits for drained rather than reaped, so the returned status comes with the program's
    // complete output.
    if (impl_->PumpUntil([this] { return impl_->drained; }, timeout)) return impl_->exit_status;
    return std::nullopt;
}

std::size_t TerminalSession::SendUnread(std::string_view bytes) {
    // A single write with no pumping and no queueing: bytes the pty refuses now are never retried.
    // EAGAIN yields 0.
    const ssize_t n = ::write(impl_->master.get(), bytes.data(), bytes.size());
    if (n < 0 && errno != EAGAIN) ThrowErrno("write");
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

bool TerminalSession::ExitedUnread(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (impl_->reaped) return true;
        // Seen, not reaped: WaitExit still reads the rest and reaps it.
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so CheckChild can still collect its status and usage
        // later.
        if (::waitid(P_PID, static_cast<id_t>(impl_->child), &info, WEXITED | WNOHANG | WNOWAIT) ==
                0 &&
            info.si_pid == impl_->child)
            return true;
        // Checked after each look, so a zero timeout still looks once before returning.
        if (Clock::now() >= deadline) return false;
        ::usleep(5000);
    }
}

void TerminalSession::Resize(int rows, int cols) {
    // Output drawn for the old size is emulated at that size before the emulator changes.
    impl_->ReadAvailable();
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (::ioctl(impl_->master.get(), TIOCSWINSZ, &size) < 0) ThrowErrno("TIOCSWINSZ");
    impl_->screen.Resize(rows, cols);
}

void TerminalSession::Signal(int sig) {
    if (impl_->reaped) return;
    // Not yet reaped, so the pid cannot have been reused.
    if (::kill(impl_->child, sig) < 0 && errno != ESRCH) ThrowErrno("kill");
}

pid_t TerminalSession::pid() const { return impl_->child; }

std::chrono::steady_clock::time_point TerminalSession::StartedAt() const { return impl_->started; }

const std::optional<struct rusage>& TerminalSession::Usage() const { return impl_->usage; }

const std::string& TerminalSession::RawOutput() const { return impl_->raw; }

int TerminalSession::BellCount() const { return impl_->screen.bell_count(); }

struct termios TerminalSession::SlaveTermios() const {
    struct termios mode {};
    // Reads the slave, which stays open, so this still works after the program has exited.
    if (::tcgetattr(impl_->slave.get(), &mode) < 0) ThrowErrno("tcgetattr");
    return mode;
}

struct termios TerminalSession::InitialTermios() const {
    // A snapshot taken in StartChild before the fork.
    return impl_->initial_termios;
}

}  // namespace molvanex::testing
