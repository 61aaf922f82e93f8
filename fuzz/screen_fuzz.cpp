// The screen model driven by arbitrary console operations, drawn by a
// Renderer in each colour mode on an emulated terminal (libvterm, through
// the tests' ScreenEmulator).
//
// The input is a sequence of operations: one byte picks the operation, the
// bytes after it give its arguments (Reader below), out-of-range ones
// included. Every few operations, and whenever the input asks, each renderer
// draws the model.
//
// Invariants:
//   - SetColour and LocateCursor raise error 5 (a TrappedError) exactly when
//     an argument is out of range (or SetColour gets none) and then change
//     nothing; otherwise they store what they were given. MoveCursor throws
//     std::out_of_range exactly outside rows 1..25, columns 1..81 and then
//     changes nothing. No operation throws anything else.
//   - After every operation the cursor lies within rows 1..25 and columns
//     1..81, the colours within 0..31 and 0..15, and the attribute is the
//     one the colours make.
//   - LineEnd goes to column 1 of the next row, or from row 24 or 25 to row
//     24 with one scroll of rows 1 to 24; row 25 never changes by it.
//     PrintLine and PrintNumber end in column 1.
//   - A Render right after a Render sends nothing.
//   - After a Render the emulated terminal shows the model: every cell's
//     character as its code page 437 glyph, its colours as the colour mode
//     draws them and its blink; the cursor at the model's cursor (column 81
//     shows in column 80), shown exactly when the model shows it. This holds
//     also after Finish (the terminal handed back) and after the terminal
//     was written to behind the renderer's back and the renderer told so
//     (Invalidate).
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "services/console/renderer.hpp"
#include "services/console/screen_model.hpp"
#include "services/console/terminal_traits.hpp"
#include "services/errors/errors.hpp"
#include "services/text/cp437.hpp"
#include "tests/harness/screen_emulator.hpp"

namespace {

using molvanex::Cell;
using molvanex::ColourMode;
using molvanex::Renderer;
using molvanex::ScreenModel;
using molvanex::TrappedError;
using molvanex::testing::CellInfo;
using molvanex::testing::ScreenEmulator;

constexpr int kRows = ScreenModel::kRows;
constexpr int kColumns = ScreenModel::kColumns;
// A forced draw and check at least this often, whatever the input asks.
constexpr int kCheckEvery = 32;

// The input's bytes as operation arguments; past the end every byte is 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Mostly small numbers around the valid ranges (-8 .. 231), sometimes an
    // extreme one.
    int Number() {
        static constexpr std::array<int, 16> kExtremes = {
            INT_MIN, INT_MIN + 1, -1000, -1,    0,       1,           25,      80,
            81,      82,          256,   65536, 1 << 30, INT_MAX - 1, INT_MAX, 32};
        const std::uint8_t b = Byte();
        return b < 0xF0 ? int{b} - 8 : kExtremes[b - 0xF0];
    }
    // Present when `bit` of `flags` is set.
    std::optional<int> Optional(std::uint8_t flags, int bit) {
        if ((flags & (1 << bit)) == 0) return std::nullopt;
        return Number();
    }
    std::string Text() {
        const std::size_t length = Byte() % 200;
        std::string text;
        while (text.size() < length && !empty()) text += static_cast<char>(Byte());
        return text;
    }
    float Float() {
        std::uint8_t bytes[4] = {Byte(), Byte(), Byte(), Byte()};
        float value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool Within(const std::optional<int>& value, int low, int high) {
    return !value || (*value >= low && *value <= high);
}

// The whole model: the state and all 2000 cells.
struct Snapshot {
    molvanex::ConsoleState state;
    std::array<Cell, ScreenModel::kCells> cells;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(const ScreenModel& model) {
    Snapshot snapshot{model.state(), {}};
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            snapshot.cells[(row - 1) * kColumns + (column - 1)] = model.cell(row, column);
        }
    }
    return snapshot;
}

void CheckState(const ScreenModel& model) {
    const molvanex::ConsoleState& s = model.state();
    FUZZ_CHECK(s.cursor_row >= 1 && s.cursor_row <= kRows && s.cursor_column >= 1 &&
                   s.cursor_column <= ScreenModel::kWrapColumn,
               "cursor at %d,%d", s.cursor_row, s.cursor_column);
    FUZZ_CHECK(s.foreground >= 0 && s.foreground <= 31 && s.background >= 0 && s.background <= 15 &&
                   s.border >= 0 && s.border <= 15,
               "colours %d on %d, border %d", s.foreground, s.background, s.border);
    const int attribute =
        s.foreground % 16 + 16 * (s.background % 8) + (s.foreground >= 16 ? 128 : 0);
    FUZZ_CHECK(s.attribute == attribute, "attribute %d for %d on %d", s.attribute, s.foreground,
               s.background);
}

// The terminal's palette index of PC colours 0..7 (ANSI order).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
using Rgb = std::array<std::uint8_t, 3>;
// The VGA palette, by PC colour number.
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

bool ColoursShow(const CellInfo& got, std::uint8_t attr, ColourMode colours) {
    const int fg = attr & 0x0f;
    const int bg = (attr >> 4) & 0x07;
    switch (colours) {
        case ColourMode::None:
            return got.fg == molvanex::testing::kDefaultColour &&
                   got.bg == molvanex::testing::kDefaultColour;
        case ColourMode::Ansi16:
            return got.fg == (fg < 8 ? kAnsiOfPc[fg] : 8 + kAnsiOfPc[fg - 8]) &&
                   got.bg == kAnsiOfPc[bg];
        case ColourMode::TrueColor:
            return got.fg_rgb == kVga[fg] && got.bg_rgb == kVga[bg];
    }
    return false;
}

// One renderer and the terminal it draws on.
struct Terminal {
    explicit Terminal(ColourMode mode) : colours(mode), renderer(mode), screen(kRows, kColumns) {}

    void Draw(const ScreenModel& model) {
        screen.Feed(renderer.Render(model));
        const std::string again = renderer.Render(model);
        FUZZ_CHECK(again.empty(), "mode %d: a second Render sent %zu bytes",
                   static_cast<int>(colours), again.size());
        for (int row = 1; row <= kRows; ++row) {
            for (int column = 1; column <= kColumns; ++column) {
                const Cell& want = model.cell(row, column);
                const CellInfo got = screen.Cell(row, column);
                const std::string_view glyph = molvanex::Cp437ToUtf8(want.ch);
                FUZZ_CHECK(got.text == glyph, "mode %d: cell %d,%d shows '%s', not byte %u ('%s')",
                           static_cast<int>(colours), row, column, got.text.c_str(), want.ch,
                           std::string(glyph).c_str());
                FUZZ_CHECK(ColoursShow(got, want.attr, colours) &&
                               got.blink == ((want.attr & 0x80) != 0) && !got.bold && !got.reverse,
                           "mode %d: cell %d,%d does not show attribute %u (fg %d bg %d blink %d)",
                           static_cast<int>(colours), row, column, want.attr, got.fg, got.bg,
                           got.blink);
            }
        }
        const auto [row, column] = screen.Cursor();
        FUZZ_CHECK(row == model.cursor_row() && column == std::min(model.cursor_column(), kColumns),
                   "mode %d: terminal cursor at %d,%d, model's at %d,%d", static_cast<int>(colours),
                   row, column, model.cursor_row(), model.cursor_column());
        FUZZ_CHECK(screen.cursor_visible() == model.cursor_shown(),
                   "mode %d: cursor shown %d, model says %d", static_cast<int>(colours),
                   screen.cursor_visible(), model.cursor_shown());
    }

    ColourMode colours;
    Renderer renderer;
    ScreenEmulator screen;
};

// Runs `operation`, which must raise error 5 exactly when `valid` is false
// and then leave the model as it was.
template <class Operation>
void Checked(ScreenModel& model, bool valid, const char* name, Operation operation) {
    const Snapshot before = Take(model);
    try {
        operation();
    } catch (const TrappedError& error) {
        FUZZ_CHECK(!valid, "%s raised %u for valid arguments", name, error.number());
        FUZZ_CHECK(error.number() == molvanex::err::kIllegalFunctionCall, "%s raised %u", name,
                   error.number());
        FUZZ_CHECK(Take(model) == before, "a refused %s changed the model", name);
        return;
    }
    FUZZ_CHECK(valid, "%s took out-of-range arguments", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    ScreenModel model;
    std::array<Terminal, 3> terminals{Terminal(ColourMode::None), Terminal(ColourMode::Ansi16),
                                      Terminal(ColourMode::TrueColor)};
    auto draw_all = [&] {
        for (Terminal& terminal : terminals) terminal.Draw(model);
    };

    int since_check = 0;
    while (!in.empty()) {
        switch (in.Byte() % 13) {
            case 0:
                model.ClearScreen();
                break;
            case 1: {
                const std::uint8_t flags = in.Byte();
                const auto fg = in.Optional(flags, 0);
                const auto bg = in.Optional(flags, 1);
                const auto border = in.Optional(flags, 2);
                const bool valid = (fg || bg || border) && Within(fg, 0, 31) && Within(bg, 0, 15) &&
                                   Within(border, 0, 15);
                Checked(model, valid, "SetColour", [&] { model.SetColour(fg, bg, border); });
                if (valid) {
                    FUZZ_CHECK((!fg || model.state().foreground == *fg) &&
                                   (!bg || model.state().background == *bg) &&
                                   (!border || model.state().border == *border),
                               "SetColour did not store its arguments");
                }
                break;
            }
            case 2: {
                const std::uint8_t flags = in.Byte();
                const auto row = in.Optional(flags, 0);
                const auto column = in.Optional(flags, 1);
                const auto shown = in.Optional(flags, 2);
                const bool valid =
                    Within(row, 1, kRows) && Within(column, 1, kColumns) && Within(shown, 0, 1);
                Checked(model, valid, "LocateCursor",
                        [&] { model.LocateCursor(row, column, shown); });
                if (valid) {
                    FUZZ_CHECK((!row || model.cursor_row() == *row) &&
                                   (!column || model.cursor_column() == *column) &&
                                   (!shown || model.cursor_shown() == (*shown == 1)),
                               "LocateCursor did not store its arguments");
                }
                break;
            }
            case 3:
                model.PrintText(in.Text());
                break;
            case 4:
                model.PrintLine(in.Text());
                FUZZ_CHECK(model.cursor_column() == 1, "PrintLine left the cursor in column %d",
                           model.cursor_column());
                break;
            case 5:
                model.PrintNumber(in.Float());
                FUZZ_CHECK(model.cursor_column() == 1, "PrintNumber left the cursor in column %d",
                           model.cursor_column());
                break;
            case 6:
                model.WriteBytes(in.Text());
                break;
            case 7: {
                // Column 1 of the next row; from row 24 or 25 the cursor goes
                // to row 24 and rows 1 to 24 scroll, row 25 staying as it is.
                const int row = model.cursor_row();
                const std::uint64_t scrolls = model.scroll_count();
                std::array<Cell, kColumns> bottom;
                for (int column = 1; column <= kColumns; ++column) {
                    bottom[column - 1] = model.cell(kRows, column);
                }
                model.LineEnd();
                const bool scrolled = row >= ScreenModel::kScrollBottom;
                FUZZ_CHECK(
                    model.cursor_column() == 1 &&
                        model.cursor_row() == (scrolled ? ScreenModel::kScrollBottom : row + 1),
                    "LineEnd from row %d went to %d,%d", row, model.cursor_row(),
                    model.cursor_column());
                FUZZ_CHECK(model.scroll_count() == scrolls + (scrolled ? 1 : 0),
                           "LineEnd from row %d scrolled %llu times", row,
                           static_cast<unsigned long long>(model.scroll_count() - scrolls));
                for (int column = 1; column <= kColumns; ++column) {
                    FUZZ_CHECK(model.cell(kRows, column) == bottom[column - 1],
                               "LineEnd changed row 25 at column %d", column);
                }
                break;
            }
            case 8: {
                const int row = in.Number();
                const int column = in.Number();
                const bool valid =
                    row >= 1 && row <= kRows && column >= 1 && column <= ScreenModel::kWrapColumn;
                const Snapshot before = Take(model);
                try {
                    model.MoveCursor(row, column);
                    FUZZ_CHECK(
                        valid && model.cursor_row() == row && model.cursor_column() == column,
                        "MoveCursor(%d, %d) put the cursor at %d,%d", row, column,
                        model.cursor_row(), model.cursor_column());
                } catch (const std::out_of_range&) {
                    FUZZ_CHECK(!valid, "MoveCursor(%d, %d) refused", row, column);
                    FUZZ_CHECK(Take(model) == before, "a refused MoveCursor changed the model");
                }
                break;
            }
            case 9:
                model.SetCursorShown((in.Byte() & 1) != 0);
                break;
            case 10:
                draw_all();
                since_check = 0;
                break;
            case 11: {
                // The terminal handed back, as at the program's end or a suspend.
                Terminal& terminal = terminals[in.Byte() % 3];
                terminal.screen.Feed(terminal.renderer.Finish(model));
                break;
            }
            case 12: {
                // Something else writes to the terminal (a shell while
                // suspended, a resize), and the renderer is told.
                Terminal& terminal = terminals[in.Byte() % 3];
                std::string noise = in.Text();
                for (char& c : noise) {
                    const auto b = static_cast<std::uint8_t>(c);
                    c = b % 16 == 0 ? '\n' : b % 16 == 1 ? '\r' : static_cast<char>(' ' + b % 95);
                }
                terminal.screen.Feed(noise);
                terminal.renderer.Invalidate();
                break;
            }
        }
        CheckState(model);
        if (++since_check >= kCheckEvery) {
            draw_all();
            since_check = 0;
        }
    }
    draw_all();
    return 0;
}
