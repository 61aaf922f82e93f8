// The plain-text transcript: lines as the console writes them, blank lines
// between screens, trailing blanks held back, glyphs as UTF-8.
#include "services/console/transcript.hpp"

#include <gtest/gtest.h>

namespace molvanex {
namespace {

TEST(Transcript, ScreensArePartedByOneBlankLineAndRowsByLineEnds) {
    Transcript t;
    t.Clear();  // the first screen: nothing to part it from
    t.MoveTo(25);
    t.Text("Title");
    t.MoveTo(3);  // another row: the title's line ends
    t.Text("Body ");
    t.Text("text");
    t.LineEnd();
    t.LineEnd();  // a blank row of the screen stays
    t.Clear();    // after a blank row, no second one
    t.Text("Next");
    t.LineEnd();
    t.Clear();
    t.MoveTo(3);
    t.Text("Last");
    t.Finish();
    EXPECT_EQ(t.Take(), "Title\nBody text\n\nNext\n\nLast\n");
    EXPECT_EQ(t.Take(), "") << "taken once";
}

TEST(Transcript, ALineInProgressIsTakenWithoutItsTrailingBlanks) {
    Transcript t;
    t.MoveTo(5);
    t.Text("Rate => ");
    // A prompt shows as far as it goes; its blank waits for more text.
    EXPECT_EQ(t.Take(), "Rate =>");
    t.Text("0.250");
    t.MoveTo(5);  // the same row: the line goes on
    t.LineEnd();
    t.Text("   ");
    t.LineEnd();  // blanks alone are a blank line
    t.Finish();   // nothing open: no further line end
    EXPECT_EQ(t.Take(), " 0.250\n\n");
}

TEST(Transcript, BytesShowAsTheirCodePageGlyphs) {
    Transcript t;
    t.Text(std::string("\x9c\x01\xb0\x00x", 5));  // a NUL shows as a blank
    t.Finish();
    EXPECT_EQ(t.Take(), "£☺░ x\n");
}

}  // namespace
}  // namespace molvanex
