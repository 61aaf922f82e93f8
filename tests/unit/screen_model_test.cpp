// The rules of the 80 x 25 screen, checked on the model itself: where text
// lands, when a row ends, which rows scroll, the number form, the colours and
// the refused arguments.
#include "services/console/screen_model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "services/errors/errors.hpp"

namespace molvanex {
namespace {

// Loops below use these constants instead of 25 and 80, so each whole-screen check covers the size
// the model reports.
constexpr int kRows = ScreenModel::kRows;
constexpr int kColumns = ScreenModel::kColumns;

// Fills every row with its own letter ('A' for row 1 ...), so that a scroll
// shows which row went where.
void FillRowsWithLetters(ScreenModel& model) {
    // Each row gets its own MoveCursor because 80 bytes leave the cursor waiting in column 81, and
    // the next byte would wrap, which from row 25 scrolls. Row 25 is filled with 'Y'.
    for (int row = 1; row <= kRows; ++row) {
        model.MoveCursor(row, 1);
        model.WriteBytes(std::string(kColumns, static_cast<char>('A' + row - 1)));
    }
}

std::string Row(const ScreenModel& model, int row) { return model.RowText(row); }

std::string Letters(int row) { return std::string(kColumns, static_cast<char>('A' + row - 1)); }

TEST(ScreenModelStart, BlankScreenColourSevenOnZeroCursorHiddenAtHome) {
    ScreenModel model;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            // Every cell starts as a blank in attribute 7, the value FormAttribute gives for 7 on
            // 0.
            EXPECT_EQ(model.cell(row, column), (Cell{' ', 7})) << row << "," << column;
        }
    }
    // The state is compared as a whole, so any field that differs from the start values fails
    // here.
    const ConsoleState expected{1, 1, 7, 0, 0, 7, false};
    EXPECT_EQ(model.state(), expected);
    EXPECT_EQ(model.scroll_count(), 0u);
}

TEST(FormAttribute, ForegroundBackgroundAndBlink) {
    struct Case {
        int foreground, background, attribute;
    };
    // The cases fit attribute = (foreground & 15) + 16 * (background & 7) + 128 when foreground is
    // 16 or more. For example, 23 on 12 gives 7 + 64 + 128 = 199 = 0xc7. Background 8 loses its
    // high bit, so 0 on 8 gives 0.
    const Case cases[] = {
        {7, 0, 7},    {6, 0, 6},     {4, 0, 4},      {20, 0, 132},  // the run's colours
        {15, 7, 127}, {31, 15, 255}, {0, 8, 0},      {16, 0, 128},
        {9, 1, 0x19}, {12, 9, 0x1c}, {23, 12, 0xc7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormAttribute(c.foreground, c.background), c.attribute)
            << c.foreground << " on " << c.background;
    }
}

// One PrintText case that always starts on row 5, with a run of 'x' of the given length.
struct FitCase {
    const char* name;
    int start_column;
    std::size_t length;
    int first_row, first_column;  // where the text's first byte lands
    int end_row, end_column;      // the cursor after it
};

TEST(ScreenModelFitRule, TextThatDoesNotFitTheRowStartsOnTheNext) {
    // PrintText moves to column 1 of the next row when column + length exceeds 81 and the cursor
    // is past column 1, then writes byte by byte, wrapping after column 80. From column 40, 100
    // bytes start row 6, fill it, and put 20 on row 7, so the cursor ends at 7,21.
    const FitCase cases[] = {
        {"fits exactly", 70, 11, 5, 70, 5, 81},
        {"one byte too long", 70, 12, 6, 1, 6, 13},
        {"twenty at column 70", 70, 20, 6, 1, 6, 21},
        {"column 1 never moves", 1, 80, 5, 1, 5, 81},
        {"longer than a row wraps", 1, 100, 5, 1, 6, 21},
        {"long text from mid row", 40, 100, 6, 1, 7, 21},
        {"full row, one more byte", 81, 1, 6, 1, 6, 2},
        {"last column", 80, 1, 5, 80, 5, 81},
        {"last column, two bytes", 80, 2, 6, 1, 6, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel model;
        model.MoveCursor(5, c.start_column);
        const std::string text(c.length, 'x');
        model.PrintText(text);
        EXPECT_EQ(model.cell(c.first_row, c.first_column).ch, 'x');
        // A blank cell just before the first byte shows the text was not shifted along the row.
        if (c.first_column > 1) {
            EXPECT_EQ(model.cell(c.first_row, c.first_column - 1).ch, ' ');
        } else if (c.first_row != 5) {
            // Moved to the next row: nothing was written on the old one.
            EXPECT_EQ(Row(model, 5), std::string(kColumns, ' '));
        }
        EXPECT_EQ(model.cursor_row(), c.end_row);
        EXPECT_EQ(model.cursor_column(), c.end_column);
    }
}

// Empty text skips the fit rule even from the waiting column 81, so the cursor stays on row 3.
TEST(ScreenModelFitRule, EmptyTextWritesNothingAndDoesNotMove) {
    ScreenModel model;
    model.MoveCursor(3, 81);
    model.PrintText("");
    EXPECT_EQ(model.cursor_row(), 3);
    EXPECT_EQ(model.cursor_column(), 81);
}

// WriteBytes has no fit check. From column 75, six bytes fill columns 75 to 80, the other four
// wrap to row 3, and the cursor ends in column 5.
TEST(ScreenModelFitRule, WriteBytesIgnoresItAndWrapsByteByByte) {
    ScreenModel model;
    model.MoveCursor(2, 75);
    model.WriteBytes("0123456789");
    EXPECT_EQ(Row(model, 2).substr(74), "012345");
    EXPECT_EQ(Row(model, 3).substr(0, 5), "6789 ");
    EXPECT_EQ(model.cursor_row(), 3);
    EXPECT_EQ(model.cursor_column(), 5);
}

// A full row does not move the cursor on by itself. Only the next byte or line end does.
TEST(ScreenModelWrap, FullRowWaitsInColumn81ForTheNextByte) {
    ScreenModel model;
    model.PrintText(std::string(80, 'a'));
    EXPECT_EQ(model.cursor_row(), 1);
    EXPECT_EQ(model.cursor_column(), 81);
    EXPECT_EQ(Row(model, 2), std::string(kColumns, ' '));

    // PrintLine of the empty text after a full row: no blank row between.
    model.PrintLine("");
    EXPECT_EQ(model.cursor_row(), 2);
    EXPECT_EQ(model.cursor_column(), 1);

    model.PrintLine("");  // in column 1: a blank row
    EXPECT_EQ(model.cursor_row(), 3);
    EXPECT_EQ(Row(model, 2), std::string(kColumns, ' '));
}

// A line end on row 24 moves rows 2 to 24 up one and blanks row 24, leaving row 25 alone. The
// cursor stays on row 24, column 1.
TEST(ScreenModelScroll, LineEndOnRow24ScrollsRows1To24Only) {
    ScreenModel model;
    FillRowsWithLetters(model);
    const std::uint64_t before = model.scroll_count();
    // The border is left out and keeps its value. The blanked row must carry 2 + 16 = 18.
    model.SetColour(2, 1, std::nullopt);
    model.MoveCursor(24, 10);
    model.PrintLine("");
    EXPECT_EQ(model.scroll_count(), before + 1);
    EXPECT_EQ(model.cursor_row(), 24);
    EXPECT_EQ(model.cursor_column(), 1);
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(Row(model, row), Letters(row + 1)) << row;
    EXPECT_EQ(Row(model, 24), std::string(kColumns, ' '));
    // The scrolled-in row takes the current attribute.
    EXPECT_EQ(model.cell(24, 1).attr, FormAttribute(2, 1));
    EXPECT_EQ(Row(model, 25), Letters(25));
}

// From row 25, the line end drops the cursor to row 24 and scrolls only rows 1 to 24, so the
// bottom row is kept.
TEST(ScreenModelScroll, LineEndOnRow25DropsToRow24AndScrollsTheRegion) {
    ScreenModel model;
    FillRowsWithLetters(model);
    model.MoveCursor(25, 5);
    model.LineEnd();
    EXPECT_EQ(model.cursor_row(), 24);
    EXPECT_EQ(model.cursor_column(), 1);
    EXPECT_EQ(Row(model, 1), Letters(2));
    EXPECT_EQ(Row(model, 24), std::string(kColumns, ' '));
    EXPECT_EQ(Row(model, 25), Letters(25));
}

// Ten bytes fill columns 71 to 80 of row 25. The wrap then scrolls rows 1 to 24 once, and the last
// five bytes start row 24.
TEST(ScreenModelScroll, TextRunningPastRow25WrapsIntoRow24) {
    ScreenModel model;
    FillRowsWithLetters(model);
    model.MoveCursor(25, 71);
    model.WriteBytes(std::string(15, 'z'));
    EXPECT_EQ(Row(model, 25), Letters(25).substr(0, 70) + std::string(10, 'z'));
    EXPECT_EQ(Row(model, 24), std::string(5, 'z') + std::string(75, ' '));
    EXPECT_EQ(Row(model, 23), Letters(24));
    EXPECT_EQ(model.scroll_count(), 1u);
}

// Row 25 takes text without scrolling as long as no line end or wrap follows. Here 61 bytes leave
// the cursor at column 62.
TEST(ScreenModelScroll, TitleOnRow25WithoutLineEndStaysAndNothingScrolls) {
    ScreenModel model;
    FillRowsWithLetters(model);
    model.ClearScreen();
    // This count is taken after ClearScreen, so only the title's writing is measured.
    const std::uint64_t before = model.scroll_count();
    model.LocateCursor(25, 1, 0);
    model.PrintText(std::string(61, 'T'));
    EXPECT_EQ(model.cursor_row(), 25);
    EXPECT_EQ(model.cursor_column(), 62);
    EXPECT_EQ(model.scroll_count(), before);
    EXPECT_EQ(Row(model, 25), std::string(61, 'T') + std::string(19, ' '));
}

// Unlike a scroll, ClearScreen blanks row 25 too, in the current attribute: 6 on 3 gives 6 + 48 =
// 54.
TEST(ScreenModelClear, BlanksAllRowsIncludingRow25InTheCurrentAttribute) {
    ScreenModel model;
    FillRowsWithLetters(model);
    model.SetColour(6, 3, 0);
    model.MoveCursor(17, 33);
    model.ClearScreen();
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            // ASSERT stops at the first wrong cell instead of reporting up to 2000 failures.
            ASSERT_EQ(model.cell(row, column), (Cell{' ', FormAttribute(6, 3)}))
                << row << "," << column;
        }
    }
    EXPECT_EQ(model.cursor_row(), 1);
    EXPECT_EQ(model.cursor_column(), 1);
    EXPECT_EQ(model.clear_count(), 1u);
}

// A left-out argument keeps its value, and the attribute is recomputed from the kept colours: 20
// on 3 gives 4 + 48 + 128 = 180.
TEST(ScreenModelColour, ArgumentsLeftOutKeepTheirValues) {
    ScreenModel model;
    model.SetColour(20, std::nullopt, std::nullopt);
    model.SetColour(std::nullopt, 3, std::nullopt);
    model.SetColour(std::nullopt, std::nullopt, 9);
    EXPECT_EQ(model.state().foreground, 20);
    EXPECT_EQ(model.state().background, 3);
    EXPECT_EQ(model.state().border, 9);
    EXPECT_EQ(model.state().attribute, FormAttribute(20, 3));

    // Cells already written keep their attribute.
    model.PrintText("a");
    // Changing colour affects only cells written afterwards.
    model.SetColour(1, 0, 0);
    model.PrintText("b");
    EXPECT_EQ(model.cell(1, 1).attr, FormAttribute(20, 3));
    EXPECT_EQ(model.cell(1, 2).attr, FormAttribute(1, 0));
}

// Each refused call must raise 5 naming the call and leave the state untouched. The ranges seen
// here are foreground 0 to 31, background and border 0 to 15, row 1 to 25, column 1 to 80, and
// cursor 0 or 1. SetColour with nothing given is refused as well.
TEST(ScreenModelErrors, OutOfRangeArgumentsRaise5AndChangeNothing) {
    using Opt = std::optional<int>;
    struct Case {
        const char* name;
        bool colour;  // SetColour, else LocateCursor
        Opt a, b, c;
    };
    const Opt none;
    // The mixed cases show every argument is checked before any is applied.
    const Case cases[] = {
        {"no colour argument", true, none, none, none},
        {"foreground 32", true, 32, 0, 0},
        {"foreground -1", true, -1, 0, 0},
        {"background 16", true, 7, 16, 0},
        {"background -1", true, 7, -1, 0},
        {"border 16", true, 7, 0, 16},
        {"good foreground, bad border", true, 4, none, 16},
        {"row 0", false, 0, 1, 0},
        {"row 26", false, 26, 1, 0},
        {"column 0", false, 1, 0, 0},
        {"column 81", false, 1, 81, 0},
        {"cursor 2", false, 1, 1, 2},
        {"cursor -1", false, none, none, -1},
        {"good row, bad column", false, 10, 81, none},
        {"good cursor, bad row", false, 26, none, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel model;
        // The state is set away from the start values, so a refused call that reset anything would
        // also show.
        model.SetColour(6, 2, 1);
        model.MoveCursor(12, 34);
        const ConsoleState before = model.state();
        try {
            if (c.colour) {
                model.SetColour(c.a, c.b, c.c);
            } else {
                model.LocateCursor(c.a, c.b, c.c);
            }
            // This is reached only when the call returned normally.
            ADD_FAILURE() << "no error raised";
        } catch (const TrappedError& error) {
            EXPECT_EQ(error.number(), 5);
            EXPECT_EQ(error.call(), c.colour ? "SetColour" : "LocateCursor");
        }
        EXPECT_EQ(model.state(), before);
    }
}

// LocateCursor accepts column 80 at most and sets whether the cursor shows. Left-out arguments
// keep the row, column or visibility.
TEST(ScreenModelLocate, MovesAndShowsWithoutWriting) {
    ScreenModel model;
    model.LocateCursor(25, 80, 1);
    EXPECT_EQ(model.cursor_row(), 25);
    EXPECT_EQ(model.cursor_column(), 80);
    EXPECT_TRUE(model.cursor_shown());
    model.LocateCursor(std::nullopt, 3, std::nullopt);
    EXPECT_EQ(model.cursor_row(), 25);
    EXPECT_EQ(model.cursor_column(), 3);
    EXPECT_TRUE(model.cursor_shown());
    model.LocateCursor(std::nullopt, std::nullopt, 0);
    EXPECT_FALSE(model.cursor_shown());
    EXPECT_EQ(Row(model, 25), std::string(kColumns, ' '));
}

// MoveCursor allows the waiting column 81 but throws std::out_of_range for other positions, rather
// than the numbered error.
TEST(ScreenModelMoveCursor, ColumnMayBe81ButNothingOutsideTheScreen) {
    ScreenModel model;
    model.MoveCursor(25, 81);
    EXPECT_EQ(model.cursor_column(), 81);
    const std::pair<int, int> bad[] = {{0, 1}, {26, 1}, {1, 0}, {1, 82}};
    for (const auto& [row, column] : bad) {
        EXPECT_THROW(model.MoveCursor(row, column), std::out_of_range) << row << "," << column;
    }
}

// The form is a sign place (blank, or '-' for negatives, with -0 shown as 0), then digits with no
// zero before the point, then one blank. Seven significant digits are shown: 1234567.5 becomes
// 1234568.
TEST(FormatNumber, SignDigitsAndOneBlank) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {5, " 5 "},
        {53, " 53 "},
        {250, " 250 "},
        {0, " 0 "},
        {-0.0f, " 0 "},
        {-3, "-3 "},
        {16777216, " 16777216 "},
        {0.5f, " .5 "},
        {-1.25f, "-1.25 "},
        {1.0f / 3.0f, " .3333333 "},
        {-2.0f / 3.0f, "-.6666667 "},
        {123.456f, " 123.456 "},
        {0.001f, " .001 "},
        {1234567.5f, " 1234568 "},
        {12.5f, " 12.5 "},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
}

// PrintNumber writes the form under the fit rule and then ends the line.
TEST(ScreenModelPrintNumber, WritesTheFormUnderTheFitRuleThenALineEnd) {
    ScreenModel model;
    model.PrintNumber(5);
    model.PrintNumber(250);
    EXPECT_EQ(Row(model, 1).substr(0, 4), " 5  ");
    EXPECT_EQ(Row(model, 2).substr(0, 6), " 250  ");
    EXPECT_EQ(model.cursor_row(), 3);
    EXPECT_EQ(model.cursor_column(), 1);

    // The fatal-error row: two blanks before the digits, one after.
    model.PrintText("Fatal error, error code is: ");
    // The text is 28 bytes ending in a blank, and the form adds its sign blank, so the digits
    // occupy columns 30 and 31.
    model.PrintNumber(53);
    EXPECT_EQ(Row(model, 3).substr(0, 33), "Fatal error, error code is:  53  ");
    EXPECT_EQ(model.cursor_row(), 4);
    EXPECT_EQ(model.cursor_column(), 1);

    // Too long for the rest of the row: the number starts the next row.
    model.MoveCursor(10, 78);
    model.PrintNumber(250);
    EXPECT_EQ(Row(model, 11).substr(0, 5), " 250 ");
    EXPECT_EQ(model.cursor_row(), 12);
}

// Ten bytes in attribute 132 plus 67 in attribute 4 end at column 77. The text fits the row, so
// the line end only moves the cursor, and columns 78 to 80 stay blank.
TEST(ScreenModelWorkedExamples, WarningThenRedLineMakesOneRowOf77) {
    ScreenModel model;
    model.ClearScreen();
    model.LocateCursor(3, 1, 0);
    model.SetColour(20, 0, 0);
    model.PrintText("WARNING!  ");
    model.SetColour(4, 0, 0);
    const std::string rest(67, 'r');
    model.PrintLine(rest);
    EXPECT_EQ(Row(model, 3), "WARNING!  " + rest + "   ");
    for (int column = 1; column <= 10; ++column) EXPECT_EQ(model.cell(3, column).attr, 132);
    for (int column = 11; column <= 77; ++column) EXPECT_EQ(model.cell(3, column).attr, 4);
    EXPECT_EQ(model.cursor_row(), 4);
    EXPECT_EQ(model.cursor_column(), 1);
}

}  // namespace
}  // namespace molvanex
