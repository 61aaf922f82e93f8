// The signals the run answers, turned into flags.
//
// SIGINT counts as Ctrl-Break: the PC has a Break key, a terminal in raw mode
// has none (Ctrl-C arrives as the character 3), so a SIGINT -- from kill, say
// -- stands in for it. SIGTERM, SIGHUP and SIGQUIT ask the program to end.
// SIGWINCH says the window changed size, SIGTSTP asks the program to stop
// (it hands the terminal back first), SIGCONT says it runs again.
// The handlers only set flags; the console looks at them whenever it takes
// keys, and every wait for input returns early when one of these signals
// arrives (the handlers are installed without SA_RESTART).
//
// The program installs the handlers once, in main, with a SignalGuard. The
// flags can be read from anywhere; without a guard they simply stay clear.
#pragma once

#include <signal.h>

#include "platform/signals.hpp"

namespace molvanex {

class SignalGuard {
public:
    // Clears the flags and installs the handlers for SIGINT, SIGTERM, SIGHUP,
    // SIGQUIT, SIGWINCH, SIGTSTP and SIGCONT.
    SignalGuard();
    // Restores the actions that were in place before, and clears the flags:
    // what was caught was for the run it kept.
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    struct sigaction previous_[7];
};

// TakeBreakRequests counts SIGINTs, PendingTerminationSignal names SIGTERM,
// SIGHUP or SIGQUIT, TakeResized is SIGWINCH, TakeSuspendRequest SIGTSTP and
// TakeContinued SIGCONT (platform/signals.hpp).

// The signals above, as a set.
const sigset_t& HandledSignals();

// SignalBlock (platform/signals.hpp) blocks the handled signals in the
// calling thread: they stay pending instead of arriving between a look at the
// flags and the wait that follows it. A wait lets them through with
// WaitSignalMask (ppoll), so such a signal ends the wait at once.

// The calling thread's signal mask with the handled signals unblocked: the
// mask to wait with.
sigset_t WaitSignalMask();

}  // namespace molvanex
