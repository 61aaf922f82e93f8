#include "bench/pty_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

extern char** environ;

namespace molvanex::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The longest one poll() sleeps before the program's state is looked at again.
constexpr std::chrono::milliseconds kSlice{20};

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The inherited environment with TERM set and the size variables dropped.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view item(*entry);
        const std::string_view name = item.substr(0, item.find('='));
        if (name == "TERM" || name == "LINES" || name == "COLUMNS") continue;
        env.emplace_back(item);
    }
    env.emplace_back("TERM=xterm-256color");
    return env;
}

std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

int StatusFromWait(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);  // no WUNTRACED: stopped children are not reported
}

std::chrono::milliseconds Left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), kSlice);
}

}  // namespace

PtyProcess::PtyProcess(const std::filesystem::path& program, const std::filesystem::path& cwd) {
    // Everything the child needs is made before fork(): after it, the child
    // makes async-signal-safe calls only.
    std::vector<std::string> argv_strings{program.string()};
    std::vector<std::string> env_strings = ChildEnvironment();
    std::vector<char*> argv = PointerArray(argv_strings);
    std::vector<char*> envp = PointerArray(env_strings);
    const std::string folder = cwd.string();
    static constexpr char kChdirFailed[] = "pty_process: cannot enter the working folder\r\n";
    static constexpr char kExecFailed[] = "pty_process: cannot execute the program\r\n";

    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    started_ = Clock::now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) ThrowErrno("forkpty");
    if (pid == 0) {
        // The benchmark's signal mask and ignored signals must not reach the
        // program it measures.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        ::close_range(3, ~0U, 0);
        if (::chdir(folder.c_str()) < 0) {
            [[maybe_unused]] const auto n = ::write(2, kChdirFailed, sizeof kChdirFailed - 1);
            _exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        [[maybe_unused]] const auto n = ::write(2, kExecFailed, sizeof kExecFailed - 1);
        _exit(127);
    }
    master_ = UniqueFd(master);
    pid_ = pid;
    const int flags = ::fcntl(master_.get(), F_GETFL);
    if (::fcntl(master_.get(), F_SETFD, FD_CLOEXEC) < 0 || flags < 0 ||
        ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        const int error = errno;
        // A constructor that throws gets no destructor: end the program here.
        KillAndReap();
        throw std::system_error(error, std::generic_category(), "fcntl on the pty");
    }
}

PtyProcess::~PtyProcess() { KillAndReap(); }

void PtyProcess::KillAndReap() {
    if (pid_ <= 0 || reaped_) return;
    // The program leads its own session and process group, so this also
    // ends anything it started. Not yet reaped, so the pid is still ours.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

bool PtyProcess::ReadSome(std::chrono::milliseconds slice) {
    if (output_ended_) return false;
    pollfd readable{master_.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(slice.count())) < 0 && errno != EINTR) {
        ThrowErrno("poll on the pty");
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // EIO (or 0): every descriptor of the pty's other side is closed.
        output_ended_ = true;
        return false;
    }
}

bool PtyProcess::ReadNew(std::chrono::milliseconds slice) {
    const std::size_t before = output_.size();
    ReadSome(slice);
    return output_.size() != before;
}

bool PtyProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return output_.find(text) != std::string::npos; }, timeout);
}

bool PtyProcess::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (done()) return true;
    for (;;) {
        if (output_ended_ || Clock::now() >= deadline) return false;
        if (ReadNew(Left(deadline)) && done()) return true;
    }
}

void PtyProcess::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The program's input queue is full: let it run on, and keep
            // reading so that it is never stuck writing to us meanwhile.
            ReadSome(kSlice);
        } else if (n < 0 && errno != EINTR) {
            ThrowErrno("write to the pty");
        }
    }
}

std::optional<int> PtyProcess::WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!reaped_) {
            int status = 0;
            struct rusage usage {};
            const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
            if (done < 0 && errno != EINTR) ThrowErrno("wait4");
            if (done == pid_) {
                reaped_ = true;
                usage_ = usage;
                ReadSome(std::chrono::milliseconds(0));
                return StatusFromWait(status);
            }
        }
        if (Clock::now() >= deadline) return std::nullopt;
        if (output_ended_) {
            ::poll(nullptr, 0, static_cast<int>(Left(deadline).count()));
        } else {
            ReadSome(Left(deadline));
        }
    }
}

struct termios PtyProcess::TerminalModes() const {
    // On Linux the master side reports the modes of the slave side.
    struct termios modes {};
    if (::tcgetattr(master_.get(), &modes) < 0) ThrowErrno("tcgetattr on the pty");
    return modes;
}

long CpuTicks(pid_t pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/stat";
    std::ifstream stat(file);
    if (!stat.is_open()) throw std::runtime_error("cannot open " + file);
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The command name (field 2) may hold blanks and parentheses; every
    // field after it follows its last ')'. Field 3 comes first there.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) throw std::runtime_error("no command name in " + file);
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    for (int number = 3; number < 14 && fields >> field; ++number) {
    }
    long utime = -1;
    long stime = -1;
    if (!(fields >> utime >> stime) || utime < 0 || stime < 0) {
        throw std::runtime_error("no CPU times in " + file);
    }
    return utime + stime;
}

std::chrono::nanoseconds CpuTime(pid_t pid) {
    clockid_t clock{};
    if (const int error = ::clock_getcpuclockid(pid, &clock); error != 0) {
        throw std::system_error(error, std::generic_category(), "clock_getcpuclockid");
    }
    timespec now{};
    if (::clock_gettime(clock, &now) < 0) ThrowErrno("clock_gettime on a process CPU clock");
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace molvanex::bench
