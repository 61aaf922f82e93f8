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

struct TerminalSize {
    int rows;
    int columns;
};

class Terminal {
public:
    virtual ~Terminal() = default;

    // Sends all of `bytes`, in one write(2) wherever the kernel takes them
    // whole. A terminal that cannot be written any more (EIO, hang-up) ends
    // the program: EndTerminalLost(). A termination signal ends a write that
    // waits for a terminal nobody reads (EndBySignal); from then on only what
    // the terminal takes at once is sent.
    virtual void Write(std::string_view bytes) = 0;

    // Blocks until input can be read, the timeout (if any) has passed, or a
    // signal arrived. Never spins. The signals of SignalGuard are let through
    // while it waits even where the caller blocks them (SignalBlock), so a
    // signal that came just before the wait ends it at once.
    virtual void WaitInput(std::optional<std::chrono::milliseconds> timeout) = 0;

    // Blocks until a signal of SignalGuard arrives, whatever the input does:
    // the wait for a larger window while no more keys can be taken.
    virtual void WaitSignal() = 0;

    // What can be read now without blocking, `most` bytes at the most;
    // possibly nothing. The rest stays with the kernel, so a sender faster
    // than the program is held back by the terminal's own queue. When the
    // keyboard is a terminal, its end (a hang-up) ends the program:
    // EndTerminalLost(). When the keys come from a pipe or a file, their end
    // is reported by InputEnded instead.
    virtual std::string ReadAvailable(std::size_t most) = 0;

    // The keys came from a pipe or a file, and every one has been read.
    virtual bool InputEnded() const = 0;

    // True for a keyboard and a screen (both ends are terminals).
    virtual bool IsInteractive() const = 0;

    // True when the keys come from a terminal (a person typing, or pasting),
    // not from a pipe or a file.
    virtual bool KeysFromTerminal() const = 0;

    // The descriptor a terminal keyboard's keys arrive on, for a wait
    // elsewhere (a pause) to wake on them; -1 when the keys do not come from
    // a terminal, or from no descriptor.
    virtual int KeyboardDescriptor() const = 0;

    // The window's size in cells; nullopt where the output is no terminal.
    virtual std::optional<TerminalSize> Size() const = 0;

    // Whether the program can be stopped and later continued from this
    // terminal: a job-control shell started it and is there to resume it.
    virtual bool CanSuspend() const = 0;

    // Hands the keyboard back in the mode it was found in, stops the program
    // (as SIGTSTP would), and once it is continued takes raw mode again. The
    // caller restores and redraws the screen around it.
    virtual void Suspend() = 0;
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

    void Write(std::string_view bytes) override;
    void WaitInput(std::optional<std::chrono::milliseconds> timeout) override;
    void WaitSignal() override;
    std::string ReadAvailable(std::size_t most) override;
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
