// The Unix line-editing keys at the rate prompts, through the whole run:
// Ctrl-U and Ctrl-W shape the rate that is written, and Tab -- like every
// control key without an edit -- beeps and types nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

constexpr std::string_view kCtrlU = "\x15";
constexpr std::string_view kCtrlW = "\x17";
constexpr std::string_view kCtrlA = "\x01";
constexpr std::string_view kCtrlK = "\x0b";
constexpr std::string_view kTab = "\t";

TEST(LineKeysAtPrompt, CtrlUAndCtrlWEditTheRateAndTabBeepsWithoutTyping) {
    RunFolder folder;
    RunDriver run(folder.path());
    const int low = kLowPromptRow;

    // A wrong rate wiped with Ctrl-U, then a stray word after the right one
    // taken back with Ctrl-W and a Backspace for its blank.
    run.TypeWhenWaiting("7.777" + std::string(kCtrlU));
    run.WhenWaiting([&] {
        EXPECT_EQ(run.Row(low), Trimmed(kLowPrompt)) << "Ctrl-U deletes to the start";
        EXPECT_EQ(run.Cursor(), (std::pair<int, int>{low, kEntryColumn}));
        run.Type("0.250 typo" + std::string(kCtrlW));
    });
    run.WhenWaiting([&] {
        EXPECT_EQ(run.Row(low), Echo(kLowPrompt, "0.250")) << "Ctrl-W deletes the last word";
        EXPECT_EQ(run.Cursor(), (std::pair<int, int>{low, kEntryColumn + 6}));
        EXPECT_EQ(run.Bells(), 0);
        run.Type("\b" + std::string(kTab));
    });
    run.WhenWaiting([&] {
        EXPECT_EQ(run.Row(low), Echo(kLowPrompt, "0.250")) << "Tab typed nothing";
        EXPECT_EQ(run.Cursor(), (std::pair<int, int>{low, kEntryColumn + 5}));
        EXPECT_EQ(run.Bells(), 1) << "Tab beeps";
        // The 9600 rate: Tab between the digits, and a wrong start cut off
        // with Ctrl-A, Ctrl-K.
        run.Type("\r9.9" + std::string(kCtrlA) + std::string(kCtrlK) + "0.3" + std::string(kTab) +
                 "80\r");
    });
    run.WhenWaiting([&] {
        ExpectReviewScreen(run, "0.250", "0.380");
        EXPECT_EQ(run.Bells(), 2);
        run.Type("y");
    });

    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(run.script_ran_out());
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
}

}  // namespace
}  // namespace molvanex::scenario
