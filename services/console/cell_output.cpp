/*
 * Turns screen-model cells into console glyphs and keeps shadow_ equal to what the console shows.
 * Each row sends only the run of cells that changed. CellScreenOutput wraps this as a
 * ConsoleOutput that returns no bytes: it rings its bell through the console after drawing, and
 * marks itself unhealthy once a write is refused.
 */
#include "services/console/cell_output.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "services/text/cp437.hpp"

namespace molvanex {

// Every glyph of the code page is in the Basic Multilingual Plane: one
// UTF-16 unit each. NUL and 255 are blanks, as on every other output.
ConsoleGlyph GlyphOf(const Cell& cell) {
    const bool blank = cell.ch == 0 || cell.ch == 0xFF;
    return {blank ? u' ' : static_cast<char16_t>(Cp437ToUnicode(cell.ch)), cell.attr};
}

bool CellOutput::Render(const ScreenModel& model) {
    constexpr int kColumns = ScreenModel::kColumns;
    std::array<ConsoleGlyph, kColumns> row_glyphs{};
    for (int row = 1; row <= ScreenModel::kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column)
            row_glyphs[column - 1] = GlyphOf(model.cell(row, column));
        const auto shadow_row = std::span(shadow_).subspan((row - 1) * kColumns, kColumns);
        // The run of cells from the first that differs to the last: one
        // write a row.
        int first = 0;
        int last = kColumns - 1;
        // While the shadow is unknown, every row is written whole, columns 1 to 80.
        if (known_) {
            while (first < kColumns && row_glyphs[first] == shadow_row[first]) ++first;
            if (first == kColumns) continue;
            while (row_glyphs[last] == shadow_row[last]) --last;
        }
        const auto run = std::span(row_glyphs).subspan(first, last - first + 1);
        if (!console_.WriteCells(row, first + 1, run)) {
            // After a refused write the shadow no longer matches the console, so the next Render
            // repaints every row.
            known_ = false;
            return false;
        }
        std::copy(run.begin(), run.end(), shadow_row.begin() + first);
    }
    known_ = true;
    drawn_ = true;
    // A cursor in column 81, just after the last cell, is shown in column 80.
    const int column = std::min(model.cursor_column(), kColumns);
    return console_.PlaceCursor(model.cursor_row(), column, model.cursor_shown());
}

bool CellOutput::HandBack(const ScreenModel& model) {
    if (!drawn_) return true;
    if (!Render(model)) return false;
    const int column = std::min(model.cursor_column(), ScreenModel::kColumns);
    return console_.PlaceCursor(model.cursor_row(), column, true);
}

std::string CellScreenOutput::Changes(const ScreenModel& model) {
    if (!cells_.Render(model)) healthy_ = false;
    if (bell_) console_.Bell();
    bell_ = false;
    return std::string();
}

std::string CellScreenOutput::HandBack(const ScreenModel& model) {
    if (!cells_.drawn()) return std::string();
    if (!cells_.HandBack(model)) healthy_ = false;
    // A cursor left after text is taken to the start of the next line.
    return model.cursor_column() > 1 ? std::string("\r\n") : std::string();
}

}  // namespace molvanex
