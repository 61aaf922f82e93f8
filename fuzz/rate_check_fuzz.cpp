// ValidateRate against a reference written from the rule itself: exactly five
// bytes, a digit, a point, three digits ("N.NNN").
//
// Invariants: ValidateRate returns kRateValid or kRateInvalid and nothing
// else, and kRateValid exactly when the reference accepts the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "run/rate_check.hpp"

namespace {

// The reference: the text laid over the shape "9.999", where 9 stands for
// any digit and anything else for itself.
bool Reference(std::string_view text) {
    constexpr std::string_view kShape = "9.999";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = std::string_view("0123456789").find(text[i]) != std::string_view::npos;
        if (kShape[i] == '9' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int verdict = molvanex::ValidateRate(text);
    FUZZ_CHECK(verdict == molvanex::kRateValid || verdict == molvanex::kRateInvalid,
               "ValidateRate returned %d", verdict);
    FUZZ_CHECK((verdict == molvanex::kRateValid) == Reference(text),
               "ValidateRate says %d for a text of %zu bytes the reference %s", verdict, size,
               Reference(text) ? "accepts" : "refuses");
    return 0;
}
