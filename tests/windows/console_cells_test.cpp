// The screen model drawn on the real Windows console (under wine in CI, on
// a console of 80 x 25 cells), read back cell by cell with
// ReadConsoleOutputW: characters as their code page 437 glyphs, the PC
// attributes exactly, blink as the bright background. Keys written into the
// console's input come back as the PC's key texts, and the console's modes,
// cursor and colours are as they were once it is handed back.
#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/windows_console.hpp"
#include "services/console/cell_output.hpp"
#include "services/console/console_key_map.hpp"
#include "services/console/screen_model.hpp"
#include "services/text/cp437.hpp"

namespace molvanex {
namespace {

HANDLE OpenConsole(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

class ConsoleCellsTest : public ::testing::Test {
protected:
    void SetUp() override {
        in_ = OpenConsole(L"CONIN$");
        out_ = OpenConsole(L"CONOUT$");
        ASSERT_NE(in_, INVALID_HANDLE_VALUE) << "no console: run under run-on-wine-console.sh";
        ASSERT_NE(out_, INVALID_HANDLE_VALUE);
        FlushConsoleInputBuffer(in_);
    }
    void TearDown() override {
        CloseHandle(in_);
        CloseHandle(out_);
    }

    // The 80 cells of `row` of the visible window.
    std::vector<CHAR_INFO> ReadRow(int row) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        EXPECT_TRUE(GetConsoleScreenBufferInfo(out_, &info));
        const auto x = info.srWindow.Left;
        const auto y = static_cast<SHORT>(info.srWindow.Top + row - 1);
        std::vector<CHAR_INFO> cells(80);
        SMALL_RECT area{x, y, static_cast<SHORT>(x + 79), y};
        EXPECT_TRUE(ReadConsoleOutputW(out_, cells.data(), COORD{80, 1}, COORD{0, 0}, &area));
        return cells;
    }
    CHAR_INFO ReadCell(int row, int column) { return ReadRow(row)[column - 1]; }

    void WriteKeys(const std::vector<KEY_EVENT_RECORD>& keys) {
        std::vector<INPUT_RECORD> records;
        for (const KEY_EVENT_RECORD& key : keys) {
            INPUT_RECORD record{};
            record.EventType = KEY_EVENT;
            record.Event.KeyEvent = key;
            records.push_back(record);
        }
        DWORD written = 0;
        ASSERT_TRUE(
            WriteConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &written));
        ASSERT_EQ(written, records.size());
    }

    HANDLE in_ = INVALID_HANDLE_VALUE;
    HANDLE out_ = INVALID_HANDLE_VALUE;
};

TEST(WindowsAttribute, ThePcAttributesAreTheConsolesWithBlinkAsBrightBackground) {
    struct Case {
        std::uint8_t pc;
        WORD expected;
    };
    const Case cases[] = {
        {0x06, FOREGROUND_RED | FOREGROUND_GREEN},      // brown on black: body text
        {0x04, FOREGROUND_RED},                         // red
        {0x84, FOREGROUND_RED | BACKGROUND_INTENSITY},  // red, blinking
        {0x07, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE},
        {0x0F, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY},
        {0x1E, BACKGROUND_BLUE | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY},
        {0x70, BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE},
        {0x09, FOREGROUND_BLUE | FOREGROUND_INTENSITY},
        {0xF0, BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE | BACKGROUND_INTENSITY},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowsAttribute(c.pc), c.expected) << int{c.pc};
}

TEST_F(ConsoleCellsTest, TheModelIsDrawnCellForCell) {
    WindowsConsole console(in_, out_);
    ASSERT_TRUE(console.IsConsoleOutput());
    const std::optional<TerminalSize> size = console.Size();
    ASSERT_TRUE(size);
    EXPECT_GE(size->rows, 25);
    EXPECT_GE(size->columns, 80);

    ScreenModel model;
    model.SetColour(6, 0, 0);
    model.ClearScreen();
    model.LocateCursor(3, 1, 0);
    model.SetColour(20, 0, 0);
    model.PrintText("WARNING!  ");
    model.SetColour(4, 0, 0);
    model.PrintLine("Only for ZIRVO 2.0");
    model.SetColour(6, 0, 0);
    model.LocateCursor(25, 1, 0);
    model.WriteBytes("\x01\xb0\xc9\xe9\x7f\xff");  // one of each kind of glyph

    CellOutput output(console);
    ASSERT_TRUE(output.Render(model));
    for (int row = 1; row <= 25; ++row) {
        const std::vector<CHAR_INFO> cells = ReadRow(row);
        for (int column = 1; column <= 80; ++column) {
            const Cell& cell = model.cell(row, column);
            const CHAR_INFO& shown = cells[column - 1];
            // NUL and 255 are blanks; every other byte is its code page glyph.
            const WCHAR want = cell.ch == 0 || cell.ch == 0xFF
                                   ? L' '
                                   : static_cast<WCHAR>(Cp437ToUnicode(cell.ch));
            ASSERT_EQ(shown.Char.UnicodeChar, want) << row << "," << column;
            ASSERT_EQ(shown.Attributes, cell.attr) << row << "," << column;
        }
    }
    // Spot checks written out, not taken from the code under test.
    EXPECT_EQ(ReadCell(3, 1).Char.UnicodeChar, L'W');
    EXPECT_EQ(ReadCell(3, 1).Attributes, FOREGROUND_RED | BACKGROUND_INTENSITY);
    EXPECT_EQ(ReadCell(3, 11).Attributes, FOREGROUND_RED);
    EXPECT_EQ(ReadCell(1, 80).Attributes, FOREGROUND_RED | FOREGROUND_GREEN);
    const wchar_t glyphs[] = {0x263A, 0x2591, 0x2554, 0x0398, 0x2302, L' '};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadCell(25, 1 + i).Char.UnicodeChar, glyphs[i]) << i;

    // Only what changed is written; the cell the console holds otherwise
    // stays as the console has it.
    const CHAR_INFO poked{{L'#'}, 0x1F};
    SMALL_RECT area{};
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(out_, &info));
        area = {info.srWindow.Left, info.srWindow.Top, info.srWindow.Left, info.srWindow.Top};
        ASSERT_TRUE(WriteConsoleOutputW(out_, &poked, COORD{1, 1}, COORD{0, 0}, &area));
    }
    model.LocateCursor(10, 5, 1);
    model.PrintText("x");
    ASSERT_TRUE(output.Render(model));
    EXPECT_EQ(ReadCell(10, 5).Char.UnicodeChar, L'x');
    EXPECT_EQ(ReadCell(1, 1).Char.UnicodeChar, L'#');
    // After Invalidate every cell is written again.
    output.Invalidate();
    ASSERT_TRUE(output.Render(model));
    EXPECT_EQ(ReadCell(1, 1).Char.UnicodeChar, L' ');
    EXPECT_EQ(ReadCell(1, 1).Attributes, 6);

    // The cursor: at the model's cursor, shown as the model says.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out_, &info));
    EXPECT_EQ(info.dwCursorPosition.X - info.srWindow.Left, 5);
    EXPECT_EQ(info.dwCursorPosition.Y - info.srWindow.Top, 9);
    CONSOLE_CURSOR_INFO cursor{};
    ASSERT_TRUE(GetConsoleCursorInfo(out_, &cursor));
    EXPECT_TRUE(cursor.bVisible);
    model.SetCursorShown(false);
    ASSERT_TRUE(output.Render(model));
    ASSERT_TRUE(GetConsoleCursorInfo(out_, &cursor));
    EXPECT_FALSE(cursor.bVisible);
}

TEST_F(ConsoleCellsTest, ModesCursorAndColoursAreHandedBackAsFound) {
    DWORD in_mode = 0;
    DWORD out_mode = 0;
    ASSERT_TRUE(GetConsoleMode(in_, &in_mode));
    ASSERT_TRUE(GetConsoleMode(out_, &out_mode));
    ASSERT_TRUE(SetConsoleTextAttribute(out_, 0x1E));
    CONSOLE_CURSOR_INFO found{};
    ASSERT_TRUE(GetConsoleCursorInfo(out_, &found));
    ASSERT_TRUE(found.bVisible);
    {
        WindowsConsole console(in_, out_);
        ASSERT_TRUE(console.IsConsoleInput());
        DWORD taken = 0;
        ASSERT_TRUE(GetConsoleMode(in_, &taken));
        // Bare key events: no processed input (Ctrl-C is a key), no line
        // input, no echo; window size events on.
        EXPECT_EQ(taken & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
        EXPECT_NE(taken & ENABLE_WINDOW_INPUT, 0u);
        ScreenModel model;
        CellOutput output(console);
        ASSERT_TRUE(output.Render(model));  // hides the cursor
        CONSOLE_CURSOR_INFO hidden{};
        ASSERT_TRUE(GetConsoleCursorInfo(out_, &hidden));
        EXPECT_FALSE(hidden.bVisible);
        ASSERT_TRUE(output.HandBack(model));
    }
    DWORD in_after = 0;
    DWORD out_after = 0;
    ASSERT_TRUE(GetConsoleMode(in_, &in_after));
    ASSERT_TRUE(GetConsoleMode(out_, &out_after));
    EXPECT_EQ(in_after, in_mode);
    EXPECT_EQ(out_after, out_mode);
    CONSOLE_CURSOR_INFO after{};
    ASSERT_TRUE(GetConsoleCursorInfo(out_, &after));
    EXPECT_EQ(after.bVisible, found.bVisible);
    EXPECT_EQ(after.dwSize, found.dwSize);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out_, &info));
    EXPECT_EQ(info.wAttributes, 0x1E);
    SetConsoleTextAttribute(out_, 0x07);
}

TEST_F(ConsoleCellsTest, KeyEventsReadFromTheConsoleBecomeKeyTexts) {
    WindowsConsole console(in_, out_);
    KEY_EVENT_RECORD f1{TRUE, 1, VK_F1, 0x3B, {}, 0};
    KEY_EVENT_RECORD y_down{TRUE, 1, 'Y', 0x15, {}, 0};
    y_down.uChar.UnicodeChar = L'y';
    KEY_EVENT_RECORD y_up = y_down;
    y_up.bKeyDown = FALSE;
    KEY_EVENT_RECORD ctrl_c{TRUE, 1, 'C', 0x2E, {}, LEFT_CTRL_PRESSED};
    ctrl_c.uChar.UnicodeChar = 3;
    KEY_EVENT_RECORD shift{TRUE, 1, VK_SHIFT, 0x2A, {}, SHIFT_PRESSED};
    KEY_EVENT_RECORD left_twice{TRUE, 2, VK_LEFT, 0x4B, {}, ENHANCED_KEY};
    WriteKeys({f1, y_down, y_up, shift, ctrl_c, left_twice});

    // The wait sees them at once.
    HANDLE handles[] = {console.input()};
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 2000), WAIT_OBJECT_0);
    const WindowsConsole::Events events = console.ReadEvents(64);
    EXPECT_FALSE(events.failed);
    std::vector<std::string> texts;
    for (const ConsoleKeyEvent& event : events.keys) {
        if (const auto text = KeyTextOf(event))
            texts.insert(texts.end(), event.repeat_count, *text);
    }
    using namespace std::string_literals;
    EXPECT_EQ(texts, (std::vector<std::string>{"\0\x3b"s, "y", "\x03", "\0\x4b"s, "\0\x4b"s}));
    // Nothing is left, and reading again does not wait.
    EXPECT_TRUE(console.ReadEvents(64).keys.empty());
}

}  // namespace
}  // namespace molvanex
