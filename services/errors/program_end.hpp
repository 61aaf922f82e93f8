// How the program ends.
//
// Every end of the run -- a normal end, a fatal-error screen, a break key, an
// error that could not be delivered, a termination signal, a terminal that
// went away -- is thrown, as a ProgramEnd or an UntrappedError, up to
// RunToEnd (run/end_sequence.hpp), which runs the end sequence once and hands
// back the exit status with the reason for the line on standard error.
// Unwinding (rather than calling exit()) is what lets RAII close every
// descriptor and restore the terminal mode on every path.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace molvanex {

enum class EndKind {
    // EndProgram: the run, or the handler's fatal screen, is done. No key prompt.
    Normal,
    // Ctrl-C or Ctrl-Break at a line read: "*Break*" is already on the screen;
    // the end sequence gives the "Hit any key to return to system" prompt.
    Break,
    // SIGTERM, SIGHUP or SIGQUIT, or a break at the message for a window too
    // small: end at once, without a prompt.
    Signal,
    // The terminal went away (hang-up, write error): nothing more can be shown.
    TerminalLost,
};

struct ProgramEnd {
    EndKind kind;
    int exit_status;
    // Why the program ends, in the words of the one line it writes to
    // standard error once the terminal is handed back ("ZIRVO.BIN: cannot
    // create: Permission denied", "break (Ctrl-C)"). Empty for an end as the
    // user chose (exit status 0), which writes nothing there.
    std::string reason = {};
    // The keys from a pipe or a file ended: a break that nobody typed. A wait
    // that knows what it waited for names it (Awaiting).
    bool input_ended = false;
};

// What the program hands back at its end: the exit status, and the reason
// for the line on standard error (empty: no line).
struct EndReport {
    int exit_status = 0;
    std::string reason;

    bool operator==(const EndReport&) const = default;
};

// Every exit status of the program, here and nowhere else. The run ends as
// the user chose: 0. "Sorry!", "Unable to proceed", another run in the
// folder, a lost terminal: 1. A bad command line: 2, as GNU programs exit on
// a usage error, and so is standard output that is one of the run's files.
// Help or version that could not be written: 1, as GNU programs exit then.
// A fatal-error screen or an undeliverable error: its number. A break: 130,
// as a shell reports an interrupted command. A termination signal: 128 +
// its number.
inline constexpr int kExitUserChoice = 0;
inline constexpr int kExitCannotProceed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWriteError = 1;
inline constexpr int kExitBreak = 130;

inline constexpr std::string_view kBreakReason = "break (Ctrl-C)";
inline constexpr std::string_view kEndOfInputReason = "end of input";
inline constexpr std::string_view kTerminalLostReason = "terminal lost";

// "terminated by SIGTERM": the reason of an end by a termination signal.
std::string SignalReason(int signal_number);

// `reason`: why an end that is not the user's choice comes (ProgramEnd).
[[noreturn]] inline void EndProgram(int exit_status, std::string reason = {}) {
    throw ProgramEnd{EndKind::Normal, exit_status, std::move(reason)};
}
[[noreturn]] inline void EndByBreak() {
    throw ProgramEnd{EndKind::Break, kExitBreak, std::string(kBreakReason)};
}
// The keys from a pipe or a file ended at a wait: the break end, since no
// answer may be taken for one that was never given.
[[noreturn]] inline void EndByEndOfInput() {
    throw ProgramEnd{EndKind::Break, kExitBreak, std::string(kEndOfInputReason), true};
}
// A break where nothing can be asked (the window too small to show a
// prompt): the run ends at once, as a termination signal ends it, with a
// break's exit status.
[[noreturn]] inline void EndBreakAtOnce() {
    throw ProgramEnd{EndKind::Signal, kExitBreak, std::string(kBreakReason)};
}
[[noreturn]] inline void EndBySignal(int signal_number) {
    throw ProgramEnd{EndKind::Signal, 128 + signal_number, SignalReason(signal_number)};
}
[[noreturn]] inline void EndTerminalLost() {
    throw ProgramEnd{EndKind::TerminalLost, 1, std::string(kTerminalLostReason)};
}

// Runs `wait`, a wait for the user's answer. When the keys from a pipe or a
// file end there, the end's reason says what was awaited: "end of input
// before " and `what` ("the 9600-baud rate"). A wait that came of an error
// puts the error's reason, `context`, before the reason of any end met there
// and "; " ("ZIRVO.BIN: cannot write: Input/output error; end of input before
// the key to retry", "...; terminated by SIGTERM").
template <class Wait>
decltype(auto) Awaiting(std::string_view what, Wait&& wait, std::string_view context = {}) {
    try {
        return wait();
    } catch (ProgramEnd& end) {
        if (end.input_ended)
            end.reason = std::string(kEndOfInputReason) + " before " + std::string(what);
        if (!context.empty()) end.reason = std::string(context) + "; " + end.reason;
        throw;
    }
}

}  // namespace molvanex
