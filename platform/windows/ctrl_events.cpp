#include "platform/windows/ctrl_events.hpp"

#include <atomic>
#include <csignal>

#include "platform/signals.hpp"

namespace molvanex {

namespace {

std::atomic<int> g_breaks{0};
std::atomic<int> g_termination{0};
std::atomic<bool> g_installed{false};

// Set by the guard's destructor: the program has done its end, and a handler
// holding back the window's close may return.
HANDLE EndedEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnCtrlEvent(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_breaks.fetch_add(1);
            SetEvent(CtrlWakeEvent());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            int none = 0;
            g_termination.compare_exchange_strong(none, static_cast<int>(type) + 1);
            SetEvent(CtrlWakeEvent());
            // Windows ends the process as soon as this returns: wait for the
            // program's end instead, within the time Windows allows.
            WaitForSingleObject(EndedEvent(), kCloseGraceMilliseconds);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

PHANDLER_ROUTINE CtrlEventHandler() { return OnCtrlEvent; }

HANDLE CtrlWakeEvent() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

CtrlEventGuard::CtrlEventGuard() {
    g_breaks = 0;
    g_termination = 0;
    (void)CtrlWakeEvent();
    ResetEvent(EndedEvent());
    g_installed = SetConsoleCtrlHandler(OnCtrlEvent, TRUE) != 0;
}

CtrlEventGuard::~CtrlEventGuard() {
    SetEvent(EndedEvent());
    if (g_installed.exchange(false)) SetConsoleCtrlHandler(OnCtrlEvent, FALSE);
}

int TakeBreakRequests() { return g_breaks.exchange(0); }

int PendingTermination() { return g_termination.load(); }

bool AnyCtrlFlagSet() { return g_breaks.load() != 0 || g_termination.load() != 0; }

// The flags of platform/signals.hpp. An ending event counts as SIGTERM, the
// request to end that a POSIX system sends: the same exit status follows.
// Windows has no stop and no continue, and a resize is a console event that
// the console's keyboard reports, so those flags stay clear.
int PendingTerminationSignal() { return PendingTermination() != 0 ? SIGTERM : 0; }
bool TakeResized() { return false; }
bool TakeSuspendRequest() { return false; }
bool TakeContinued() { return false; }
bool AnySignalFlagSet() { return AnyCtrlFlagSet(); }

// Nothing to hold back: the handler sets the auto-reset wake event after the
// flag, so a wait begun after a look at the flags still ends at once.
SignalBlock::SignalBlock() : previous_{} {}
SignalBlock::~SignalBlock() = default;

}  // namespace molvanex
