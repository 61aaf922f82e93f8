/*
 * Sleeps until now plus the tick-based length, skipping zero-second pauses.
 */
#include "support/delay.hpp"

namespace molvanex {

void DelaySeconds(Clock& clock, std::uint16_t seconds) {
    if (seconds == 0) return;
    clock.SleepUntil(clock.Now() + DelayLength(seconds));
}

}  // namespace molvanex
