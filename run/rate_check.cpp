/*
 * Checks a rate text position by position against the N.NNN form, converting nothing.
 */
#include "run/rate_check.hpp"

namespace molvanex {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int ValidateRate(std::string_view text) {
    // Length comes first, so "1.2" or "01.250" fails before any index is read.
    if (text.size() != 5) return kRateInvalid;
    if (!IsDigit(text[0])) return kRateInvalid;
    if (text[1] != '.') return kRateInvalid;
    for (std::size_t i = 2; i < 5; ++i)
        if (!IsDigit(text[i])) return kRateInvalid;
    return kRateValid;
}

}  // namespace molvanex
