// The one accepted form of a rate: "N.NNN" -- a digit of dollars, a point,
// two digits of cents and one of tenths of a cent, per minute.
#pragma once

#include <string_view>

namespace molvanex {

inline constexpr float kRateValid = 0;
inline constexpr float kRateInvalid = 1;

// 0 for a valid text, 1 for an invalid one. Only the exact text is judged: a
// blank anywhere makes it invalid; any digits are valid, all zeros and all
// nines included.
float ValidateRate(std::string_view text);

}  // namespace molvanex
