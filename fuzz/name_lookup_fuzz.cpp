// Case-insensitive name matching: NamesMatch, WildcardMatch, HasWildcard.
//
// Input: byte 0 gives the pattern's length (mod 65); the pattern follows,
// then the name. Both are cut at 64 bytes, longer than any name the program
// matches, so that an input cannot make the matcher's work unbounded.
//
// Invariants:
//   - NamesMatch is symmetric and equals comparing UpperCase of both;
//   - HasWildcard is true exactly for a text holding '*' or '?';
//   - WildcardMatch agrees with a reference matcher written here (a table of
//     which pattern suffix matches which name suffix, '*' any run, '?' one
//     byte, a..z equal to A..Z, and a pattern ending in ".*" also matching
//     a name without a dot by what comes before the ".*");
//   - WildcardMatch(x, x) holds for a text without wildcards, and for any
//     name so do WildcardMatch("*", name) and WildcardMatch("*.*", name);
//   - upper-casing the pattern or the name changes no match.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "services/files/name_lookup.hpp"
#include "services/text/cp437.hpp"

namespace {

using molvanex::HasWildcard;
using molvanex::NamesMatch;
using molvanex::UpperCase;
using molvanex::WildcardMatch;

constexpr std::size_t kMaxLength = 64;

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// matches[i][j]: pattern from i matches name from j.
bool ReferenceGlob(std::string_view pattern, std::string_view name) {
    const std::size_t p = pattern.size();
    const std::size_t n = name.size();
    std::vector<std::vector<bool>> matches(p + 1, std::vector<bool>(n + 1, false));
    matches[p][n] = true;
    for (std::size_t i = p; i-- > 0;) {
        for (std::size_t j = n + 1; j-- > 0;) {
            if (pattern[i] == '*') {
                matches[i][j] = matches[i + 1][j] || (j < n && matches[i][j + 1]);
            } else if (j < n && (pattern[i] == '?' || Fold(pattern[i]) == Fold(name[j]))) {
                matches[i][j] = matches[i + 1][j + 1];
            }
        }
    }
    return matches[0][0];
}

bool ReferenceWildcard(std::string_view pattern, std::string_view name) {
    if (ReferenceGlob(pattern, name)) return true;
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos &&
           ReferenceGlob(pattern.substr(0, pattern.size() - 2), name);
}

void CheckPair(std::string_view a, std::string_view b) {
    const bool match = NamesMatch(a, b);
    FUZZ_CHECK(match == NamesMatch(b, a), "NamesMatch is not symmetric");
    FUZZ_CHECK(match == (UpperCase(a) == UpperCase(b)),
               "NamesMatch says %d, the upper-case forms %s", match,
               UpperCase(a) == UpperCase(b) ? "agree" : "differ");
    const bool wild = WildcardMatch(a, b);
    FUZZ_CHECK(wild == ReferenceWildcard(a, b), "WildcardMatch says %d, the reference %d", wild,
               !wild);
    FUZZ_CHECK(WildcardMatch(UpperCase(a), b) == wild && WildcardMatch(a, UpperCase(b)) == wild,
               "upper-casing changed a wildcard match");
    if (!HasWildcard(a) && match) FUZZ_CHECK(wild, "equal names do not match as a pattern");
}

void CheckOne(std::string_view x) {
    const bool has = x.find('*') != std::string_view::npos || x.find('?') != std::string_view::npos;
    FUZZ_CHECK(HasWildcard(x) == has, "HasWildcard says %d", !has);
    FUZZ_CHECK(NamesMatch(x, x), "a name does not match itself");
    if (!has) FUZZ_CHECK(WildcardMatch(x, x), "a name without wildcards does not match itself");
    FUZZ_CHECK(WildcardMatch("*", x), "'*' does not match a name");
    FUZZ_CHECK(WildcardMatch("*.*", x), "'*.*' does not match a name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = std::min<std::size_t>(data[0] % (kMaxLength + 1), rest.size());
    const std::string_view pattern = rest.substr(0, split);
    const std::string_view name = rest.substr(split, kMaxLength);
    CheckOne(pattern);
    CheckOne(name);
    CheckPair(pattern, name);
    CheckPair(name, pattern);
    return 0;
}
