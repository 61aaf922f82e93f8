// The Windows console as a console of character cells (cell_console.hpp):
// the screen written with WriteConsoleOutputW at the visible window's top
// left, the cursor placed with SetConsoleCursorPosition and shown or hidden
// with SetConsoleCursorInfo, key events read with ReadConsoleInputW.
//
// Taking the console over switches its input to bare key events: no line
// editing, no echo, no processed input (Ctrl-C arrives as the character 3;
// Ctrl-Break still goes to the control handler, ctrl_events.hpp), no quick
// edit (a click would freeze the program's output), window size events on.
// The modes, the cursor's shape and visibility and the text colours found
// are put back exactly when it is destroyed, however the program ends.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/cell_console.hpp"

namespace molvanex {

// The Win32 attribute that shows a PC attribute byte. The two share their
// layout bit for bit (blue, green, red, intensity, for the foreground and
// then the background), and the console cannot blink: bit 7, blink on the
// PC, is the bright background -- what a PC shows with blinking switched off.
WORD WindowsAttribute(std::uint8_t pc_attribute);

class WindowsConsole final : public CellConsole {
public:
    // The console of the process's standard input and output. Handles that
    // are not the console (a pipe, a file) are left as they are and
    // reported by IsConsoleInput and IsConsoleOutput.
    WindowsConsole()
        : WindowsConsole(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE)) {}
    // The handles stay the caller's: they are not closed.
    WindowsConsole(HANDLE input, HANDLE output);
    // Puts back the input and output modes, the cursor's shape and
    // visibility, and the text colours as they were found.
    ~WindowsConsole() override;
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

    bool IsConsoleInput() const { return input_is_console_; }
    bool IsConsoleOutput() const { return output_is_console_; }
    HANDLE input() const { return input_; }

    [[nodiscard]] bool WriteCells(int row, int column,
                                  std::span<const ConsoleGlyph> cells) override;
    [[nodiscard]] bool PlaceCursor(int row, int column, bool shown) override;
    std::optional<TerminalSize> Size() const override;
    void Bell() override;

    // What the console's input holds now, read without waiting: its key
    // events in order (`most` events at the most), and whether the window
    // changed size. Mouse, menu and focus events are read and dropped.
    struct Events {
        std::vector<ConsoleKeyEvent> keys;
        bool resized = false;
        bool failed = false;  // the input cannot be read: the console is gone
    };
    Events ReadEvents(std::size_t most);

private:
    std::optional<COORD> Origin() const;

    HANDLE input_;
    HANDLE output_;
    bool input_is_console_ = false;
    bool output_is_console_ = false;
    DWORD saved_input_mode_ = 0;
    DWORD saved_output_mode_ = 0;
    CONSOLE_CURSOR_INFO saved_cursor_{};
    WORD saved_attributes_ = 7;
    std::optional<bool> cursor_shown_;  // as last set; unknown at first
};

}  // namespace molvanex
