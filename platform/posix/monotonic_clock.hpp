// The clock the program runs on.
#pragma once

#include "platform/clock.hpp"

namespace molvanex {

// The real one: CLOCK_MONOTONIC, which no change of the wall clock moves.
class MonotonicClock final : public Clock {
public:
    TimePoint Now() override;
    void SleepUntil(TimePoint deadline) override;
};

}  // namespace molvanex
