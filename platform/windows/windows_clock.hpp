// The clock the program runs on under Windows.
#pragma once

#include "platform/clock.hpp"

namespace molvanex {

// The real one: steady_clock (the performance counter), which no change of
// the wall clock moves. A sleep waits in WaitForMultipleObjects (wait.hpp)
// on the watched keyboard (WatchDuringSleep's descriptor, the C runtime's
// descriptor of the console input) and the control events.
class WindowsClock final : public Clock {
public:
    TimePoint Now() override;
    void SleepUntil(TimePoint deadline) override;
};

}  // namespace molvanex
