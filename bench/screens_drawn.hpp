// What the screens a program drew showed, counted from every byte it wrote
// to its terminal, replayed on the test harness's emulated terminal.
#pragma once

#include <cstddef>
#include <string_view>

namespace molvanex::bench {

struct ScreensDrawn {
    // Printable non-blank characters: a cell counts when it holds a
    // character other than a space or a no-break space.
    std::size_t characters = 0;
    // Screens that showed at least one such character.
    int screens = 0;
};

// Replays `output` on an 80 x 25 terminal. A screen ends where a full erase
// (ESC [ 2 J) begins the next one -- the program sends one for every clear
// -- and is counted as it stood just before it; the last as it stands at
// the end; and every line scrolled off the top is counted as well.
ScreensDrawn CountScreensDrawn(std::string_view output);

}  // namespace molvanex::bench
