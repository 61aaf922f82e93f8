/*
 * Checks ValidateRate against a table of exact strings. The table expects a digit, a point and
 * three digits to pass, and everything else to fail: other lengths, leading or trailing blanks,
 * commas, look-alike letters, signs and a stray byte.
 */
#include "run/rate_check.hpp"

#include <gtest/gtest.h>

namespace molvanex {
namespace {

TEST(ValidateRate, JudgesTheExactText) {
    struct Case {
        std::string_view text;
        int expected;
    };
    const Case cases[] = {
        {"0.213", kRateValid},
        {"0.380", kRateValid},
        {"1.234", kRateValid},
        {"0.000", kRateValid},
        {"9.999", kRateValid},
        {"", kRateInvalid},
        {"0.21", kRateInvalid},
        {"0.2130", kRateInvalid},
        {" 0.213", kRateInvalid},
        {"0.213 ", kRateInvalid},
        {" .213", kRateInvalid},
        {"0,213", kRateInvalid},
        {"O.213", kRateInvalid},
        {"0.2l3", kRateInvalid},
        {"-.213", kRateInvalid},
        {"+0.21", kRateInvalid},
        {"00213", kRateInvalid},
        {"0..21", kRateInvalid},
        {"0.21 ", kRateInvalid},
        {"0.\xb2"
         "13",
         kRateInvalid},
    };
    // The text is quoted in the failure message so that leading or trailing blanks show.
    for (const Case& c : cases)
        EXPECT_EQ(ValidateRate(c.text), c.expected) << "\"" << c.text << "\"";
}

}  // namespace
}  // namespace molvanex
