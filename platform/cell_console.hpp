// A console of character cells, as Windows has one: the screen is written
// cell by cell (a character and its PC attribute byte) at a place, not as a
// stream of escape bytes, and the keyboard reports key events, not bytes.
//
// The console services draw the screen model on it (services/console/
// cell_output.hpp) and turn its key events into PC key texts (services/
// console/console_key_map.hpp); windows/windows_console.hpp implements it on
// the Win32 console API. Nothing here makes a system call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/terminal.hpp"

namespace molvanex {

// One cell as the console shows it.
struct ConsoleGlyph {
    // The character: a Unicode code point of the Basic Multilingual Plane
    // (every glyph of code page 437 is one).
    char16_t character = u' ';
    // The PC attribute byte: bits 0-3 the foreground, 4-6 the background,
    // bit 7 blink. How blink shows is the console's to decide.
    std::uint8_t attribute = 7;
    friend bool operator==(const ConsoleGlyph&, const ConsoleGlyph&) = default;
};

// A key pressed or released, as the console reports it. The fields are the
// Win32 KEY_EVENT_RECORD's, so that the mapping to key texts is a pure
// function that any platform can build and test.
struct ConsoleKeyEvent {
    bool key_down = true;
    std::uint16_t repeat_count = 1;
    std::uint16_t virtual_key = 0;    // VK_ code
    std::uint16_t scan_code = 0;      // the keyboard's own code
    char16_t character = 0;           // UTF-16 code unit typed; 0 for none
    std::uint32_t control_state = 0;  // modifier and lock bits (console_key_map.hpp)
    friend bool operator==(const ConsoleKeyEvent&, const ConsoleKeyEvent&) = default;
};

class CellConsole {
public:
    virtual ~CellConsole() = default;

    // Writes `cells` along `row` from `column` on (1-based, counted in the
    // visible window). False when the console refused: it is gone.
    [[nodiscard]] virtual bool WriteCells(int row, int column,
                                          std::span<const ConsoleGlyph> cells) = 0;
    // Moves the cursor to row, column of the window and shows or hides it
    // (shown, it has the shape it had when the program began).
    [[nodiscard]] virtual bool PlaceCursor(int row, int column, bool shown) = 0;
    // The visible window's size in cells; nullopt when it cannot be read.
    virtual std::optional<TerminalSize> Size() const = 0;
    // Sounds the bell once; the cells and the cursor stay as they are.
    virtual void Bell() = 0;
};

// A terminal whose screen, when it is the console, is a console of cells and
// whose keyboard, when it is the console, reports key events: Windows's. The
// console services find it behind the Terminal they are given and then draw
// with cells and take key events; bytes still go through Write and come
// through ReadAvailable where the output or the keys are a pipe or a file.
class CellTerminal : public Terminal, public CellConsole {
public:
    // The screen is the console of cells (not a pipe or a file).
    virtual bool ScreenIsCells() const = 0;
    // The key events that wait now, `most` at the most, read without
    // waiting; nullopt when the console cannot be read any more. Only where
    // KeysFromTerminal().
    [[nodiscard]] virtual std::optional<std::vector<ConsoleKeyEvent>> ReadKeyEvents(
        std::size_t most) = 0;
    // Whether the window changed size since the last call; the flag clears.
    virtual bool TakeResized() = 0;
};

}  // namespace molvanex
