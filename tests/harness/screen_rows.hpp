// A block of screen rows checked at once, for anything that shows a screen
// with Row(n) (trailing blanks trimmed) and ScreenText(): the in-process
// RunDriver and the pseudo-terminal TerminalSession alike.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace molvanex::testing {

// Rows `first`, `first` + 1, ... hold `expected` (trailing blanks trimmed):
// one failure that names every row that differs and shows the whole screen.
//   EXPECT_TRUE(RowsAre(run, 3, {"WARNING!  ...", "version of ...", ""}));
template <class Screen>
::testing::AssertionResult RowsAre(const Screen& screen, int first,
                                   std::initializer_list<std::string_view> expected) {
    std::string differences;
    int row = first;
    for (std::string_view want : expected) {
        const std::string actual = screen.Row(row);
        if (actual != want) {
            differences += "  row " + std::to_string(row) + ": \"" + actual +
                           "\"\n    expected \"" + std::string(want) + "\"\n";
        }
        ++row;
    }
    if (differences.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rows differ:\n"
                                         << differences << "the screen:\n"
                                         << screen.ScreenText();
}

}  // namespace molvanex::testing
