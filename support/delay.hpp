// A pause of whole seconds, so that a message stays readable.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.hpp"

namespace molvanex {

// The day clock of the PC ticks about 18.2 times a second; a second of the
// pause is 18 of its ticks, 54.925 ms each, so it lasts about 0.989 s.
inline constexpr std::uint32_t kTicksPerSecond = 18;
inline constexpr std::chrono::microseconds kTickLength{54925};

// The length of a pause of `seconds`: seconds x 18 ticks.
constexpr std::chrono::microseconds DelayLength(std::uint16_t seconds) {
    return kTickLength * (static_cast<std::uint32_t>(seconds) * kTicksPerSecond);
}

// Sleeps on `clock` for DelayLength(seconds); 0 returns at once. Keys typed
// meanwhile are neither read nor discarded: they stay pending for the next
// key poll or line read. A termination signal cuts the pause short.
void DelaySeconds(Clock& clock, std::uint16_t seconds);

}  // namespace molvanex
