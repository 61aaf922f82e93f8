// Draws the screen model on a console of character cells (platform/
// cell_console.hpp): the Windows console's way, where the Renderer's is a
// terminal's stream of escape bytes. Pure apart from the CellConsole it is
// given: it keeps a shadow of what the console shows and sends, row by row,
// only the run of cells that differ, then places the cursor.
//
// Characters go out as the Unicode characters of their code page 437 glyphs
// (1 is U+263A, 176 is U+2591; 0 and 255 are blanks), attributes as the PC
// bytes they are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/cell_console.hpp"
#include "services/console/screen_model.hpp"

namespace molvanex {

// The glyph a model cell shows.
ConsoleGlyph GlyphOf(const Cell& cell);
// The Unicode character of the code page 437 glyph of `byte`.
char16_t Cp437ToUnicode(std::uint8_t byte);

class CellOutput {
public:
    explicit CellOutput(CellConsole& console) : console_(console) {}

    // Brings the console to `model`: every row on the first call and after
    // Invalidate, otherwise the cells that differ; then the cursor to the
    // model's cursor (column 81 shows in column 80), shown or hidden as the
    // model says. False when the console refused a write.
    [[nodiscard]] bool Render(const ScreenModel& model);

    // The console may have changed behind our back (a resize): the next
    // Render writes every cell.
    void Invalidate() { known_ = false; }

    // The end of the program: the console shows `model`, and the cursor is
    // shown where the last output left it. Nothing is cleared. A console
    // never drawn on is left as it is.
    [[nodiscard]] bool HandBack(const ScreenModel& model);

    bool drawn() const { return drawn_; }

private:
    CellConsole& console_;
    std::array<ConsoleGlyph, ScreenModel::kCells> shadow_{};
    bool known_ = false;  // shadow_ is what the console shows
    bool drawn_ = false;
};

}  // namespace molvanex
