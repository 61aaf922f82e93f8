// The console's way to the terminal: a narrow byte interface, and with the
// clock (clock.hpp) one of the run's two seams. The program runs on
// PosixTerminal (posix/posix_terminal.hpp); a test stands a scripted terminal
// in its place and drives the whole run in its own process, without touching
// the screen model or the run. A terminal reports what became of a write or a
// read; what that means for the program is the console's to decide.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace molvanex {

struct TerminalSize {
    int rows;
    int columns;
};

// What became of a write.
enum class WriteOutcome {
    Sent,         // every byte, or on the way out what the terminal took at once
    Lost,         // the terminal cannot be written any more (EIO, hang-up)
    Interrupted,  // a termination signal ended a write the terminal never took
};

// Where a plain transcript of the run goes beside the screen: standard
// output redirected to a file or a pipe while the screen is drawn on the
// controlling terminal. The run does not depend on its log: a sink that
// cannot be written any more drops what follows, and the run goes on.
class TranscriptSink {
public:
    virtual ~TranscriptSink() = default;
    virtual void Write(std::string_view bytes) = 0;
};

class Terminal {
public:
    virtual ~Terminal() = default;

    // Sends all of `bytes`, in one write(2) wherever the kernel takes them
    // whole. Once a termination signal is pending, only what the terminal
    // takes at once is sent, and a write that waits for a terminal nobody
    // reads is given up (Interrupted).
    [[nodiscard]] virtual WriteOutcome Write(std::string_view bytes) = 0;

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
    // keyboard is a terminal, its end (a hang-up) is nullopt: bytes that came
    // before it are still handed out, and the next call meets the end again.
    // When the keys come from a pipe or a file, their end is reported by
    // InputEnded instead.
    [[nodiscard]] virtual std::optional<std::string> ReadAvailable(std::size_t most) = 0;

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

}  // namespace molvanex
