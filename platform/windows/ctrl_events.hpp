// The console's control events, turned into flags: the Windows counterpart
// of the POSIX signals (posix/signals.hpp).
//
// Ctrl-Break counts as the PC's Break key. Ctrl-C does too while the
// console's processed input is on (a program reading keys turns it off, and
// Ctrl-C then arrives as the character 3). Closing the console window,
// logging off and shutting down ask the program to end. The handler runs on
// a thread of its own that Windows starts for it: it only sets flags and
// wakes the one wait (wait.hpp) through an event, then, for an end that
// Windows carries out as soon as the handler returns (the window closing),
// gives the program the time to close its files and hand the console back.
//
// The program installs the handler once, in main, with a CtrlEventGuard. The
// flags can be read from anywhere; without a guard they simply stay clear.
#pragma once

#include <windows.h>

namespace molvanex {

class CtrlEventGuard {
public:
    // Clears the flags and installs the handler.
    CtrlEventGuard();
    // Removes the handler, and lets a handler waiting on a close go on (the
    // program is done with its end).
    ~CtrlEventGuard();
    CtrlEventGuard(const CtrlEventGuard&) = delete;
    CtrlEventGuard& operator=(const CtrlEventGuard&) = delete;
};

// How many Ctrl-Breaks (and Ctrl-Cs with processed input on) arrived since
// the last call; the count starts again.
int TakeBreakRequests();
// The first ending event that arrived (CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
// CTRL_SHUTDOWN_EVENT) plus one, so that 0 means none. It stays pending:
// the program is on its way out.
int PendingTermination();
// Whether any flag above is set now; nothing is taken.
bool AnyCtrlFlagSet();

// The handler the guard installs. Windows calls it on a thread of its own;
// a test calls it the same way, as Windows under wine cannot raise the events.
PHANDLER_ROUTINE CtrlEventHandler();

// An auto-reset event that the handler sets after every flag it sets: the
// wait wakes on it. Made once, for the life of the program.
HANDLE CtrlWakeEvent();

// How long the handler holds back an end that Windows carries out when it
// returns: the program's own end comes first (Windows itself allows 5 s).
inline constexpr DWORD kCloseGraceMilliseconds = 4000;

}  // namespace molvanex
