// The terminal the program runs on: a POSIX terminal in raw mode.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.hpp"
#include "platform/unique_fd.hpp"

namespace molvanex {

// The program's standard descriptors.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Whether `fd` is a terminal.
bool IsTerminal(int fd);

// The process's controlling terminal (/dev/tty), opened for reading and
// writing without becoming anyone's controlling terminal; an empty UniqueFd
// where the process has none (a daemon, a job started without one).
UniqueFd OpenControllingTerminal();

// A transcript copy written to a descriptor (standard output). The first
// write that fails -- a full disk, a pipe nobody reads -- ends the copy; the
// run itself goes on.
class DescriptorSink final : public TranscriptSink {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    void Write(std::string_view bytes) override;

private:
    int fd_;
    bool failed_ = false;
};

// A POSIX terminal in raw mode: no line editing, no echo, no signal keys
// (Ctrl-C arrives as the character 3, Ctrl-Z as 26), no flow control, no
// CR/NL translation in either direction. Input that is not a terminal is
// read as it is: its bytes are the keys.
class PosixTerminal final : public Terminal {
public:
    // Saves the terminal mode of `in_fd` and enters raw mode. Descriptors that
    // are not terminals are used as they are. The descriptors stay the
    // caller's: they are not closed.
    explicit PosixTerminal(int in_fd = 0, int out_fd = 1);
    // Restores the saved mode exactly (after the output has drained).
    ~PosixTerminal() override;
    PosixTerminal(const PosixTerminal&) = delete;
    PosixTerminal& operator=(const PosixTerminal&) = delete;

    [[nodiscard]] WriteOutcome Write(std::string_view bytes) override;
    void WaitInput(std::optional<std::chrono::milliseconds> timeout) override;
    void WaitSignal() override;
    [[nodiscard]] std::optional<std::string> ReadAvailable(std::size_t most) override;
    bool InputEnded() const override { return input_ended_; }
    bool IsInteractive() const override;
    bool KeysFromTerminal() const override { return in_is_terminal_; }
    int KeyboardDescriptor() const override { return in_is_terminal_ ? in_fd_ : -1; }
    std::optional<TerminalSize> Size() const override;
    bool CanSuspend() const override { return can_suspend_; }
    void Suspend() override;

private:
    void EnterRawMode();
    void RestoreMode();
    std::string EnterFromLineEnds(std::string bytes);

    int in_fd_;
    int out_fd_;
    bool in_is_terminal_ = false;
    bool raw_ = false;  // the saved mode is to be restored
    bool input_ended_ = false;
    bool last_was_cr_ = false;  // piped keys: the last byte read was a CR
    bool can_suspend_ = false;
    struct termios saved_ {};
};

}  // namespace molvanex
