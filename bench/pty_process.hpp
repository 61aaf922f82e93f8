// A program started on a pseudo-terminal of its own, for benchmarks that
// measure the real program the way a person at a terminal runs it.
//
// Raw bytes only: nothing here emulates a screen. Waits look for text in
// everything the program wrote so far, so the text must leave the program in
// one piece (one line of a message does). The terminal never answers
// queries; molvanex sends none.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/unique_fd.hpp"

namespace molvanex::bench {

class PtyProcess {
public:
    // Starts `program` with no arguments in `cwd`, on a new 80 x 25 pty in
    // the kernel's default (cooked) mode, as the leader of its own session.
    // TERM is xterm-256color; inherited LINES and COLUMNS are dropped so the
    // pty's size is the only one the program sees. Throws std::system_error
    // when the pty or the process cannot be made; a program that cannot be
    // executed exits with status 127.
    PtyProcess(const std::filesystem::path& program, const std::filesystem::path& cwd);
    // Kills the program's process group if it has not been reaped, and reaps it.
    ~PtyProcess();

    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;
    PtyProcess(PtyProcess&&) = delete;
    PtyProcess& operator=(PtyProcess&&) = delete;

    // Reads output until `text` occurs in all of it, and says whether it did
    // within `timeout`. Returns false at once when the program has ended
    // without writing it.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);

    // Reads output until `done()` holds, and says whether it did within
    // `timeout`. `done` is asked before the first read and again after every
    // read that brought bytes, so it sees output() as soon as it arrives.
    // Returns false at once when the program has ended and `done()` does not
    // hold.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Types `bytes` on the program's keyboard. Throws std::system_error when
    // they cannot be written.
    void Send(std::string_view bytes);

    // Reads output until the program exits and reaps it. Returns its exit
    // status, or 128 + N when signal N ended it; nullopt when it is still
    // running after `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);

    // The modes of the program's side of the pty as they are now (the
    // program may have changed them). Throws std::system_error when they
    // cannot be read.
    struct termios TerminalModes() const;

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }
    // The moment just before the fork that started the program.
    std::chrono::steady_clock::time_point started() const { return started_; }
    // What the kernel accounted to the program (and to any children it
    // waited for) over its whole life, once WaitExit has reaped it.
    const std::optional<struct rusage>& usage() const { return usage_; }

private:
    // Waits up to `slice` for output and appends what is there. False once
    // the pty has no writer left (the program and its children are gone).
    bool ReadSome(std::chrono::milliseconds slice);
    // Reads all that is there now and says whether anything came.
    bool ReadNew(std::chrono::milliseconds slice);
    // SIGKILL to the program's process group and the wait for its end,
    // unless it has been reaped already.
    void KillAndReap();

    UniqueFd master_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool output_ended_ = false;
    std::string output_;
    std::chrono::steady_clock::time_point started_;
    std::optional<struct rusage> usage_;
};

// User plus system CPU time the process has used so far, from
// /proc/PID/stat, in clock ticks (sysconf(_SC_CLK_TCK) a second). Throws
// std::runtime_error when the process cannot be read.
long CpuTicks(pid_t pid);

// User plus system CPU time the process has used so far, from its CPU-time
// clock (clock_getcpuclockid), to the nanosecond. Throws std::system_error
// when the clock cannot be read (the process is gone).
std::chrono::nanoseconds CpuTime(pid_t pid);

}  // namespace molvanex::bench
