// The renderer judged by a real terminal emulator (libvterm): after every
// render the emulated screen must equal the model cell by cell -- glyph,
// foreground, background, blink -- with the cursor where the model has it.
#include "services/console/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "services/console/screen_model.hpp"
#include "services/console/terminal_traits.hpp"
#include "services/text/cp437.hpp"
#include "tests/harness/screen_emulator.hpp"

namespace molvanex {
namespace {

constexpr int kRows = ScreenModel::kRows;
constexpr int kColumns = ScreenModel::kColumns;

// The terminal's palette index of PC colours 0..7 (ANSI order).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

using Rgb = std::array<std::uint8_t, 3>;
// The VGA palette, by PC colour number, as a PC shows it.
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

const char* Name(ColourMode colours) {
    switch (colours) {
        case ColourMode::None:
            return "None";
        case ColourMode::Ansi16:
            return "Ansi16";
        case ColourMode::TrueColor:
            return "TrueColor";
    }
    return "?";
}

std::string Show(const std::optional<Rgb>& rgb) {
    if (!rgb) return "-";
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", (*rgb)[0], (*rgb)[1], (*rgb)[2]);
    return text;
}

// Whether the emulated cell shows the model cell's glyph and attribute as the
// renderer's colour mode draws it.
bool CellShows(const testing::CellInfo& got, const Cell& want, ColourMode colours) {
    const int fg = want.attr & 0x0f;
    const int bg = (want.attr >> 4) & 0x07;
    bool colours_match = false;
    switch (colours) {
        case ColourMode::None:
            colours_match = got.fg == testing::kDefaultColour &&
                            got.bg == testing::kDefaultColour && !got.fg_rgb && !got.bg_rgb;
            break;
        case ColourMode::Ansi16:
            colours_match = got.fg == (fg < 8 ? kAnsiOfPc[fg] : 8 + kAnsiOfPc[fg - 8]) &&
                            got.bg == kAnsiOfPc[bg];
            break;
        case ColourMode::TrueColor:
            colours_match = got.fg == testing::kDirectColour && got.bg == testing::kDirectColour &&
                            got.fg_rgb == kVga[fg] && got.bg_rgb == kVga[bg];
            break;
    }
    return colours_match && got.text == Cp437ToUtf8(want.ch) &&
           got.blink == ((want.attr & 0x80) != 0) && !got.bold && !got.reverse;
}

// Every cell of the emulated screen against the model.
void ExpectCellsShowModel(const testing::ScreenEmulator& emulator, const ScreenModel& model,
                          ColourMode colours = ColourMode::Ansi16) {
    int mismatches = 0;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const Cell want = model.cell(row, column);
            const testing::CellInfo got = emulator.Cell(row, column);
            if (!CellShows(got, want, colours) && ++mismatches <= 5) {
                ADD_FAILURE() << Name(colours) << " cell " << row << "," << column << ": want byte "
                              << int(want.ch) << " attr " << int(want.attr) << ", got \""
                              << got.text << "\" fg " << got.fg << " " << Show(got.fg_rgb) << " bg "
                              << got.bg << " " << Show(got.bg_rgb) << " blink " << got.blink;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every cell of the emulated screen against the model, and the cursor.
void ExpectScreenShowsModel(const testing::ScreenEmulator& emulator, const ScreenModel& model,
                            ColourMode colours = ColourMode::Ansi16) {
    ExpectCellsShowModel(emulator, model, colours);
    const auto [row, column] = emulator.Cursor();
    EXPECT_EQ(row, model.cursor_row());
    EXPECT_EQ(column, std::min(model.cursor_column(), kColumns));
    EXPECT_EQ(emulator.cursor_visible(), model.cursor_shown());
}

// The model, its renderer, and the terminal they draw on.
class RendererTest : public ::testing::Test {
protected:
    // Renders, shows the bytes to the emulator, and checks the result.
    std::string RenderAndCheck() {
        std::string bytes = renderer.Render(model);
        emulator.Feed(bytes);
        ExpectScreenShowsModel(emulator, model);
        return bytes;
    }

    ScreenModel model;
    Renderer renderer;
    // An 80 x 25 terminal emulated in-process.
    testing::ScreenEmulator emulator{kRows, kColumns};
};

TEST_F(RendererTest, FirstRenderTakesOverAndPaintsOverWhateverWasThere) {
    // The shell left text, colours, reverse video and a scrolling region.
    emulator.Feed("\x1b[1;31;44;7mjunk everywhere\r\n\x1b[5;10rmore junk\x1b[42m\x1b[2J");
    const std::string bytes = RenderAndCheck();
    EXPECT_EQ(bytes.rfind("\x1b[?7l", 0), 0u) << "autowrap off first";
    EXPECT_NE(bytes.find("\x1b[?25l"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1b[?47h"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1b[?1047h"), std::string::npos);
}

TEST_F(RendererTest, OperationsScrollsAndClearsKeepTheTerminalEqualToTheModel) {
    model.ClearScreen();
    RenderAndCheck();

    model.SetColour(6, 0, 0);
    model.LocateCursor(3, 1, 0);
    model.PrintLine("Body text in brown on black.");
    model.SetColour(20, 0, 0);
    model.PrintText("WARNING!  ");
    model.SetColour(4, 0, 0);
    model.PrintLine(std::string(67, 'r'));
    RenderAndCheck();

    // Row 25, up to its last column: the terminal must not scroll.
    model.SetColour(15, 1, 0);
    model.LocateCursor(25, 1, 0);
    model.PrintText(std::string(80, '='));
    RenderAndCheck();

    // Every byte's glyph, in every colour pair.
    model.LocateCursor(10, 1, 0);
    for (int byte = 0; byte < 256; ++byte) {
        model.SetColour(byte % 32, (byte / 32) % 8 + 8 * (byte % 2), 0);
        model.WriteBytes(std::string(1, static_cast<char>(byte)));
    }
    RenderAndCheck();

    // A few scrolls, with text between them.
    model.SetColour(2, 0, 0);
    model.LocateCursor(22, 1, 1);
    for (int i = 0; i < 5; ++i) model.PrintLine("line " + std::to_string(i));
    RenderAndCheck();

    // More scrolls than the region has rows.
    model.SetColour(11, 4, 0);
    for (int i = 0; i < 30; ++i) model.PrintLine("many " + std::to_string(i));
    RenderAndCheck();

    // Exactly 24 and 23 scrolls.
    for (int i = 0; i < 24; ++i) model.PrintLine("x" + std::to_string(i));
    RenderAndCheck();
    for (int i = 0; i < 23; ++i) model.PrintLine("y" + std::to_string(i));
    RenderAndCheck();

    // Text wrapping out of row 25 into the region.
    model.LocateCursor(25, 75, 0);
    model.WriteBytes("0123456789");
    RenderAndCheck();

    // A clear in another background, then text again.
    model.SetColour(14, 5, 0);
    model.ClearScreen();
    RenderAndCheck();
    model.PrintText("after the clear");
    model.LocateCursor(1, 80, 1);
    RenderAndCheck();
}

TEST_F(RendererTest, CursorInColumn81ShowsInColumn80) {
    model.ClearScreen();
    model.LocateCursor(7, 1, 1);
    model.PrintText(std::string(80, 'w'));
    ASSERT_EQ(model.cursor_column(), 81);
    RenderAndCheck();
}

TEST_F(RendererTest, UnchangedModelSendsNothingAndOneCellFewBytes) {
    model.ClearScreen();
    model.LocateCursor(12, 40, 0);
    model.PrintText("hello");
    RenderAndCheck();

    EXPECT_EQ(RenderAndCheck(), "");

    model.SetColour(20, 7, 0);
    model.LocateCursor(20, 70, 0);
    model.PrintText("!");
    const std::string bytes = RenderAndCheck();
    EXPECT_LT(bytes.size(), 40u) << bytes;
    EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos);
}

TEST_F(RendererTest, WordsOnOneRowGoInOneRunWithoutCursorMoves) {
    model.SetColour(6, 0, 0);
    model.ClearScreen();
    RenderAndCheck();
    const std::string text = "Per minute costs for 1200 or 2400 baud service => ";
    model.LocateCursor(16, 1, 0);
    model.PrintText(text);
    const std::string bytes = RenderAndCheck();
    // One cursor move to the row's start, one SGR, then the words and the
    // blanks between them as they stand.
    EXPECT_NE(bytes.find("Per minute costs for 1200 or 2400 baud service =>"), std::string::npos)
        << bytes;
    EXPECT_LT(bytes.size(), text.size() + 30) << bytes;
}

TEST_F(RendererTest, ScrollIsReplayedNotRepainted) {
    model.ClearScreen();
    for (int row = 1; row <= kRows; ++row) {
        model.LocateCursor(row, 1, 0);
        model.PrintText(std::string(80, static_cast<char>('A' + row - 1)));
    }
    RenderAndCheck();

    model.LocateCursor(24, 1, 0);
    model.LineEnd();
    model.LineEnd();
    const std::string bytes = RenderAndCheck();
    // Two blank rows come in; the 22 moved rows are not sent again.
    EXPECT_NE(bytes.find("\x1b[1;24r"), std::string::npos);
    EXPECT_LT(bytes.size(), 300u);
}

TEST_F(RendererTest, CursorVisibilityIsSentOnlyWhenItChanges) {
    model.ClearScreen();
    RenderAndCheck();
    model.LocateCursor(std::nullopt, std::nullopt, 1);
    EXPECT_NE(RenderAndCheck().find("\x1b[?25h"), std::string::npos);
    model.LocateCursor(5, 5, 1);
    const std::string moved = RenderAndCheck();
    EXPECT_EQ(moved.find("\x1b[?25"), std::string::npos);
    model.LocateCursor(std::nullopt, std::nullopt, 0);
    EXPECT_NE(RenderAndCheck().find("\x1b[?25l"), std::string::npos);
}

TEST_F(RendererTest, FinishLeavesTheScreenAndHandsBackBelowItsLastText) {
    model.ClearScreen();
    model.SetColour(4, 0, 0);
    model.LocateCursor(9, 1, 0);
    model.PrintText("last words");
    model.LocateCursor(3, 5, 0);  // the output ends above them
    RenderAndCheck();

    const std::string bytes = renderer.Finish(model);
    emulator.Feed(bytes);
    EXPECT_NE(bytes.find("\x1b[0m"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[?7h"), std::string::npos);
    EXPECT_EQ(bytes.find('J'), std::string::npos);
    EXPECT_EQ(bytes.find('K'), std::string::npos);
    // The cursor goes to the row below the last text, column 1: the shell's
    // next output starts there, not inside the screen.
    EXPECT_EQ(emulator.Cursor(), (std::pair<int, int>{10, 1}));
    EXPECT_TRUE(emulator.cursor_visible());
    // The screen keeps its content.
    ExpectCellsShowModel(emulator, model);

    // Drawing again takes the terminal over again.
    model.PrintText("!");
    const std::string again = RenderAndCheck();
    EXPECT_NE(again.find("\x1b[?7l"), std::string::npos);
}

TEST_F(RendererTest, FinishPutsTheCursorInColumnOneBelowTheLastRowWithAnyCharacter) {
    struct Case {
        std::vector<int> text_rows;    // rows holding a character
        int cursor_row;                // where the model's cursor is
        int cursor_column;             // 81: after a full row of text
        int window_rows;               // the terminal's rows
        int want_row;                  // where the cursor is handed back
        std::string_view left_on_top;  // row 1 afterwards
    };
    const Case cases[] = {
        {{1, 12}, 12, 51, 25, 13, "row 1"},
        {{3, 12}, 20, 1, 25, 13, ""},
        {{1, 3}, 5, 81, 25, 4, "row 1"},
        {{}, 7, 9, 25, 1, ""},
        {{1}, 1, 80, 25, 2, "row 1"},
        // The title row is the last: the screen moves up one row for the
        // fresh line, on a window of 25 rows; a taller one has room below.
        {{1, 3, 25}, 25, 62, 25, 25, ""},
        {{1, 3, 25}, 12, 1, 30, 26, "row 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("window of " + std::to_string(c.window_rows) + " rows, want row " +
                     std::to_string(c.want_row));
        ScreenModel here;
        Renderer drawer;
        testing::ScreenEmulator terminal{c.window_rows, kColumns};
        here.ClearScreen();
        for (const int row : c.text_rows) {
            here.LocateCursor(row, 1, 0);
            here.PrintText("row " + std::to_string(row));
        }
        here.MoveCursor(c.cursor_row, c.cursor_column);
        here.SetCursorShown(true);
        terminal.Feed(drawer.Render(here));

        const std::string bytes = drawer.Finish(here);
        terminal.Feed(bytes);
        EXPECT_EQ(terminal.Cursor(), (std::pair<int, int>{c.want_row, 1}))
            << ::testing::PrintToString(bytes);
        EXPECT_TRUE(terminal.cursor_visible());
        for (int row = c.want_row; row <= c.window_rows; ++row) {
            EXPECT_EQ(terminal.RowText(row), "") << "row " << row << " is below everything";
        }
        EXPECT_EQ(terminal.RowText(1), c.left_on_top);
    }
}

TEST_F(RendererTest, FinishOnTheLastRowScrollsAndTheNextRenderStillShowsTheModel) {
    model.ClearScreen();
    for (int row = 1; row <= kRows; ++row) {
        model.LocateCursor(row, 1, 0);
        model.PrintText("row " + std::to_string(row));
    }
    model.LocateCursor(25, 51, 0);
    RenderAndCheck();

    const std::string bytes = renderer.Finish(model);
    emulator.Feed(bytes);
    EXPECT_NE(bytes.find('\n'), std::string::npos);
    // The terminal scrolled: row 25 is blank, its text on row 24.
    EXPECT_EQ(emulator.RowText(24), "row 25");
    EXPECT_EQ(emulator.RowText(25), "");
    EXPECT_EQ(emulator.Cursor(), (std::pair<int, int>{25, 1}));

    // What the shadow held has moved; drawing again must not trust it.
    model.LocateCursor(std::nullopt, std::nullopt, 1);
    RenderAndCheck();
}

TEST_F(RendererTest, FinishOnAScreenNeverDrawnOnLeavesTheCursorAlone) {
    emulator.Feed("$ molvanex");
    const std::string bytes = renderer.Finish(model);
    emulator.Feed(bytes);
    EXPECT_EQ(bytes.find('H'), std::string::npos) << ::testing::PrintToString(bytes);
    EXPECT_EQ(bytes.find_first_of("\r\n"), std::string::npos) << ::testing::PrintToString(bytes);
    EXPECT_EQ(emulator.Cursor(), (std::pair<int, int>{1, 11}));
}

TEST_F(RendererTest, InvalidateThenRenderPaintsEveryCellOverWhateverHappened) {
    model.SetColour(14, 1, 0);
    model.ClearScreen();
    for (int row = 1; row <= kRows; row += 3) {
        model.LocateCursor(row, row, 0);
        model.SetColour(row % 32, row % 8, 0);
        model.PrintText("text on row " + std::to_string(row));
    }
    model.LocateCursor(17, 33, 1);
    RenderAndCheck();
    // The renderer believes the terminal shows the model: nothing to send.
    ASSERT_EQ(renderer.Render(model), "");

    // Behind its back: text, colours, reverse video, autowrap on, a cursor
    // moved and shown, a region, part of the screen erased.
    emulator.Feed(
        "\x1b[?7h\x1b[?25h\x1b[1;35;42;7m\x1b[3;1Hscribbled over the screen"
        "\x1b[20;70Hand wrapped past the right edge\x1b[5;10r\x1b[0m\x1b[J\x1b[r");
    renderer.Invalidate();
    const std::string bytes = RenderAndCheck();
    EXPECT_EQ(bytes.rfind("\x1b[?7l", 0), 0u) << "taken over again, autowrap off first";
    EXPECT_NE(bytes.find("\x1b[?25l"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos);
    // The erase blanks every cell in the screen's own colour; after it only
    // the text goes out, not the blanks around it: the model's text is
    // ASCII, so without the control sequences one byte is one cell.
    EXPECT_EQ(bytes.find("\x1b[0;93;44m\x1b[H\x1b[2J"), bytes.find("\x1b[0;")) << "erased in the "
                                                                                  "screen's colour";
    static const std::regex kControlSequence("\x1b\\[[0-9;?]* ?[A-Za-z]|\r|\n");
    std::size_t characters = 0;  // each row from its first character to its last
    for (int row = 1; row <= kRows; ++row) {
        const std::string text = model.RowText(row);
        const std::size_t first = text.find_first_not_of(' ');
        if (first != std::string::npos) characters += text.find_last_not_of(' ') + 1 - first;
    }
    EXPECT_LE(std::regex_replace(bytes, kControlSequence, "").size(), characters)
        << ::testing::PrintToString(bytes);

    // And the renderer knows the terminal again: nothing more to send.
    EXPECT_EQ(renderer.Render(model), "");
}

// Splits `bytes` into its SGR parameter strings ("0;31;40" for CSI 0;31;40m)
// and the rest, the SGRs cut out.
struct SgrSplit {
    std::vector<std::string> sgrs;
    std::string rest;
};
SgrSplit SplitSgr(const std::string& bytes) {
    static const std::regex kSgr("\x1b\\[([0-9;]*)m");
    SgrSplit split;
    std::size_t from = 0;
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), kSgr);
         it != std::sregex_iterator(); ++it) {
        split.sgrs.push_back((*it)[1].str());
        split.rest += bytes.substr(from, static_cast<std::size_t>(it->position()) - from);
        from = static_cast<std::size_t>(it->position() + it->length());
    }
    split.rest += bytes.substr(from);
    return split;
}

// One script of screen operations drawn in a colour mode: every attribute,
// every glyph, scrolls and clears, and the hand-back. Each render is judged
// by the emulator; the bytes of each step are returned.
std::vector<std::string> DrawScript(ColourMode colours) {
    SCOPED_TRACE(Name(colours));
    ScreenModel model;
    Renderer renderer{colours};
    testing::ScreenEmulator emulator{kRows, kColumns};
    std::vector<std::string> steps;
    const auto render = [&] {
        steps.push_back(renderer.Render(model));
        emulator.Feed(steps.back());
        ExpectScreenShowsModel(emulator, model, colours);
    };

    model.ClearScreen();
    render();
    // Each of the 256 attributes, on a glyph of its own.
    model.LocateCursor(2, 1, 0);
    for (int attribute = 0; attribute < 256; ++attribute) {
        model.SetColour((attribute & 0x0f) + ((attribute & 0x80) ? 16 : 0), (attribute >> 4) & 0x07,
                        0);
        model.WriteBytes(std::string(1, static_cast<char>(attribute)));
    }
    render();
    model.SetColour(22, 6, 0);  // blinking yellow on brown
    model.LocateCursor(20, 5, 1);
    model.PrintText("WARNING!");
    model.SetColour(6, 0, 0);  // brown on black
    model.PrintLine(" brown text");
    render();
    for (int i = 0; i < 6; ++i) model.PrintLine("scrolled " + std::to_string(i));
    render();
    model.SetColour(15, 4, 0);
    model.ClearScreen();
    model.PrintText("after the clear");
    render();
    steps.push_back(renderer.Finish(model));
    return steps;
}

TEST(RendererColours, EachModeShowsEveryAttributeAndOnlyItsSgrsDiffer) {
    const std::vector<std::string> ansi = DrawScript(ColourMode::Ansi16);
    const std::vector<std::string> truecolor = DrawScript(ColourMode::TrueColor);
    const std::vector<std::string> none = DrawScript(ColourMode::None);
    ASSERT_EQ(truecolor.size(), ansi.size());
    ASSERT_EQ(none.size(), ansi.size());

    // "0" alone is the reset before a full paint and at the hand-back; an
    // attribute is always a complete SGR.
    static const std::regex kAnsiSgr("0|0;(3[0-7]|9[0-7]);4[0-7](;5)?");
    static const std::regex kDirect(
        "0|0;38;2;(170|85|0|255);(170|85|0|255);(170|85|0|255);"
        "48;2;(170|85|0);(170|85|0);(170|85|0)(;5)?");
    static const std::regex kNoColour("0(;5)?");
    int blinking = 0;
    for (std::size_t step = 0; step < ansi.size(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const SgrSplit a = SplitSgr(ansi[step]);
        const SgrSplit t = SplitSgr(truecolor[step]);
        const SgrSplit n = SplitSgr(none[step]);
        // Cursor moves, text, regions, erases: the same bytes in every mode.
        EXPECT_EQ(t.rest, a.rest);
        EXPECT_EQ(n.rest, a.rest);
        EXPECT_EQ(t.sgrs.size(), a.sgrs.size());
        EXPECT_EQ(n.sgrs.size(), a.sgrs.size());
        for (const std::string& sgr : a.sgrs) EXPECT_TRUE(std::regex_match(sgr, kAnsiSgr)) << sgr;
        for (const std::string& sgr : t.sgrs) EXPECT_TRUE(std::regex_match(sgr, kDirect)) << sgr;
        for (const std::string& sgr : n.sgrs) {
            EXPECT_TRUE(std::regex_match(sgr, kNoColour)) << sgr;
            if (sgr == "0;5") ++blinking;
        }
    }
    EXPECT_GT(blinking, 0) << "None keeps blink";
}

TEST(RendererColours, TrueColourDrawsTheVgaPalette) {
    ScreenModel model;
    Renderer renderer{ColourMode::TrueColor};
    testing::ScreenEmulator emulator{kRows, kColumns};
    model.ClearScreen();
    // Each PC colour as a foreground on black, then as a background (0-7)
    // under white text.
    model.LocateCursor(5, 1, 0);
    for (int colour = 0; colour < 16; ++colour) {
        model.SetColour(colour, 0, 0);
        model.PrintText("#");
    }
    for (int colour = 0; colour < 8; ++colour) {
        model.SetColour(15, colour, 0);
        model.PrintText("#");
    }
    emulator.Feed(renderer.Render(model));
    for (int colour = 0; colour < 16; ++colour) {
        SCOPED_TRACE("PC colour " + std::to_string(colour));
        const testing::CellInfo fg = emulator.Cell(5, 1 + colour);
        EXPECT_EQ(fg.fg, testing::kDirectColour);
        EXPECT_EQ(Show(fg.fg_rgb), Show(kVga[colour]));
        EXPECT_EQ(Show(fg.bg_rgb), "#000000");
        if (colour < 8) {
            const testing::CellInfo bg = emulator.Cell(5, 17 + colour);
            EXPECT_EQ(bg.bg, testing::kDirectColour);
            EXPECT_EQ(Show(bg.bg_rgb), Show(kVga[colour]));
            EXPECT_EQ(Show(bg.fg_rgb), "#FFFFFF");
        }
    }
    // Brown is the PC's own, not a dark yellow.
    EXPECT_EQ(emulator.Cell(5, 7).fg_rgb, (Rgb{0xAA, 0x55, 0x00}));
    EXPECT_EQ(emulator.Cell(5, 23).bg_rgb, (Rgb{0xAA, 0x55, 0x00}));
}

// ---- Minimal output: what the terminal does not already show, and no more.

// The characters of `model`'s rows 1..rows, each row from its first
// character to its last: what a full paint must send at the least.
std::size_t SpannedCharacters(const ScreenModel& model, int rows = kRows) {
    std::size_t characters = 0;
    for (int row = 1; row <= rows; ++row) {
        const std::string text = model.RowText(row);
        const std::size_t first = text.find_first_not_of(' ');
        if (first != std::string::npos) characters += text.find_last_not_of(' ') + 1 - first;
    }
    return characters;
}

int RowsWithText(const ScreenModel& model) {
    int rows = 0;
    for (int row = 1; row <= kRows; ++row) {
        if (model.RowText(row).find_first_not_of(' ') != std::string::npos) ++rows;
    }
    return rows;
}

// The run's screens, each drawn as a program would draw it, operation by
// operation, and then judged as a whole: the terminal shows the model, and
// the bytes stay within the characters shown plus a cursor move and an
// attribute or two per row. A renderer that sent the blanks (2000 cells a
// screen) or repainted scrolled rows could not.
TEST(RendererMinimalOutput, EachScreenSendsItsTextAndLittleElse) {
    struct Case {
        const char* name;
        void (*draw)(ScreenModel&);
        // Invalidated before the last render, as a resize or Ctrl-L does.
        bool redraw;
    };
    const auto start_screen = [](ScreenModel& m) {
        m.ClearScreen();
        m.SetColour(6, 0, 0);
        m.LocateCursor(25, 1, 0);
        m.PrintText("Molvanex - Patches ZIRVO Version 2.0 to change cost estimates");
        m.LocateCursor(3, 1, 0);
        m.SetColour(20, 0, 0);
        m.PrintText("WARNING!  ");
        m.SetColour(4, 0, 0);
        m.PrintLine("This program works ONLY with ZIRVO Version 2.0 - use with ANY other");
        m.PrintLine("version of ZIRVO may result in permanent damage to your disk!");
    };
    const Case cases[] = {
        {"start screen", start_screen, false},
        {"a prompt",
         [](ScreenModel& m) {
             m.SetColour(6, 0, 0);
             m.ClearScreen();
             m.LocateCursor(3, 1, 0);
             m.PrintLine("Step Two: Customization of Per Minute Costs");
             m.LocateCursor(16, 1, 1);
             m.PrintText("Per minute costs for 1200 or 2400 baud service => ");
             m.PrintText("0.25");
         },
         false},
        {"a full scrolled body",
         [](ScreenModel& m) {
             m.SetColour(6, 0, 0);
             m.ClearScreen();
             for (int i = 0; i < 40; ++i) {
                 m.PrintLine("body line " + std::to_string(i) + " with a few words on it");
             }
         },
         false},
        {"resize redraw", start_screen, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel model;
        Renderer renderer;
        testing::ScreenEmulator emulator{kRows, kColumns};
        // Drawn as the console does: one render after each operation.
        std::size_t sent = 0;
        ScreenModel steps;
        c.draw(model);
        // The body scrolled line by line: render it as it went.
        if (std::string_view(c.name) == "a full scrolled body") {
            steps.SetColour(6, 0, 0);
            steps.ClearScreen();
            for (int i = 0; i < 40; ++i) {
                steps.PrintLine("body line " + std::to_string(i) + " with a few words on it");
                const std::string bytes = renderer.Render(steps);
                emulator.Feed(bytes);
                sent += bytes.size();
            }
            ExpectScreenShowsModel(emulator, steps);
        } else {
            if (c.redraw) {
                emulator.Feed(renderer.Render(model));
                emulator.Feed("\x1b[0m\x1b[2J\x1b[9;9Hjunk");
                renderer.Invalidate();
            }
            const std::string bytes = renderer.Render(model);
            emulator.Feed(bytes);
            sent = bytes.size();
            ExpectScreenShowsModel(emulator, model);
        }
        std::size_t budget = SpannedCharacters(model) + 24 * RowsWithText(model) + 40;
        // Line by line: each line's text and its scroll, never the rows the
        // terminal moved up itself, nor the blank row that came in.
        if (std::string_view(c.name) == "a full scrolled body") {
            budget = 0;
            for (int i = 0; i < 40; ++i) {
                budget +=
                    ("body line " + std::to_string(i) + " with a few words on it").size() + 24;
            }
        }
        EXPECT_LE(sent, budget);
        EXPECT_GT(sent, SpannedCharacters(model) / 2) << "the text itself went out";
    }
}

TEST(RendererMinimalOutput, ErasesInTheScreensColourAndBlankTailsNeedNoBlanks) {
    ScreenModel model;
    Renderer renderer;
    testing::ScreenEmulator emulator{kRows, kColumns};
    // The terminal's own colours differ from the screen's: the erase must
    // not show them.
    model.SetColour(6, 1, 0);
    model.ClearScreen();
    model.LocateCursor(5, 1, 0);
    model.PrintText(std::string(78, '#'));
    std::string bytes = renderer.Render(model);
    emulator.Feed(bytes);
    ExpectScreenShowsModel(emulator, model);
    EXPECT_EQ(bytes.find("\x1b[2J"), bytes.find("\x1b[0;33;44m\x1b[H\x1b[2J") + 13)
        << ::testing::PrintToString(bytes);

    // Most of the row blanked again: an erase to its end, not 70 blanks.
    model.LocateCursor(5, 1, 0);
    model.PrintText("short" + std::string(75, ' '));
    bytes = renderer.Render(model);
    emulator.Feed(bytes);
    ExpectScreenShowsModel(emulator, model);
    EXPECT_NE(bytes.find("\x1b[K"), std::string::npos) << ::testing::PrintToString(bytes);
    EXPECT_EQ(bytes.find("  "), std::string::npos) << ::testing::PrintToString(bytes);
    EXPECT_LT(bytes.size(), 30u) << ::testing::PrintToString(bytes);
}

TEST(RendererMinimalOutput, WithoutErasingInColourEveryCellIsStillRight) {
    // GNU screen erases in its own background: the blanks are sent.
    ScreenModel model;
    Renderer renderer{ColourMode::Ansi16, TerminalFeatures{true, true, false}};
    testing::ScreenEmulator emulator{kRows, kColumns};
    emulator.Feed("\x1b[45m\x1b[2J");
    model.SetColour(6, 0, 0);
    model.ClearScreen();
    model.LocateCursor(3, 1, 0);
    model.PrintLine("text");
    for (int i = 0; i < 30; ++i) model.PrintLine("scrolled " + std::to_string(i));
    const std::string bytes = renderer.Render(model);
    emulator.Feed(bytes);
    ExpectScreenShowsModel(emulator, model);
    model.LocateCursor(24, 1, 0);
    model.LineEnd();
    model.LineEnd();
    emulator.Feed(renderer.Render(model));
    ExpectScreenShowsModel(emulator, model);
}

// ---- A window of 80 x 24: rows 1-24 drawn, row 25 as the window's title.

void DrawTitledScreen(ScreenModel& model, std::string_view title) {
    model.SetColour(6, 0, 0);
    model.ClearScreen();
    model.LocateCursor(25, 1, 0);
    model.PrintText(title);
    model.LocateCursor(3, 1, 0);
    model.PrintLine("body text");
}

TEST(RendererWindowOf24Rows, DrawsRows1To24AndTheTitleRowAsTheWindowTitle) {
    constexpr std::string_view kFirst = "Molvanex - Patches ZIRVO Version 2.0";
    constexpr std::string_view kSecond = "Molvanex - Patches ZIRVO version 2.0";
    ScreenModel model;
    Renderer renderer;
    renderer.SetRows(24);
    testing::ScreenEmulator emulator{24, kColumns};
    DrawTitledScreen(model, kFirst);
    for (int i = 0; i < 30; ++i) model.PrintLine("line " + std::to_string(i));
    std::string bytes = renderer.Render(model);
    emulator.Feed(bytes);
    // The terminal's own title is kept first, to be put back.
    EXPECT_LT(bytes.find("\x1b[22;2t"), bytes.find("\x1b]2;"));
    EXPECT_EQ(emulator.title(), kFirst);
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(emulator.RowText(row),
                  model.RowText(row).substr(0, model.RowText(row).find_last_not_of(' ') + 1))
            << "row " << row;
    const auto [row, column] = emulator.Cursor();
    EXPECT_EQ(row, 24);
    EXPECT_EQ(column, model.cursor_column());

    // An unchanged title is not sent again; a new one is.
    model.PrintLine("one more");
    EXPECT_EQ(renderer.Render(model).find("\x1b]"), std::string::npos);
    DrawTitledScreen(model, kSecond);
    emulator.Feed(renderer.Render(model));
    EXPECT_EQ(emulator.title(), kSecond);

    // The hand-back puts the terminal's title back (the empty one where it
    // keeps none) and leaves the cursor below the body's last row.
    bytes = renderer.Finish(model);
    emulator.Feed(bytes);
    EXPECT_NE(bytes.find("\x1b]2;\a\x1b[23;2t"), std::string::npos)
        << ::testing::PrintToString(bytes);
    EXPECT_EQ(emulator.title(), "");
    EXPECT_EQ(emulator.Cursor(), (std::pair<int, int>{4, 1}));
    EXPECT_EQ(emulator.RowText(3), "body text");
}

TEST(RendererWindowOf24Rows, NoTitleWhereTheTerminalHasNoneAndBackTo25Rows) {
    // The Linux console: no title; row 25 is left out.
    ScreenModel model;
    Renderer console_renderer{ColourMode::Ansi16, TerminalFeatures{false, false, true}};
    console_renderer.SetRows(24);
    testing::ScreenEmulator console{24, kColumns};
    DrawTitledScreen(model, "the title");
    std::string bytes = console_renderer.Render(model);
    console.Feed(bytes);
    EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1b[22;"), std::string::npos);
    EXPECT_EQ(console.ScreenText().find("the title"), std::string::npos);
    EXPECT_EQ(console.RowText(3), "body text");
    EXPECT_EQ(console_renderer.Finish(model).find("\x1b[23;"), std::string::npos);

    // An xterm grown from 24 rows to 25: the title goes back to the
    // terminal's, and row 25 shows it again.
    Renderer renderer;
    renderer.SetRows(24);
    testing::ScreenEmulator emulator{24, kColumns};
    emulator.Feed(renderer.Render(model));
    EXPECT_EQ(emulator.title(), "the title");
    emulator.Resize(25, kColumns);
    renderer.SetRows(25);
    bytes = renderer.Render(model);
    emulator.Feed(bytes);
    EXPECT_NE(bytes.find("\x1b[23;2t"), std::string::npos);
    EXPECT_EQ(emulator.title(), "");
    ExpectScreenShowsModel(emulator, model);
    EXPECT_EQ(renderer.Finish(model).find("\x1b[23;"), std::string::npos) << "put back once";
}

// ---- The cursor's shape: an underline while typing overwrites, a block
// while it inserts; the terminal's own again at the end.
TEST(RendererCursorShape, FollowsTheModelWhileShownAndIsPutBackAtTheEnd) {
    ScreenModel model;
    Renderer renderer;
    model.ClearScreen();
    model.LocateCursor(16, 51, 0);
    model.SetCursorShape(CursorShape::Block);
    EXPECT_EQ(renderer.Render(model).find(" q"), std::string::npos) << "hidden: no shape sent";

    struct Step {
        CursorShape shape;
        std::string_view sent;  // "" : nothing
    };
    const Step steps[] = {
        {CursorShape::Underline, "\x1b[3 q"}, {CursorShape::Underline, ""},
        {CursorShape::Block, "\x1b[1 q"},     {CursorShape::Block, ""},
        {CursorShape::Underline, "\x1b[3 q"},
    };
    model.SetCursorShown(true);
    for (const Step& step : steps) {
        model.SetCursorShape(step.shape);
        const std::string bytes = renderer.Render(model);
        const std::size_t at = bytes.find(" q");
        if (step.sent.empty()) {
            EXPECT_EQ(at, std::string::npos) << ::testing::PrintToString(bytes);
        } else {
            EXPECT_NE(bytes.find(step.sent), std::string::npos) << ::testing::PrintToString(bytes);
            // Before the cursor shows, so it never shows in the old shape.
            if (bytes.find("\x1b[?25h") != std::string::npos) {
                EXPECT_LT(bytes.find(step.sent), bytes.find("\x1b[?25h"));
            }
        }
    }
    EXPECT_NE(renderer.Finish(model).find("\x1b[0 q"), std::string::npos);

    // Where the terminal takes no shape (the Linux console), none is sent.
    Renderer plain{ColourMode::Ansi16, TerminalFeatures{false, false, true}};
    EXPECT_EQ(plain.Render(model).find(" q"), std::string::npos);
    EXPECT_EQ(plain.Finish(model).find(" q"), std::string::npos);
}

}  // namespace
}  // namespace molvanex
