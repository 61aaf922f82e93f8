// The console's way to the terminal: a narrow byte interface, and with the
// clock (clock.hpp) one of the run's two seams. The program runs on
// PosixTerminal; a test stands a scripted terminal in its place and drives the
// whole run in its own process, without touching the screen model or the run.
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace molvanex {

class Terminal {
public:
    virtual ~Terminal() = default;

    // Sends all of `bytes`, in one write(2) wherever the kernel takes them
    // whole. A terminal that cannot be written any more (EIO, hang-up) ends
    // the program: EndTerminalLost().
    virtual void Write(std::string_view bytes) = 0;

    // Blocks until input can be read, the timeout (if any) has passed, or a
    // signal arrived. Never spins. The signals of SignalGuard are let through
    // while it waits even where the caller blocks them (SignalBlock), so a
    // signal that came just before the wait ends it at once.
    virtual void WaitInput(std::optional<std::chrono::milliseconds> timeout) = 0;

    // Whatever can be read now without blocking; possibly nothing. The end of
    // the input (the terminal went away) ends the program: EndTerminalLost().
    virtual std::string ReadAvailable() = 0;

    // True for a keyboard and a screen (both ends are terminals).
    virtual bool IsInteractive() const = 0;
};

// A POSIX terminal in raw mode: no line editing, no echo, no signal keys
// (Ctrl-C arrives as the character 3), no flow control, no CR/NL
// translation in either direction.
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

    void Write(std::string_view bytes) override;
    void WaitInput(std::optional<std::chrono::milliseconds> timeout) override;
    std::string ReadAvailable() override;
    bool IsInteractive() const override;

private:
    int in_fd_;
    int out_fd_;
    bool raw_ = false;  // the saved mode is to be restored
    struct termios saved_ {};
};

}  // namespace molvanex
