// Draws the screen model on a terminal: model in, escape bytes out, no I/O.
//
// The renderer keeps a shadow of what the terminal shows and returns the bytes
// that bring the terminal to the model: a pure difference of the two frames,
// so each console operation sends only what the terminal does not already
// show. A full paint (the first, after a ClearScreen of the model, after a
// resize or Ctrl-L) erases the screen in the colour most of its blank cells
// have and then sends only the cells that differ from that: the non-blank
// runs and the attribute changes between them. It draws on the normal screen
// (never the alternate one) in the top-left cells, with autowrap off so that
// a character in column 80 -- row 25 included -- never scrolls the terminal
// on its own.
//
// On a window of 24 rows it draws rows 1 to 24 only; row 25, the title row,
// goes to the window's title where the terminal has one, and is left out
// where it has none.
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
//   CSI r;cH, CSI rH      cursor to row r, column c (column 1)
//   CSI nC, CR, CR LF     cursor forward n on its row, to column 1, to column
//                         1 of the next row: shorter moves where they reach
//   CSI 2J                erase the whole screen, in the current attribute
//   CSI K                 erase to the end of the row, in the current
//                         attribute (where the terminal erases in colour)
//   CSI 1;24r, CSI r      scrolling region rows 1-24 / whole screen again
//                         (each also homes the cursor)
//   LF                    at row 24 inside the region: scroll rows 1-24 up
//   OSC 2;text BEL        the window's title (24 rows, where it has one)
//   CSI 22;2t / CSI 23;2t keep the window's title / put it back
//   CSI n SP q            cursor shape: 3 blinking underline, 1 blinking
//                         block, 0 the terminal's own (handing back)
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
    // `colours`: how PC attributes are drawn (see the byte list above);
    // `features`: the window title, the cursor shape, erasing in colour.
    explicit Renderer(ColourMode colours = ColourMode::Ansi16, TerminalFeatures features = {});

    // The window's rows: 24 draws rows 1-24 and puts row 25 in the title;
    // 25 or more (given as 25) draws all 25 rows. A change paints all again.
    void SetRows(int rows);

    // The bytes that make the terminal show `model`; empty when the terminal
    // already shows it. The first call takes the terminal over (autowrap off,
    // cursor hidden) and makes a full paint; so does the first call after a
    // ClearScreen of the model. Otherwise only the cells that differ are
    // sent; the model's scrolls are replayed with the terminal's scrolling
    // region first so that scrolled text need not be sent again. Every call
    // ends with the cursor at the model's cursor (column 81 shows in 80), in
    // the model's shape while it is shown.
    std::string Render(const ScreenModel& model);

    // The hand-back bytes: colours reset, autowrap on, the window's title and
    // the cursor's shape as they were, and the cursor shown in column 1 of the
    // row below the last row that holds a character: the shell's next output
    // starts on a fresh line below everything on the screen (when that last
    // row is the window's last, an LF scrolls the screen up one row). A
    // screen never drawn on keeps the cursor where the shell left it. Nothing
    // is cleared. A later Render takes the terminal over again.
    std::string Finish(const ScreenModel& model);
    // The same hand-back when something else stands on the screen (the
    // message for a window too small) with the cursor after it: no cursor
    // move, a CR LF to the fresh line below it.
    std::string FinishAfterOtherText();

    // Forgets everything believed about the terminal -- what its cells show,
    // its pen, its cursor, its cursor shape, whether it was taken over -- for
    // when the terminal may have changed behind our back: a resize, a redraw
    // request (Ctrl-L), a resume after suspend. The next Render takes the
    // terminal over again and makes a full paint.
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
    bool Shows(int row, int column, const Cell& want) {
        const ShadowCell& have = shadow(row, column);
        return have.known && have.ch == want.ch && have.attr == want.attr;
    }
    // What the terminal holds where it erased or scrolled in with the pen
    // `attribute`: blanks in it, or, where it erases in its own colour, not
    // known.
    ShadowCell Erased(std::uint8_t attribute) const;
    void SetPen(std::uint8_t attribute, std::string& out);
    void FullPaint(const ScreenModel& model, std::string& out);
    void ReplayScrolls(const ScreenModel& model, std::string& out);
    std::string MoveBytes(Position target) const;
    void MoveTo(Position target, std::string& out);
    void MoveAlongRow(const ScreenModel& model, Position target, std::string& out);
    void PlaceCursor(const ScreenModel& model, std::string& out);
    // The cells of `row` that differ from what the terminal shows.
    void PaintRow(const ScreenModel& model, int row, std::string& out);
    // Row 25 as the window's title, on a window of 24 rows.
    void ShowTitle(const ScreenModel& model, std::string& out);
    // The title and the cursor shape as the terminal had them.
    void RestoreTitle(std::string& out);
    void RestoreShape(std::string& out);
    int CursorRow(const ScreenModel& model) const;

    ColourMode colours_;
    TerminalFeatures features_;
    int rows_ = ScreenModel::kRows;  // rows drawn: 24 or 25
    std::array<ShadowCell, ScreenModel::kCells> shadow_{};
    bool taken_over_ = false;  // autowrap off and cursor hidden have been sent
    bool painted_ = false;     // a full paint has been sent since the shadow was last lost
    bool drawn_ = false;       // something was ever drawn: Finish places the cursor
    std::uint64_t seen_scrolls_ = 0;
    std::uint64_t seen_clears_ = 0;
    std::optional<std::uint8_t> pen_;  // the attribute the terminal writes with
    std::optional<Position> cursor_;   // where the terminal's cursor is
    bool cursor_visible_ = true;       // as the terminal shows it
    // The shape last sent; nullopt: the terminal's own, or not known.
    std::optional<CursorShape> shape_;
    bool shape_changed_ = false;        // a shape was sent since taking over
    bool title_kept_ = false;           // the window's own title is pushed
    std::optional<std::string> title_;  // the title last sent
};

}  // namespace molvanex
