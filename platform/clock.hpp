// The time the run's pauses and its key timing go by.
//
// One of the run's two seams (the terminal is the other): the program uses
// the monotonic clock and really sleeps; a test hands in a virtual clock, so a
// whole run with its 3- and 5-second pauses takes no wall time at all.
#pragma once

#include <chrono>
#include <functional>

namespace molvanex {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint Now() = 0;

    // Returns at `deadline`, or earlier when a termination signal (SIGTERM,
    // SIGHUP, SIGQUIT) is pending -- the program is then on its way out --
    // or when the wake hook says the pause is to end. Never spins; keys
    // typed meanwhile are left waiting.
    virtual void SleepUntil(TimePoint deadline) = 0;

    // Called whenever something wakes a sleep -- a signal, or input on the
    // watched descriptor -- before it sleeps on to the same deadline: the
    // console answers a resize or a stop there, and takes the keys typed, so
    // a pause neither leaves a torn screen nor changes its length. True ends
    // the sleep at once: a break is waiting, and the run is to meet it now,
    // not when the pause is over.
    void OnWakeDuringSleep(std::function<bool()> hook) { wake_hook_ = std::move(hook); }
    // Input on `fd` (a terminal keyboard) wakes a sleep; -1 for none.
    void WatchDuringSleep(int fd) { watched_fd_ = fd; }

protected:
    // Runs the wake hook; true when the sleep is to end.
    bool Woken() { return wake_hook_ && wake_hook_(); }
    int watched_fd() const { return watched_fd_; }

private:
    std::function<bool()> wake_hook_;
    int watched_fd_ = -1;
};

}  // namespace molvanex
