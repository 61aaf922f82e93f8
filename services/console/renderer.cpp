#include "services/console/renderer.hpp"

#include <algorithm>

#include "services/text/cp437.hpp"

namespace molvanex {

namespace {

constexpr int kRows = ScreenModel::kRows;
constexpr int kColumns = ScreenModel::kColumns;
constexpr int kRegionRows = ScreenModel::kScrollBottom;

constexpr std::string_view kAutowrapOff = "\x1b[?7l";
constexpr std::string_view kAutowrapOn = "\x1b[?7h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetAttributes = "\x1b[0m";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEraseScreen = "\x1b[2J";
constexpr std::string_view kRegionRows1To24 = "\x1b[1;24r";
constexpr std::string_view kRegionWholeScreen = "\x1b[r";
constexpr std::string_view kFreshLine = "\r\n";

// ANSI numbers the colours black, red, green, yellow, blue, magenta, cyan,
// white; the PC black, blue, green, cyan, red, magenta, brown, white. PC
// brown is the terminal's dark yellow.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA palette, by PC colour number. Brown is not dark yellow (AA AA 00):
// the VGA halves its green.
struct Rgb {
    int red;
    int green;
    int blue;
};
constexpr Rgb kVgaPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

std::string DirectColour(int selector, const Rgb& colour) {  // selector: 38 or 48
    return std::to_string(selector) + ";2;" + std::to_string(colour.red) + ";" +
           std::to_string(colour.green) + ";" + std::to_string(colour.blue);
}

std::string AttributeSgr(std::uint8_t attribute, ColourMode colours) {
    const int foreground = attribute & 0x0f;
    const int background = (attribute >> 4) & 0x07;
    std::string sgr = "\x1b[0";
    switch (colours) {
        case ColourMode::None:
            break;
        case ColourMode::Ansi16: {
            const int fg_code =
                foreground < 8 ? 30 + kPcToAnsi[foreground] : 90 + kPcToAnsi[foreground - 8];
            sgr += ";" + std::to_string(fg_code) + ";" + std::to_string(40 + kPcToAnsi[background]);
            break;
        }
        case ColourMode::TrueColor:
            sgr += ";" + DirectColour(38, kVgaPalette[foreground]) + ";" +
                   DirectColour(48, kVgaPalette[background]);
            break;
    }
    if (attribute & 0x80) sgr += ";5";
    return sgr + "m";
}

std::string CursorTo(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

Renderer::Renderer(ColourMode colours) : colours_(colours) {}

void Renderer::MoveTo(Position target, std::string& out) {
    if (cursor_ != target) out += CursorTo(target.row, target.column);
    cursor_ = target;
}

void Renderer::MoveAlongRow(const ScreenModel& model, Position target, std::string& out) {
    // A short hop to the right over cells the terminal already shows in the
    // current pen is cheaper sent again than as a cursor move: the blank
    // between two changed words costs one byte instead of a CSI r;cH.
    if (cursor_ && pen_ && cursor_->row == target.row && cursor_->column < target.column) {
        std::string hop;
        const std::string move = CursorTo(target.row, target.column);
        bool cheaper = true;
        for (int column = cursor_->column; column < target.column && cheaper; ++column) {
            const ShadowCell& have = shadow(target.row, column);
            const Cell& want = model.cell(target.row, column);
            cheaper =
                have.known && have.ch == want.ch && have.attr == want.attr && have.attr == *pen_;
            if (cheaper) hop += Cp437ToUtf8(have.ch);
            cheaper = cheaper && hop.size() < move.size();
        }
        if (cheaper) {
            out += hop;
            cursor_ = target;
            return;
        }
    }
    MoveTo(target, out);
}

void Renderer::ReplayScrolls(const ScreenModel& model, std::string& out) {
    const std::uint64_t scrolls = model.scroll_count() - seen_scrolls_;
    seen_scrolls_ = model.scroll_count();
    if (scrolls == 0) return;
    if (scrolls >= static_cast<std::uint64_t>(kRegionRows)) {
        // Nothing of rows 1-24 survives: paint them afresh.
        for (int row = 1; row <= kRegionRows; ++row) {
            for (int column = 1; column <= kColumns; ++column) shadow(row, column).known = false;
        }
        return;
    }
    const int count = static_cast<int>(scrolls);
    out += kRegionRows1To24;
    out += CursorTo(kRegionRows, 1);
    out.append(static_cast<std::size_t>(count), '\n');
    out += kRegionWholeScreen;
    cursor_.reset();  // both region changes home the cursor; do not rely on it
    for (int row = 1; row <= kRegionRows - count; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            shadow(row, column) = shadow(row + count, column);
        }
    }
    // The terminal fills the scrolled-in rows in a colour of its choosing.
    for (int row = kRegionRows - count + 1; row <= kRegionRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) shadow(row, column).known = false;
    }
}

void Renderer::PlaceCursor(const ScreenModel& model, std::string& out) {
    MoveTo(Position{model.cursor_row(), std::min(model.cursor_column(), kColumns)}, out);
}

void Renderer::PaintRow(const ScreenModel& model, int row, std::string& out) {
    for (int column = 1; column <= kColumns; ++column) {
        const Cell& want = model.cell(row, column);
        ShadowCell& have = shadow(row, column);
        if (have.known && have.ch == want.ch && have.attr == want.attr) continue;
        MoveAlongRow(model, Position{row, column}, out);
        if (pen_ != want.attr) {
            out += AttributeSgr(want.attr, colours_);
            pen_ = want.attr;
        }
        out += Cp437ToUtf8(want.ch);
        have = ShadowCell{want.ch, want.attr, true};
        // With autowrap off a character in column 80 leaves the cursor where
        // terminals differ; ask for the next position explicitly.
        if (column < kColumns) {
            cursor_ = Position{row, column + 1};
        } else {
            cursor_.reset();
        }
    }
}

std::string Renderer::Render(const ScreenModel& model) {
    std::string out;
    if (!taken_over_) {
        out += kAutowrapOff;
        if (cursor_visible_) out += kHideCursor;
        cursor_visible_ = false;
        taken_over_ = true;
    }

    if (!painted_ || model.clear_count() != seen_clears_) {
        // A full paint: every cell is sent explicitly below, so the result
        // does not depend on how the terminal erases.
        out += kResetAttributes;
        out += kHome;
        out += kEraseScreen;
        pen_.reset();
        cursor_ = Position{1, 1};
        for (auto& cell : shadow_) cell.known = false;
        painted_ = true;
        drawn_ = true;
        seen_clears_ = model.clear_count();
        seen_scrolls_ = model.scroll_count();
    } else {
        ReplayScrolls(model, out);
    }

    for (int row = 1; row <= kRows; ++row) PaintRow(model, row, out);

    // Position first: a cursor being shown appears in its new place.
    PlaceCursor(model, out);
    if (model.cursor_shown() != cursor_visible_) {
        out += model.cursor_shown() ? kShowCursor : kHideCursor;
        cursor_visible_ = model.cursor_shown();
    }
    return out;
}

std::string Renderer::Finish(const ScreenModel& model) {
    std::string out;
    out += kResetAttributes;
    out += kAutowrapOn;
    // A screen never drawn on was taken over as it stood: the cursor is
    // still where the shell left it.
    if (drawn_) {
        cursor_.reset();
        PlaceCursor(model, out);
    }
    out += kShowCursor;
    pen_.reset();
    cursor_visible_ = true;
    taken_over_ = false;
    if (drawn_ && model.cursor_column() != 1) {
        out += kFreshLine;
        cursor_.reset();
        // On the terminal's last row the LF scrolls the whole screen, on a
        // taller terminal it does not; the shadow cannot tell which.
        if (model.cursor_row() == kRows) Invalidate();
    }
    return out;
}

void Renderer::Invalidate() {
    for (auto& cell : shadow_) cell.known = false;
    painted_ = false;
    taken_over_ = false;
    pen_.reset();
    cursor_.reset();
    // Unknown: taken as shown, so that taking over hides it for certain.
    cursor_visible_ = true;
}

}  // namespace molvanex
