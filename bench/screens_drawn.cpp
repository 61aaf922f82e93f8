#include "bench/screens_drawn.hpp"

#include <string>

#include "tests/harness/screen_emulator.hpp"

namespace molvanex::bench {

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr std::string_view kFullErase = "\x1b[2J";
constexpr std::string_view kNoBreakSpace = "\u00a0";

// A cell's text that shows a character: not blank, not a no-break space,
// not the right half of a wide character ("").
bool Shows(std::string_view cell) { return !cell.empty() && cell != " " && cell != kNoBreakSpace; }

std::size_t NonBlankNow(const testing::ScreenEmulator& screen) {
    std::size_t count = 0;
    for (int row = 1; row <= screen.rows(); ++row) {
        for (int column = 1; column <= screen.columns(); ++column) {
            if (Shows(screen.Cell(row, column).text)) ++count;
        }
    }
    return count;
}

// The characters of a row kept as text: every UTF-8 character but the
// blanks and no-break spaces.
std::size_t NonBlankIn(std::string_view row) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const auto byte = static_cast<unsigned char>(row[i]);
        if ((byte & 0xc0) == 0x80 || byte == ' ') continue;  // continuation byte, blank
        if (row.substr(i, kNoBreakSpace.size()) == kNoBreakSpace) continue;
        ++count;
    }
    return count;
}

}  // namespace

ScreensDrawn CountScreensDrawn(std::string_view output) {
    testing::ScreenEmulator screen(kRows, kColumns);
    ScreensDrawn drawn;
    for (;;) {
        const std::size_t erase = output.find(kFullErase);
        screen.Feed(output.substr(0, erase));
        if (erase == std::string_view::npos) break;
        const std::size_t shown = NonBlankNow(screen);
        drawn.characters += shown;
        if (shown > 0) ++drawn.screens;
        screen.Feed(kFullErase);
        output.remove_prefix(erase + kFullErase.size());
    }
    const std::size_t shown = NonBlankNow(screen);
    drawn.characters += shown;
    if (shown > 0) ++drawn.screens;
    for (const std::string& row : screen.ScrolledOff()) drawn.characters += NonBlankIn(row);
    return drawn;
}

}  // namespace molvanex::bench
