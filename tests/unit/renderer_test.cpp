// The renderer judged by a real terminal emulator (libvterm): after every
// render the emulated screen must equal the model cell by cell -- glyph,
// foreground, background, blink -- with the cursor where the model has it.
#include "services/renderer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/cp437.hpp"
#include "services/screen_model.hpp"
#include "tests/harness/screen_emulator.hpp"

namespace molvanex {
namespace {

constexpr int kRows = ScreenModel::kRows;
constexpr int kColumns = ScreenModel::kColumns;

// The terminal's palette index of PC colours 0..7 (ANSI order).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Every cell of the emulated screen against the model, and the cursor.
void ExpectScreenShowsModel(const testing::ScreenEmulator& emulator, const ScreenModel& model) {
    int mismatches = 0;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const Cell want = model.cell(row, column);
            const testing::CellInfo got = emulator.Cell(row, column);
            const int fg = want.attr & 0x0f;
            const int want_fg = fg < 8 ? kAnsiOfPc[fg] : 8 + kAnsiOfPc[fg - 8];
            const int want_bg = kAnsiOfPc[(want.attr >> 4) & 0x07];
            const bool want_blink = (want.attr & 0x80) != 0;
            const bool same = got.text == Cp437ToUtf8(want.ch) && got.fg == want_fg &&
                              got.bg == want_bg && got.blink == want_blink && !got.bold &&
                              !got.reverse;
            if (!same && ++mismatches <= 5) {
                ADD_FAILURE() << "cell " << row << "," << column << ": want byte " << int(want.ch)
                              << " attr " << int(want.attr) << ", got \"" << got.text << "\" fg "
                              << got.fg << " bg " << got.bg << " blink " << got.blink;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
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

TEST_F(RendererTest, FinishShowsTheCursorWhereTheOutputEndedAndClearsNothing) {
    model.ClearScreen();
    model.SetColour(4, 0, 0);
    model.LocateCursor(9, 1, 0);
    model.PrintText("last words");
    RenderAndCheck();

    const std::string bytes = renderer.Finish(model);
    emulator.Feed(bytes);
    EXPECT_NE(bytes.find("\x1b[0m"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[?7h"), std::string::npos);
    EXPECT_EQ(bytes.find('J'), std::string::npos);
    EXPECT_EQ(bytes.find('K'), std::string::npos);
    EXPECT_EQ(emulator.Cursor(), (std::pair<int, int>{9, 11}));
    EXPECT_TRUE(emulator.cursor_visible());
    // The screen keeps its content.
    model.SetCursorShown(true);
    ExpectScreenShowsModel(emulator, model);

    // Drawing again takes the terminal over again.
    model.SetCursorShown(false);
    model.PrintText("!");
    const std::string again = RenderAndCheck();
    EXPECT_NE(again.find("\x1b[?7l"), std::string::npos);
}

}  // namespace
}  // namespace molvanex
