// Draws the screen model on a terminal: model in, escape bytes out, no I/O.
//
// The renderer keeps a shadow of what the terminal shows and returns the bytes
// that bring the terminal to the model, so each console operation sends only
// what changed. It draws on the normal screen (never the alternate one) in the
// top-left 80 x 25 cells, with autowrap off so that a character in column 80
// -- row 25 included -- never scrolls the terminal on its own.
//
// The bytes it sends (ESC is 0x1b, CSI is ESC [):
//   CSI ?7l / CSI ?7h     autowrap off (taking over) / on (handing back)
//   CSI ?25l / CSI ?25h   hide / show the cursor (only when visibility changes)
//   CSI 0m                reset colours and attributes to the terminal's own
//   A PC attribute, always a complete SGR starting with 0, so nothing of an
//   earlier attribute survives; 5 for blink. By the renderer's ColourMode:
//     Ansi16     CSI 0;F;B[;5]m   foreground F (30-37 or 90-97), background
//                                 B (40-47)
//     TrueColor  CSI 0;38;2;r;g;b;48;2;r;g;b[;5]m   the VGA palette's exact
//                                 colours, foreground then background
//     None       CSI 0m or CSI 0;5m   no colour, blink only
//   CSI H, CSI r;cH       cursor home / to row r, column c
//   CSI 2J                erase the whole screen (before a full paint)
//   CSI 1;24r, CSI r      scrolling region rows 1-24 / whole screen again
//                         (each also homes the cursor)
//   LF                    at row 24 inside the region: scroll rows 1-24 up
//   CR LF                 handing back with the cursor off column 1: the
//                         shell's next output starts on a fresh line
//   UTF-8 text            each cell's character as its code page 437 glyph
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "services/console/screen_model.hpp"
#include "services/console/terminal_traits.hpp"

namespace molvanex {

class Renderer {
public:
    // `colours`: how PC attributes are drawn (see the byte list above).
    explicit Renderer(ColourMode colours = ColourMode::Ansi16);

    // The bytes that make the terminal show `model`; empty when the terminal
    // already shows it. The first call takes the terminal over (autowrap off,
    // cursor hidden) and paints all 2000 cells; so does the first call after
    // a ClearScreen of the model. Otherwise only the cells that differ are
    // sent; the model's scrolls are replayed with the terminal's scrolling
    // region first so that scrolled text need not be sent again. Every call
    // ends with the cursor at the model's cursor (column 81 shows in 80).
    std::string Render(const ScreenModel& model);

    // The hand-back bytes: colours reset, autowrap on, the cursor at the model
    // cursor and shown (which restores the shape it had: we never change it).
    // When that cursor is not in column 1, CR LF follows, so that the shell's
    // next output starts on a fresh line (on row 25 this scrolls the screen
    // up one row). A screen never drawn on keeps the cursor where the shell
    // left it, with no CR LF. Nothing is cleared. A later Render takes the
    // terminal over again.
    std::string Finish(const ScreenModel& model);

    // Forgets everything believed about the terminal -- what its cells show,
    // its pen, its cursor, whether it was taken over -- for when the terminal
    // may have changed behind our back: a resize, a redraw request (Ctrl-L),
    // a resume after suspend. The next Render takes the terminal over again
    // and paints all 2000 cells.
    void Invalidate();

private:
    struct ShadowCell {
        std::uint8_t ch = ' ';
        std::uint8_t attr = 0;
        bool known = false;  // false: the terminal's content there is unknown
    };
    struct Position {
        int row;
        int column;
        friend bool operator==(const Position&, const Position&) = default;
    };

    ShadowCell& shadow(int row, int column) {
        return shadow_[(row - 1) * ScreenModel::kColumns + (column - 1)];
    }
    void ReplayScrolls(const ScreenModel& model, std::string& out);
    void MoveTo(Position target, std::string& out);
    void MoveAlongRow(const ScreenModel& model, Position target, std::string& out);
    void PlaceCursor(const ScreenModel& model, std::string& out);
    // The cells of `row` that differ from what the terminal shows.
    void PaintRow(const ScreenModel& model, int row, std::string& out);

    ColourMode colours_;
    std::array<ShadowCell, ScreenModel::kCells> shadow_{};
    bool taken_over_ = false;  // autowrap off and cursor hidden have been sent
    bool painted_ = false;     // a full paint has been sent since the shadow was last lost
    bool drawn_ = false;       // something was ever drawn: Finish places the cursor
    std::uint64_t seen_scrolls_ = 0;
    std::uint64_t seen_clears_ = 0;
    std::optional<std::uint8_t> pen_;  // the attribute the terminal writes with
    std::optional<Position> cursor_;   // where the terminal's cursor is
    bool cursor_visible_ = true;       // as the terminal shows it
};

}  // namespace molvanex
