// The one accepted form of a rate: "N.NNN" -- a digit of dollars, a point,
// two digits of cents and one of tenths of a cent, per minute.
#pragma once

#include <string_view>

namespace molvanex {

inline constexpr int kRateValid = 0;
inline constexpr int kRateInvalid = 1;

// kRateValid for a valid text, kRateInvalid for an invalid one. Only the exact
// text is judged: a blank anywhere makes it invalid; any digits are valid, all
// zeros and all nines included.
int ValidateRate(std::string_view text);

}  // namespace molvanex
