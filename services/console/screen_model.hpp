// The 80 x 25 text screen as the run sees it: cells, cursor, colours and the
// scrolling region, with every rule of writing text. No I/O: the Renderer
// turns this model into terminal bytes, and the tests check the rules here.
//
// Rows and columns are 1-based. The cursor column runs to 81, which means the
// row is full and the wrap waits for the next character (the visible cursor
// then stays in column 80). Rows 1 to 24 form the scrolling region; row 25
// lies outside it and never scrolls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace molvanex {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 7;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct ConsoleState {
    int cursor_row = 1;     // 1..25
    int cursor_column = 1;  // 1..81
    int foreground = 7;     // 0..31; 16..31 blink
    int background = 0;     // 0..15
    int border = 0;         // 0..15
    std::uint8_t attribute = 7;
    bool cursor_shown = false;
    friend bool operator==(const ConsoleState&, const ConsoleState&) = default;
};

// The cursor's shape while it is shown, as a PC's line editors set it: an
// underline while typing overwrites, a block while it inserts.
enum class CursorShape { Underline, Block };

// The attribute byte of a foreground and background pair:
// fg % 16 + 16 * (bg % 8), plus 128 (blink) for a foreground of 16 or more.
std::uint8_t FormAttribute(int foreground, int background);

class ScreenModel {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;
    static constexpr int kScrollBottom = 24;  // last row of the scrolling region
    static constexpr int kWrapColumn = kColumns + 1;
    static constexpr std::size_t kCells = std::size_t{kRows} * kColumns;

    // Blanks in attribute 7, cursor at 1,1 and hidden, colours 7 on 0.
    ScreenModel();

    // ---- The screen operations of the console; out of range raises 5. ----
    // All 25 rows blank in the current attribute; cursor to 1,1.
    void ClearScreen();
    // Each argument given replaces the stored value; at least one is needed.
    void SetColour(std::optional<int> foreground, std::optional<int> background,
                   std::optional<int> border);
    // Row 1..25, column 1..80, cursor shown 0 or 1; each may be left out.
    void LocateCursor(std::optional<int> row, std::optional<int> column,
                      std::optional<int> cursor_shown);
    // Under the fit rule: a text that does not fit the rest of the row starts
    // on the next one (unless the cursor is in column 1).
    void PrintText(std::string_view text);
    // PrintText, then a line end.
    void PrintLine(std::string_view text);
    // FormatNumber's text under the fit rule, then a line end.
    void PrintNumber(float value);

    // ---- Building blocks (no fit rule, no error numbers). ----
    // Each byte at the cursor in the current attribute; a cursor at column 81
    // makes a line end first.
    void WriteBytes(std::string_view text);
    // Column 1 of the next row; on row 24 or 25 the cursor goes to (or stays
    // on) row 24 and rows 1 to 24 scroll up by one.
    void LineEnd();
    // Row 1..25, column 1..81; anything else throws std::out_of_range (a
    // caller's bug, not a run error).
    void MoveCursor(int row, int column);
    void SetCursorShown(bool shown);
    void SetCursorShape(CursorShape shape) { cursor_shape_ = shape; }

    // ---- What the renderer and the tests read. ----
    const Cell& cell(int row, int column) const;
    const ConsoleState& state() const { return state_; }
    int cursor_row() const { return state_.cursor_row; }
    int cursor_column() const { return state_.cursor_column; }
    bool cursor_shown() const { return state_.cursor_shown; }
    CursorShape cursor_shape() const { return cursor_shape_; }
    // How many times rows 1 to 24 scrolled up, and how many ClearScreens ran,
    // since construction: the renderer replays what happened since it last
    // looked instead of comparing the whole screen.
    std::uint64_t scroll_count() const { return scroll_count_; }
    std::uint64_t clear_count() const { return clear_count_; }
    // The row's characters as text (80 bytes), for tests and diagnostics.
    std::string RowText(int row) const;

private:
    void FitLineEnd(std::size_t length);
    void ScrollRegionUp();
    Cell& at(int row, int column) { return cells_[(row - 1) * kColumns + (column - 1)]; }

    std::array<Cell, kCells> cells_{};
    ConsoleState state_{};
    std::uint64_t scroll_count_ = 0;
    std::uint64_t clear_count_ = 0;
    CursorShape cursor_shape_ = CursorShape::Underline;
};

// The text PrintNumber prints: a sign position ("-" or a blank), the digits,
// and one blank. Whole values come out in plain decimal (250 -> " 250 ");
// others with up to 7 significant digits, no leading zero before the point,
// and no exponent (0.5 -> " .5 ", -1.25 -> "-1.25 ").
std::string FormatNumber(float value);

}  // namespace molvanex
