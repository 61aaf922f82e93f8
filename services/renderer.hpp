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
//   CSI 0;F;B[;5]m        a PC attribute: foreground F (30-37 or 90-97),
//                         background B (40-47), 5 for blink; always complete,
//                         so nothing of an earlier attribute survives
//   CSI H, CSI r;cH       cursor home / to row r, column c
//   CSI 2J                erase the whole screen (before a full paint)
//   CSI 1;24r, CSI r      scrolling region rows 1-24 / whole screen again
//                         (each also homes the cursor)
//   LF                    at row 24 inside the region: scroll rows 1-24 up
//   UTF-8 text            each cell's character as its code page 437 glyph
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "services/screen_model.hpp"

namespace molvanex {

class Renderer {
public:
    Renderer();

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
    // Nothing is cleared. A later Render takes the terminal over again.
    std::string Finish(const ScreenModel& model);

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

    std::array<ShadowCell, ScreenModel::kCells> shadow_{};
    bool taken_over_ = false;  // autowrap off and cursor hidden have been sent
    bool painted_ = false;     // the first full paint has been sent
    std::uint64_t seen_scrolls_ = 0;
    std::uint64_t seen_clears_ = 0;
    std::optional<std::uint8_t> pen_;  // the attribute the terminal writes with
    std::optional<Position> cursor_;   // where the terminal's cursor is
    bool cursor_visible_ = true;       // as the terminal shows it
};

}  // namespace molvanex
