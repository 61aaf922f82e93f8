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
#include <string>

#include "platform/cell_console.hpp"
#include "services/console/console_output.hpp"
#include "services/console/screen_model.hpp"

namespace molvanex {

// The glyph a model cell shows.
ConsoleGlyph GlyphOf(const Cell& cell);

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

// The console's output where the screen is a console of cells (Windows):
// what changed is drawn on the cells at once, and no bytes are left to send
// -- except at the hand-back, where a cursor left after text on its row is
// taken to the start of the next one, as the terminal's screen does, so that
// what the shell writes next begins a line of its own.
class CellScreenOutput final : public ConsoleOutput {
public:
    explicit CellScreenOutput(CellConsole& console) : console_(console), cells_(console) {}

    void Bell() override { bell_ = true; }
    std::string Changes(const ScreenModel& model) override;
    std::string HandBack(const ScreenModel& model) override;

    // False once the console refused a write: it is gone.
    bool healthy() const { return healthy_; }
    // The console may have changed behind our back (a resize).
    void Invalidate() { cells_.Invalidate(); }

private:
    CellConsole& console_;
    CellOutput cells_;
    bool bell_ = false;
    bool healthy_ = true;
};

}  // namespace molvanex
