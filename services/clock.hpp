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

    // Returns at `deadline`, or earlier only when a termination signal
    // (SIGTERM, SIGHUP, SIGQUIT) is pending: the program is then on its way
    // out. Never spins; keys typed meanwhile are left waiting.
    virtual void SleepUntil(TimePoint deadline) = 0;

    // Called when a signal wakes a sleep, before it sleeps on to the same
    // deadline: the console answers a resize or a stop there, so a pause
    // neither leaves a torn screen nor changes its length.
    void OnSignalDuringSleep(std::function<void()> hook) { wake_hook_ = std::move(hook); }

protected:
    void SignalArrived() {
        if (wake_hook_) wake_hook_();
    }

private:
    std::function<void()> wake_hook_;
};

// The real one: CLOCK_MONOTONIC, which no change of the wall clock moves.
class MonotonicClock final : public Clock {
public:
    TimePoint Now() override;
    void SleepUntil(TimePoint deadline) override;
};

}  // namespace molvanex
