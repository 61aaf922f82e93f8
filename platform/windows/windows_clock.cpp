#include "platform/windows/windows_clock.hpp"

#include <io.h>

#include "platform/windows/ctrl_events.hpp"
#include "platform/windows/wait.hpp"

namespace molvanex {

Clock::TimePoint WindowsClock::Now() { return std::chrono::steady_clock::now(); }

void WindowsClock::SleepUntil(TimePoint deadline) {
    HANDLE input = INVALID_HANDLE_VALUE;
    if (watched_fd() >= 0) input = reinterpret_cast<HANDLE>(_get_osfhandle(watched_fd()));
    // What came before the sleep began (a Ctrl-Break during the copy) counts
    // as if it had woken the sleep.
    if (Woken()) return;
    for (;;) {
        if (PendingTermination() != 0) return;
        // Measured again after every wake against the same deadline: a
        // control event or a key does not stretch the pause.
        const auto left = deadline - Now();
        if (left <= Clock::TimePoint::duration::zero()) return;
        switch (WaitForInputOrCtrl(input, left)) {
            case Woke::Deadline:
                continue;
            case Woke::Failed:
                input = INVALID_HANDLE_VALUE;  // time alone ends the pause
                continue;
            case Woke::Input:
            case Woke::Signal:
                break;
        }
        if (Woken()) return;
        // The wake hook takes the keys waiting. Events it leaves (no hook,
        // or a full keyboard buffer) keep the handle signalled: they wait in
        // the console's queue, and time alone ends the pause, not a spin.
        DWORD waiting = 0;
        if (input != INVALID_HANDLE_VALUE && GetNumberOfConsoleInputEvents(input, &waiting) &&
            waiting > 0)
            input = INVALID_HANDLE_VALUE;
    }
}

}  // namespace molvanex
