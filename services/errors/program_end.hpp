// How the program ends.
//
// Every end of the run -- a normal end, a fatal-error screen, a break key, an
// error that could not be delivered, a termination signal, a terminal that
// went away -- is thrown, as a ProgramEnd or an UntrappedError, up to
// RunToEnd (run/end_sequence.hpp), which runs the end sequence once. Unwinding (rather than calling
// exit()) is what lets RAII close every descriptor and restore the terminal
// mode on every path.
#pragma once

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

[[noreturn]] inline void EndProgram(int exit_status) {
    throw ProgramEnd{EndKind::Normal, exit_status};
}
[[noreturn]] inline void EndByBreak() { throw ProgramEnd{EndKind::Break, kExitBreak}; }
// A break where nothing can be asked (the window too small to show a
// prompt): the run ends at once, as a termination signal ends it, with a
// break's exit status.
[[noreturn]] inline void EndBreakAtOnce() { throw ProgramEnd{EndKind::Signal, kExitBreak}; }
[[noreturn]] inline void EndBySignal(int signal_number) {
    throw ProgramEnd{EndKind::Signal, 128 + signal_number};
}
[[noreturn]] inline void EndTerminalLost() { throw ProgramEnd{EndKind::TerminalLost, 1}; }

}  // namespace molvanex
