/*
 * Installs one handler for seven signals that only sets lock-free atomic flags, and gives the rest
 * of the program functions that take or peek at them. SIGINT counts up, SIGTERM, SIGHUP and
 * SIGQUIT record the first ending signal, and the others set booleans. SignalGuard installs and
 * later restores the actions, clearing the flags at both ends. SignalBlock blocks the handled set
 * outside waits, and WaitSignalMask lets it through inside them.
 */
#include "platform/posix/signals.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <system_error>

namespace molvanex {

namespace {

static_assert(std::atomic<int>::is_always_lock_free,
              "the signal flags must be safe to touch in a handler");
static_assert(std::atomic<bool>::is_always_lock_free,
              "the signal flags must be safe to touch in a handler");

// The order fixes the indexes into previous_, which has room for exactly these seven.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));

std::atomic<int> g_break_requests{0};
std::atomic<int> g_termination_signal{0};
std::atomic<bool> g_resized{false};
std::atomic<bool> g_suspend_requested{false};
std::atomic<bool> g_continued{false};

extern "C" void OnSignal(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            // A count, not a flag: two SIGINTs before the next take give 2.
            g_break_requests.fetch_add(1, std::memory_order_relaxed);
            break;
        case SIGWINCH:
            g_resized.store(true, std::memory_order_relaxed);
            break;
        case SIGTSTP:
            g_suspend_requested.store(true, std::memory_order_relaxed);
            break;
        case SIGCONT:
            g_continued.store(true, std::memory_order_relaxed);
            break;
        default: {
            int none = 0;
            // Only the first ending signal is kept: the exchange succeeds only while the value is
            // 0, so a SIGHUP after a SIGTERM leaves SIGTERM.
            g_termination_signal.compare_exchange_strong(none, signal_number,
                                                         std::memory_order_relaxed);
        }
    }
}

sigset_t MakeHandledSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kSignals) sigaddset(&set, signal_number);
    return set;
}

}  // namespace

const sigset_t& HandledSignals() {
    static const sigset_t set = MakeHandledSet();
    return set;
}

SignalGuard::SignalGuard() {
    g_break_requests.store(0);
    g_termination_signal.store(0);
    g_resized.store(false);
    g_suspend_requested.store(false);
    g_continued.store(false);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // One handler at a time; no SA_RESTART, so a blocked wait returns EINTR.
    action.sa_mask = HandledSignals();
    action.sa_flags = 0;
    // If one install fails, those already made are undone in reverse before throwing, so no
    // handler outlives a guard that was never built.
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, &previous_[i]) != 0) {
            const int error = errno;
            for (int j = i - 1; j >= 0; --j) sigaction(kSignals[j], &previous_[j], nullptr);
            throw std::system_error(error, std::generic_category(), "sigaction");
        }
    }
}

SignalGuard::~SignalGuard() {
    for (int i = kSignalCount - 1; i >= 0; --i) sigaction(kSignals[i], &previous_[i], nullptr);
    // What the handlers caught was for the run this guard kept: nothing
    // after it may take a termination or a break meant for that run.
    g_break_requests.store(0);
    g_termination_signal.store(0);
    g_resized.store(false);
    g_suspend_requested.store(false);
    g_continued.store(false);
}

// The exchange reads and clears in one step, so a SIGINT between the read and the reset is not
// lost.
int TakeBreakRequests() { return g_break_requests.exchange(0); }

int PendingTerminationSignal() { return g_termination_signal.load(); }

bool TakeResized() { return g_resized.exchange(false); }

bool TakeSuspendRequest() { return g_suspend_requested.exchange(false); }

bool TakeContinued() { return g_continued.exchange(false); }

bool AnySignalFlagSet() {
    return g_break_requests.load() != 0 || g_termination_signal.load() != 0 || g_resized.load() ||
           g_suspend_requested.load() || g_continued.load();
}

// Checks at compile time that a sigset_t fits the raw buffer SignalBlock keeps it in, in size and
// alignment.
static_assert(sizeof(sigset_t) <= sizeof(unsigned char[128]) && alignof(sigset_t) <= 8,
              "SignalBlock keeps a sigset_t");

SignalBlock::SignalBlock() {
    // Adds the handled set to the mask, keeping whatever was blocked already, and saves the old
    // mask for the destructor.
    pthread_sigmask(SIG_BLOCK, &HandledSignals(), reinterpret_cast<sigset_t*>(previous_));
}

SignalBlock::~SignalBlock() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_), nullptr);
}

// Starts from the current mask, so other blocked signals stay blocked during the wait.
sigset_t WaitSignalMask() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal_number : kSignals) sigdelset(&mask, signal_number);
    return mask;
}

}  // namespace molvanex
