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
constexpr std::string_view kEraseToRowEnd = "\x1b[K";
constexpr std::string_view kRegionRows1To24 = "\x1b[1;24r";
constexpr std::string_view kRegionWholeScreen = "\x1b[r";
constexpr std::string_view kKeepTitle = "\x1b[22;2t";
// An empty title first: a terminal without a title stack keeps that one
// rather than the program's.
constexpr std::string_view kPutTitleBack = "\x1b]2;\a\x1b[23;2t";
constexpr std::string_view kUnderlineCursor = "\x1b[3 q";
constexpr std::string_view kBlockCursor = "\x1b[1 q";
constexpr std::string_view kOwnCursorShape = "\x1b[0 q";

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
    if (column == 1) return row == 1 ? std::string(kHome) : "\x1b[" + std::to_string(row) + "H";
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Bytes that show nothing: a blank, and the PC's two blank glyphs (NUL and
// the no-break space).
bool IsBlank(std::uint8_t ch) { return ch == ' ' || ch == 0 || ch == 0xFF; }

}  // namespace

Renderer::Renderer(ColourMode colours, TerminalFeatures features)
    : colours_(colours), features_(features) {}

void Renderer::SetRows(int rows) {
    const int drawn = rows < kRows ? kRegionRows : kRows;
    if (drawn == rows_) return;
    rows_ = drawn;
    Invalidate();
}

Renderer::ShadowCell Renderer::Erased(std::uint8_t attribute) const {
    // Without colours the terminal's own background is the one drawn anyway.
    if (features_.erase_in_colour || colours_ == ColourMode::None)
        return ShadowCell{' ', attribute, true};
    return ShadowCell{};
}

void Renderer::SetPen(std::uint8_t attribute, std::string& out) {
    if (pen_ == attribute) return;
    out += AttributeSgr(attribute, colours_);
    pen_ = attribute;
}

// The shortest bytes that take the cursor from where it is to `target`.
std::string Renderer::MoveBytes(Position target) const {
    std::string move = CursorTo(target.row, target.column);
    if (!cursor_) return move;
    std::string shorter;
    if (cursor_->row == target.row && target.column == 1) {
        shorter = "\r";
    } else if (cursor_->row == target.row && target.column > cursor_->column) {
        const int by = target.column - cursor_->column;
        shorter = by == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(by) + "C";
    } else if (target.row == cursor_->row + 1 && target.column == 1) {
        // The scrolling region is the whole screen here, and the target row
        // is on it: the LF moves down, it does not scroll.
        shorter = "\r\n";
    }
    return !shorter.empty() && shorter.size() < move.size() ? shorter : move;
}

void Renderer::MoveTo(Position target, std::string& out) {
    if (cursor_ != target) out += MoveBytes(target);
    cursor_ = target;
}

void Renderer::MoveAlongRow(const ScreenModel& model, Position target, std::string& out) {
    // A short hop to the right over cells the terminal already shows in the
    // current pen is cheaper sent again than as a cursor move: the blank
    // between two changed words costs one byte instead of a CSI nC.
    if (cursor_ && pen_ && cursor_->row == target.row && cursor_->column < target.column) {
        std::string hop;
        const std::string move = MoveBytes(target);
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

void Renderer::FullPaint(const ScreenModel& model, std::string& out) {
    // The erase gives every cell the pen's colour at once (where the terminal
    // erases in colour): the colour most blank cells have, so that only the
    // others are sent, and no other colour shows meanwhile.
    std::array<int, 256> blanks{};
    for (int row = 1; row <= rows_; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const Cell& cell = model.cell(row, column);
            if (cell.ch == ' ') ++blanks[cell.attr];
        }
    }
    const auto most = std::max_element(blanks.begin(), blanks.end());
    const auto attribute =
        *most > 0 ? static_cast<std::uint8_t>(most - blanks.begin()) : model.cell(1, 1).attr;
    pen_.reset();
    SetPen(attribute, out);
    out += kHome;
    out += kEraseScreen;
    cursor_ = Position{1, 1};
    shadow_.fill(Erased(attribute));
    painted_ = true;
    drawn_ = true;
    seen_clears_ = model.clear_count();
    seen_scrolls_ = model.scroll_count();
}

void Renderer::ReplayScrolls(const ScreenModel& model, std::string& out) {
    const std::uint64_t scrolls = model.scroll_count() - seen_scrolls_;
    seen_scrolls_ = model.scroll_count();
    if (scrolls == 0) return;
    // More than the region's rows scroll it out just the same.
    const int count = static_cast<int>(std::min<std::uint64_t>(scrolls, kRegionRows));
    // The rows come in, where the terminal erases in colour, in the pen's:
    // the attribute the model filled them with.
    const std::uint8_t fill = model.state().attribute;
    out += kRegionRows1To24;
    out += CursorTo(kRegionRows, 1);
    SetPen(fill, out);
    out.append(static_cast<std::size_t>(count), '\n');
    out += kRegionWholeScreen;
    cursor_.reset();  // both region changes home the cursor; do not rely on it
    for (int row = 1; row <= kRegionRows - count; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            shadow(row, column) = shadow(row + count, column);
        }
    }
    for (int row = kRegionRows - count + 1; row <= kRegionRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) shadow(row, column) = Erased(fill);
    }
}

int Renderer::CursorRow(const ScreenModel& model) const {
    return std::min(model.cursor_row(), rows_);
}

void Renderer::PlaceCursor(const ScreenModel& model, std::string& out) {
    MoveTo(Position{CursorRow(model), std::min(model.cursor_column(), kColumns)}, out);
}

void Renderer::PaintRow(const ScreenModel& model, int row, std::string& out) {
    // The row's blank tail: from `tail` on, blanks in one attribute. Where
    // the terminal erases in colour, one erase to the row's end draws it
    // when that is shorter than the cells of it that differ.
    int tail = kColumns + 1;
    const Cell& last = model.cell(row, kColumns);
    if (last.ch == ' ' && Erased(last.attr).known) {
        tail = kColumns;
        while (tail > 1 && model.cell(row, tail - 1) == last) --tail;
    }
    int differing = 0;
    for (int column = tail; column <= kColumns; ++column) {
        if (!Shows(row, column, model.cell(row, column))) ++differing;
    }
    const std::size_t erase_cost =
        kEraseToRowEnd.size() + 4 +
        (pen_ == last.attr ? 0 : AttributeSgr(last.attr, colours_).size());
    const bool erase_tail = static_cast<std::size_t>(differing) > erase_cost;
    const int paint_end = erase_tail ? tail - 1 : kColumns;

    for (int column = 1; column <= paint_end; ++column) {
        const Cell& want = model.cell(row, column);
        if (Shows(row, column, want)) continue;
        MoveAlongRow(model, Position{row, column}, out);
        SetPen(want.attr, out);
        out += Cp437ToUtf8(want.ch);
        shadow(row, column) = ShadowCell{want.ch, want.attr, true};
        // With autowrap off a character in column 80 leaves the cursor where
        // terminals differ; ask for the next position explicitly.
        if (column < kColumns) {
            cursor_ = Position{row, column + 1};
        } else {
            cursor_.reset();
        }
    }
    if (erase_tail) {
        MoveAlongRow(model, Position{row, tail}, out);
        SetPen(last.attr, out);
        out += kEraseToRowEnd;
        for (int column = tail; column <= kColumns; ++column)
            shadow(row, column) = Erased(last.attr);
    }
}

void Renderer::ShowTitle(const ScreenModel& model, std::string& out) {
    if (rows_ != kRegionRows || !features_.window_title) return;
    std::string title;
    std::size_t shown = 0;  // the title up to its last character
    for (int column = 1; column <= kColumns; ++column) {
        const std::uint8_t ch = model.cell(kRows, column).ch;
        title += IsBlank(ch) ? std::string_view(" ") : Cp437ToUtf8(ch);
        if (!IsBlank(ch)) shown = title.size();
    }
    title.resize(shown);
    if (!title_kept_) {
        out += kKeepTitle;
        title_kept_ = true;
    }
    if (title_ == title) return;
    out += "\x1b]2;" + title + "\a";
    title_ = std::move(title);
}

void Renderer::RestoreTitle(std::string& out) {
    if (!title_kept_) return;
    out += kPutTitleBack;
    title_kept_ = false;
    title_.reset();
}

void Renderer::RestoreShape(std::string& out) {
    if (!shape_changed_) return;
    out += kOwnCursorShape;
    shape_changed_ = false;
    shape_.reset();
}

std::string Renderer::Render(const ScreenModel& model) {
    std::string out;
    if (!taken_over_) {
        out += kAutowrapOff;
        if (cursor_visible_) out += kHideCursor;
        cursor_visible_ = false;
        taken_over_ = true;
    }
    // All 25 rows fit again: row 25 is on the screen, not in the title.
    if (rows_ == kRows) RestoreTitle(out);

    if (!painted_ || model.clear_count() != seen_clears_) {
        FullPaint(model, out);
    } else {
        ReplayScrolls(model, out);
    }
    for (int row = 1; row <= rows_; ++row) PaintRow(model, row, out);
    ShowTitle(model, out);

    // Position and shape first: a cursor being shown appears in its new
    // place and shape.
    PlaceCursor(model, out);
    if (features_.cursor_shape && model.cursor_shown() && shape_ != model.cursor_shape()) {
        out += model.cursor_shape() == CursorShape::Block ? kBlockCursor : kUnderlineCursor;
        shape_ = model.cursor_shape();
        shape_changed_ = true;
    }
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
    RestoreTitle(out);
    RestoreShape(out);
    // A screen never drawn on was taken over as it stood: the cursor is
    // still where the shell left it.
    bool scrolled = false;
    if (drawn_) {
        int last = 0;  // the last row that shows a character
        for (int row = 1; row <= rows_; ++row) {
            for (int column = 1; column <= kColumns && last != row; ++column) {
                if (!IsBlank(model.cell(row, column).ch)) last = row;
            }
        }
        cursor_.reset();
        if (last < rows_) {
            MoveTo(Position{last + 1, 1}, out);
        } else {
            MoveTo(Position{rows_, 1}, out);
            out += '\n';
            scrolled = true;
        }
    }
    out += kShowCursor;
    pen_.reset();
    cursor_visible_ = true;
    taken_over_ = false;
    // On the terminal's last row the LF scrolls the whole screen, on a
    // taller terminal it does not; the shadow cannot tell which.
    if (scrolled) Invalidate();
    return out;
}

std::string Renderer::FinishAfterOtherText() {
    std::string out;
    out += kResetAttributes;
    out += kAutowrapOn;
    RestoreTitle(out);
    RestoreShape(out);
    out += "\r\n";
    out += kShowCursor;
    Invalidate();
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
    // The terminal keeps its title and its cursor shape across a resize,
    // but another program may have set them meanwhile: both are sent again.
    shape_.reset();
    title_.reset();
}

}  // namespace molvanex
