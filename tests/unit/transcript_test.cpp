// The plain-text transcript: lines as the console writes them, blank lines
// between screens, trailing blanks held back, glyphs as UTF-8.
#include "services/console/transcript.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// On a terminal that shows only what is sent (TERM=dumb), the answer is
// echoed key by key as a line-mode terminal echoes it: the prompt's blank
// comes before the first character, a change rubs out (BS SP BS) back to
// where the old and the new text agree, and the accepted answer is not
// written a second time.
struct EchoCase {
    const char* name;
    std::vector<std::string> typed;  // the answer after each key
    std::string answer;              // as accepted
    std::string want;                // everything taken after the prompt
};

class TranscriptEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(TranscriptEcho, ShowsEachKeyOnceAndTheAnswerNoMore) {
    const EchoCase& c = GetParam();
    Transcript t;
    t.MoveTo(5);
    t.Text("Rate => ");
    EXPECT_EQ(t.Take(), "Rate =>");
    std::string echoed;
    for (const std::string& now : c.typed) {
        t.Echo(now);
        echoed += t.Take();
    }
    t.Answer(c.answer);
    t.LineEnd();
    EXPECT_EQ(echoed + t.Take(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TranscriptEcho,
    ::testing::Values(EchoCase{"TypedThenEnter", {"0", "0.", "0.2"}, "0.2", " 0.2\n"},
                      EchoCase{"BackspaceRubsOut", {"0", "0.", "0"}, "0", " 0.\b \b\n"},
                      EchoCase{
                          "EscClearsTheLine", {"9", "9.", "9.9", ""}, "", " 9.9\b \b\b \b\b \b\n"},
                      EchoCase{"AChangeInTheMiddleRewritesTheRest",
                               {"0.250", "0.350"},
                               "0.350",
                               " 0.250\b \b\b \b\b \b350\n"},
                      EchoCase{"GlyphsAsUtf8", {"1", "1\x9c"}, "1\x9c", " 1\xc2\xa3\n"},
                      EchoCase{"EnterAloneShowsNothing", {}, "", "\n"}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// A file or a pipe gets the answer once, when it is accepted.
TEST(Transcript, AnAnswerNeverEchoedIsWrittenWhenAccepted) {
    Transcript t;
    t.Text("Rate => ");
    t.Answer("0.250");
    t.LineEnd();
    EXPECT_EQ(t.Take(), "Rate => 0.250\n");
}

}  // namespace
}  // namespace molvanex
