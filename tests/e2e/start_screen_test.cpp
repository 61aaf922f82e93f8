// The start screen, the template's presence and its signature, on the real
// program: the cases that end before any file is written.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.hpp"
#include "tests/harness/case_names.hpp"

namespace molvanex::e2e {
namespace {

// The parameter chooses between no ZIRVO20.BIN at all (false) and an empty one (true); both cases
// must end the same way.
class MissingOrEmptyTemplateOnTerminal : public ::testing::TestWithParam<bool> {};

TEST_P(MissingOrEmptyTemplateOnTerminal, SaysSorryAndLeavesNoFile) {
    const bool empty_file = GetParam();
    ScratchDir dir;
    if (empty_file) testing::WriteFile(dir / "ZIRVO20.BIN", "");
    auto session = Start(dir.path());
    const auto status = session->WaitExit();
    ASSERT_TRUE(status.has_value()) << session->ScreenText();
    EXPECT_EQ(*status, 1);
    // The screen has scrolled up once when the terminal is handed back and once more for the line
    // on standard error, so the sorry text drawn on rows 6 to 8 is read at 6 - up onwards.
    constexpr int up = kHandBackMovedUp + kEndLineMovedUp;
    ExpectStartScreen(*session, up);
    // Row 24 holds the line on standard error after the scroll.
    EXPECT_EQ(session->Row(24), "molvanex: ZIRVO20.BIN: missing or empty");
    EXPECT_EQ(session->Row(6 - up),
              "Sorry!  You must have both MOLVANEX.EXE and ZIRVO20.BIN in the current");
    EXPECT_EQ(session->Row(7 - up), "directory or on the same disk to run MOLVANEX.EXE!");
    EXPECT_EQ(session->Row(8 - up), "");
    EXPECT_EQ(session->Cell(6 - up, 1).fg, kTerminalBrown);
    EXPECT_GE(session->BellCount(), 1);
    // The cursor ends below everything, the title row included, where the
    // shell goes on.
    EXPECT_EQ(session->CursorState().row, 25);
    ExpectCursorBelowEverything(*session);
    EXPECT_TRUE(Files(dir.path()).empty());
    ExpectTerminalHandedBack(*session);
}

// ::testing::Bool gives false, then true; the lambda turns each into a test name.
INSTANTIATE_TEST_SUITE_P(StartScreenOnTerminal, MissingOrEmptyTemplateOnTerminal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "EmptyTemplate" : "NoTemplate";
                         });

class WrongTemplateOnTerminal : public ::testing::TestWithParam<testing::WrongTemplate> {};

TEST_P(WrongTemplateOnTerminal, EndsOnFatalError250WithSuffix0001) {
    const testing::WrongTemplate& c = GetParam();
    // Each case's options make a template whose signature the program rejects.
    RunFolder folder(c.options);
    auto session = Start(folder);
    ASSERT_TRUE(session->WaitForText(kPressAnyKeyToEnd)) << session->ScreenText();
    ExpectStartScreen(*session);
    // No shift here, unlike the missing-template case: the program is still at its key prompt and
    // has not handed the terminal back.
    EXPECT_EQ(session->Row(6), std::string(kFatalError250) + ":0001");
    EXPECT_EQ(session->Row(7), kContact);
    EXPECT_EQ(session->Row(8), kCaptureHint);
    EXPECT_EQ(session->Row(9), kPressAnyKeyToEnd);
    EXPECT_EQ(session->Cell(6, 1).fg, kTerminalBrown);
    EXPECT_GE(session->BellCount(), 1);
    // Still waiting for the key: nothing else is asked afterwards.
    ASSERT_TRUE(StillWaiting(*session));
    session->Send("x");
    const auto status = session->WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 250);
    // Row 10 stays empty, so the key ended the run rather than drawing another prompt.
    EXPECT_EQ(session->Row(10), "") << "no second key prompt";
    // An empty list: the run is expected to write no file.
    folder.ExpectFiles({});
    ExpectTerminalHandedBack(*session);
}

INSTANTIATE_TEST_SUITE_P(StartScreenOnTerminal, WrongTemplateOnTerminal,
                         ::testing::ValuesIn(testing::kWrongTemplates), testing::NameFromWhat());

}  // namespace
}  // namespace molvanex::e2e
