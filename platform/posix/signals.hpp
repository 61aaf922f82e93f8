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

namespace molvanex {

class SignalGuard {
public:
    // Clears the flags and installs the handlers for SIGINT, SIGTERM, SIGHUP,
    // SIGQUIT, SIGWINCH, SIGTSTP and SIGCONT.
    SignalGuard();
    // Restores the actions that were in place before.
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    struct sigaction previous_[7];
};

// How many SIGINTs arrived since the last call; the count starts again.
int TakeBreakRequests();
// The first termination signal that arrived (SIGTERM, SIGHUP, SIGQUIT), or 0.
// It stays pending: the program is on its way out.
int PendingTerminationSignal();

// Whether the window changed size, a stop was asked for (SIGTSTP), or the
// program was continued (SIGCONT) since the last call; each flag clears.
bool TakeResized();
bool TakeSuspendRequest();
bool TakeContinued();

// Whether any of the flags above is set now; nothing is taken.
bool AnySignalFlagSet();

// The signals above, as a set.
const sigset_t& HandledSignals();

// While it lives, the handled signals are blocked in the calling thread: they
// stay pending instead of arriving between a look at the flags and the wait
// that follows it. A wait lets them through with WaitSignalMask (ppoll), so
// such a signal ends the wait at once.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

// The calling thread's signal mask with the handled signals unblocked: the
// mask to wait with.
sigset_t WaitSignalMask();

}  // namespace molvanex
