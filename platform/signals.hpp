// What the system asks of the program from outside its keys, as flags: a
// break (the PC's Break key), an end of the program, a window that changed
// size, a stop and a continue. The services look at them whenever they take
// keys or write; how they are raised is each system's own: POSIX signals
// (posix/signals.hpp) or the Windows console's control events
// (windows/ctrl_events.hpp). Where a system has no such thing (Windows has
// no stop), its flag simply stays clear.
//
// The flags are set by a guard the program installs once, in its entry;
// without one they stay clear. They can be read from anywhere.
#pragma once

#include <cstddef>

namespace molvanex {

// How many break requests arrived since the last call; the count starts
// again.
int TakeBreakRequests();
// The first request to end the program that arrived, as a non-zero number
// (the signal's on POSIX), or 0. It stays pending: the program is on its way
// out.
int PendingTerminationSignal();

// Whether the window changed size, a stop was asked for, or the program was
// continued since the last call; each flag clears.
bool TakeResized();
bool TakeSuspendRequest();
bool TakeContinued();

// Whether any of the flags above is set now; nothing is taken.
bool AnySignalFlagSet();

// While it lives, a request that comes cannot slip in between a look at the
// flags and the wait that follows it: it is held back until the wait, which
// then ends at once. POSIX blocks the signals (the wait lets them through
// with ppoll); on Windows the control handler sets an auto-reset event that
// the wait wakes on, so nothing needs holding back and the block is empty.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    // The signal mask in place before, where the system has one (glibc's
    // sigset_t is 128 bytes).
    alignas(8) unsigned char previous_[128];
};

}  // namespace molvanex
