// A program started on a pseudo-terminal of its own, for benchmarks that
// measure the real program the way a person at a terminal runs it.
//
// Raw bytes only: nothing here emulates a screen. Waits look for text in
// everything the program wrote so far, so the text must leave the program in
// one piece (one line of a message does). The terminal never answers
// queries; molvanex sends none.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/unique_fd.hpp"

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

    // Types `bytes` on the program's keyboard. Throws std::system_error when
    // they cannot be written.
    void Send(std::string_view bytes);

    // Reads output until the program exits and reaps it. Returns its exit
    // status, or 128 + N when signal N ended it; nullopt when it is still
    // running after `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

private:
    // Waits up to `slice` for output and appends what is there. False once
    // the pty has no writer left (the program and its children are gone).
    bool ReadSome(std::chrono::milliseconds slice);
    // SIGKILL to the program's process group and the wait for its end,
    // unless it has been reaped already.
    void KillAndReap();

    UniqueFd master_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool output_ended_ = false;
    std::string output_;
};

// User plus system CPU time the process has used so far, from
// /proc/PID/stat, in clock ticks (sysconf(_SC_CLK_TCK) a second). Throws
// std::runtime_error when the process cannot be read.
long CpuTicks(pid_t pid);

}  // namespace molvanex::bench
