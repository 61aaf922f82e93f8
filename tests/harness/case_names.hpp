// Readable names for the cases of a parameterized test, made from the words
// that say what each case is, so that a failure names its case:
// "a hard link to the template" runs as .../AHardLinkToTheTemplate.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace molvanex::testing {

// The words of `what` run together, each capitalized; anything but ASCII
// letters and digits separates words and is dropped.
inline std::string CaseName(std::string_view what) {
    std::string name;
    bool word_start = true;
    for (const char c : what) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(byte)) : c;
        word_start = false;
    }
    return name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for cases that say what
// they are in a member `what`.
struct NameFromWhat {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return CaseName(info.param.what);
    }
};

}  // namespace molvanex::testing
