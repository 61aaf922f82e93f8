/*
 * Puts the program's character-cell screen on a Windows console. The constructor records the
 * modes, text attribute and cursor that it finds and switches the input to bare events; the
 * destructor writes those back. WriteCells and PlaceCursor take 1-based rows and columns, counted
 * from the visible window's top left, which Origin reads afresh on each call. ReadEvents takes the
 * events already queued without blocking and keeps only key and resize events.
 */
#include "platform/windows/windows_console.hpp"

#include <algorithm>

namespace molvanex {

WORD WindowsAttribute(std::uint8_t pc_attribute) {
    static_assert(FOREGROUND_BLUE == 0x01 && FOREGROUND_GREEN == 0x02 && FOREGROUND_RED == 0x04 &&
                  FOREGROUND_INTENSITY == 0x08 && BACKGROUND_BLUE == 0x10 &&
                  BACKGROUND_GREEN == 0x20 && BACKGROUND_RED == 0x40 &&
                  BACKGROUND_INTENSITY == 0x80);
    // The static_assert proves that the bit layouts match, so the byte passes through unchanged:
    // 0x1F is bright white on blue in both.
    return pc_attribute;
}

WindowsConsole::WindowsConsole(HANDLE input, HANDLE output) : input_(input), output_(output) {
    // GetConsoleMode fails on a pipe or a file, which marks the handle as no console; the saved
    // mode counts only when it succeeds.
    input_is_console_ = GetConsoleMode(input_, &saved_input_mode_) != 0;
    output_is_console_ = GetConsoleMode(output_, &saved_output_mode_) != 0;
    if (output_is_console_) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(output_, &info)) saved_attributes_ = info.wAttributes;
        // If the cursor cannot be read, a shape of 25 percent, visible, is what the destructor
        // puts back.
        if (!GetConsoleCursorInfo(output_, &saved_cursor_)) saved_cursor_ = {25, TRUE};
    }
    if (input_is_console_) {
        // ENABLE_EXTENDED_FLAGS without ENABLE_QUICK_EDIT_MODE switches quick
        // edit off; everything else not named is off too.
        SetConsoleMode(input_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    }
}

WindowsConsole::~WindowsConsole() {
    if (output_is_console_) {
        SetConsoleTextAttribute(output_, saved_attributes_);
        SetConsoleCursorInfo(output_, &saved_cursor_);
        SetConsoleMode(output_, saved_output_mode_);
    }
    if (input_is_console_) SetConsoleMode(input_, saved_input_mode_);
}

std::optional<COORD> WindowsConsole::Origin() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output_, &info)) return std::nullopt;
    return COORD{info.srWindow.Left, info.srWindow.Top};
}

bool WindowsConsole::WriteCells(int row, int column, std::span<const ConsoleGlyph> cells) {
    const std::optional<COORD> origin = Origin();
    if (!origin) return false;
    if (cells.empty()) return true;
    std::vector<CHAR_INFO> line(cells.size());
    std::transform(cells.begin(), cells.end(), line.begin(), [](const ConsoleGlyph& glyph) {
        CHAR_INFO info{};
        info.Char.UnicodeChar = static_cast<WCHAR>(glyph.character);
        info.Attributes = WindowsAttribute(glyph.attribute);
        return info;
    });
    const auto left = static_cast<SHORT>(origin->X + column - 1);
    const auto top = static_cast<SHORT>(origin->Y + row - 1);
    // The rectangle is one row as wide as the cells given.
    SMALL_RECT area{left, top, static_cast<SHORT>(left + line.size() - 1), top};
    return WriteConsoleOutputW(output_, line.data(), COORD{static_cast<SHORT>(line.size()), 1},
                               COORD{0, 0}, &area) != 0;
}

bool WindowsConsole::PlaceCursor(int row, int column, bool shown) {
    const std::optional<COORD> origin = Origin();
    if (!origin) return false;
    const COORD place{static_cast<SHORT>(origin->X + column - 1),
                      static_cast<SHORT>(origin->Y + row - 1)};
    if (!SetConsoleCursorPosition(output_, place)) return false;
    // cursor_shown_ starts out empty, so the first call always sets the visibility; the shape is
    // kept as it was saved.
    if (cursor_shown_ != shown) {
        CONSOLE_CURSOR_INFO cursor = saved_cursor_;
        cursor.bVisible = shown ? TRUE : FALSE;
        if (!SetConsoleCursorInfo(output_, &cursor)) return false;
        cursor_shown_ = shown;
    }
    return true;
}

std::optional<TerminalSize> WindowsConsole::Size() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output_, &info)) return std::nullopt;
    // The window's bounds are inclusive: Top 0 and Bottom 24 give 25 rows.
    return TerminalSize{info.srWindow.Bottom - info.srWindow.Top + 1,
                        info.srWindow.Right - info.srWindow.Left + 1};
}

void WindowsConsole::Bell() {
    DWORD written = 0;
    WriteConsoleW(output_, L"\a", 1, &written, nullptr);
}

WindowsConsole::Events WindowsConsole::ReadEvents(std::size_t most) {
    Events events;
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &waiting)) {
        events.failed = true;
        return events;
    }
    // Events beyond `most` stay queued for the next call, and the input handle stays signalled
    // while they wait.
    waiting = static_cast<DWORD>(std::min<std::size_t>(waiting, most));
    // With nothing queued, the result is empty and not failed.
    if (waiting == 0) return events;
    std::vector<INPUT_RECORD> records(waiting);
    DWORD read = 0;
    // There are `waiting` events: the read returns at once.
    if (!ReadConsoleInputW(input_, records.data(), waiting, &read)) {
        events.failed = true;
        return events;
    }
    // Counts up to `read`, the number actually returned, not `waiting`.
    for (DWORD i = 0; i < read; ++i) {
        const INPUT_RECORD& record = records[i];
        // Mouse, menu and focus records match neither branch and are dropped.
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            events.resized = true;
        } else if (record.EventType == KEY_EVENT) {
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            events.keys.push_back(ConsoleKeyEvent{
                key.bKeyDown != 0, key.wRepeatCount, key.wVirtualKeyCode, key.wVirtualScanCode,
                static_cast<char16_t>(key.uChar.UnicodeChar), key.dwControlKeyState});
        }
    }
    return events;
}

}  // namespace molvanex
