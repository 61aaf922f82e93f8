// The rate screen driven in-process: the rate check with its messages and
// pauses, the line editor behind the prompts, and keys typed ahead.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kCheckPause = 4'943'250us;

// Every refusal in one run: each wrong attempt beeps, shows its one message
// for the 5-second pause, and brings the screen back with both prompts
// empty; only the pair that passes reaches the review.
TEST(RateCheckAtPrompts, WrongRatesAreAskedAgainUntilBothPassThenWrittenAsTyped) {
    struct Attempt {
        const char* what;
        std::string_view low;
        std::string_view high;
        std::string_view message;
    };
    const Attempt wrong[] = {
        {"four characters", "0.21", "0.380", kLowInvalid},
        {"six characters", "0.2134", "", kLowInvalid},
        {"a leading blank", " 0.21", "0.380", kLowInvalid},
        {"a comma for the point", "0,213", "0.380", kLowInvalid},
        // Both wrong: only the 1200/2400 rate is reported.
        {"the letter O for the first digit, 9600 wrong too", "O.213", "0.38", kLowInvalid},
        {"a wrong 9600 rate alone", "0.000", "9.99", kHighInvalid},
    };
    RunFolder folder;
    RunDriver run(folder.path());
    int attempt = 0;
    for (const Attempt& a : wrong) {
        run.WhenWaiting([&run, &a, &attempt] {
            SCOPED_TRACE(a.what);
            ExpectRateScreen(run);
            EXPECT_EQ(run.Bells(), attempt++) << "one beep for each refusal";
            run.Type(std::string(a.low) + "\r" + std::string(a.high) + "\r");
        });
    }
    run.WhenWaiting([&] {
        ExpectRateScreen(run);
        run.Type("0.000\r9.999\r");
    });
    run.WhenWaiting([&] {
        ExpectReviewScreen(run, "0.000", "9.999");
        run.Type("y");
    });
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(run.script_ran_out());
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "9.999", "0.000")}});
    EXPECT_EQ(run.Row(15), kCustomized);
    EXPECT_EQ(run.Bells(), static_cast<int>(std::size(wrong)));

    // The copy's pause, one pause for each refusal with its message on the
    // screen, then the pause before the review.
    ASSERT_EQ(run.pauses().size(), std::size(wrong) + 2);
    for (std::size_t i = 0; i < std::size(wrong); ++i) {
        const Attempt& a = wrong[i];
        SCOPED_TRACE(a.what);
        const Pause& pause = run.pauses()[i + 1];
        EXPECT_EQ(pause.length, kCheckPause);
        EXPECT_EQ(pause.rows[kLowPromptRow - 1], Echo(kLowPrompt, a.low));
        EXPECT_EQ(pause.rows[kHighPromptRow - 1], Echo(kHighPrompt, a.high));
        EXPECT_EQ(pause.rows[kCheckingRow - 1], kChecking);
        EXPECT_EQ(pause.rows[kVerdictRow - 1], a.message);
        EXPECT_EQ(pause.rows[kVerdictRow], "") << "one message only";
    }
    EXPECT_EQ(run.pauses().back().length, kCheckPause);
    EXPECT_EQ(run.pauses().back().rows[kVerdictRow - 1], "");
}

// The line editor behind the prompts, judged by its echo, its cursor and the
// text the review shows. Each step waits for the program to take the keys
// before it looks.
TEST(LineEditorAtPrompt, EditingKeysShapeTheAcceptedText) {
    RunFolder folder;
    RunDriver run(folder.path());
    const int low = kLowPromptRow;
    const int high = kHighPromptRow;
    const int c = kEntryColumn;
    using Cursor = std::pair<int, int>;
    // Types `keys` at the next wait, after checking what the last keys did.
    auto then = [&run](std::string keys, std::function<void()> check) {
        run.WhenWaiting([&run, keys = std::move(keys), check = std::move(check)] {
            check();
            run.Type(keys);
        });
    };

    then("5.555", [] {});
    then(std::string(kHome), [&] {
        EXPECT_EQ(run.Row(low), Echo(kLowPrompt, "5.555"));
        EXPECT_EQ(run.Cursor(), (Cursor{low, c + 5}));
    });
    then(std::string(kLeft), [&] { EXPECT_EQ(run.Cursor(), (Cursor{low, c})); });
    // Nowhere to go: refused with a beep.
    then("1", [&] {
        EXPECT_EQ(run.Bells(), 1);
        EXPECT_EQ(run.Cursor(), (Cursor{low, c}));
    });
    // Overwrite mode: the 1 replaced the 5.
    then(std::string(kEnd), [&] {
        EXPECT_EQ(run.Row(low), Echo(kLowPrompt, "1.555"));
        EXPECT_EQ(run.Cursor(), (Cursor{low, c + 1}));
    });
    then(std::string(kBackspace), [&] { EXPECT_EQ(run.Cursor(), (Cursor{low, c + 5})); });
    then(std::string(kRight), [&] {
        EXPECT_EQ(run.Row(low), Echo(kLowPrompt, "1.55"));
        EXPECT_EQ(run.Cursor(), (Cursor{low, c + 4}));
    });
    // Right at the end appended a blank.
    then("7", [&] { EXPECT_EQ(run.Cursor(), (Cursor{low, c + 5})); });
    then(std::string(kLeft) + std::string(kLeft),
         [&] { EXPECT_EQ(run.Row(low), Echo(kLowPrompt, "1.55 7")); });
    then(std::string(kDel), [&] { EXPECT_EQ(run.Cursor(), (Cursor{low, c + 4})); });
    // Del took the blank out. Insert mode switched on here ends with this
    // prompt.
    then(std::string(kIns) + "\r", [&] {
        EXPECT_EQ(run.Row(low), Echo(kLowPrompt, "1.557"));
        EXPECT_EQ(run.Cursor(), (Cursor{low, c + 4}));
    });

    then("8.8", [&] {
        EXPECT_EQ(run.Row(low), Echo(kLowPrompt, "1.557"));
        EXPECT_EQ(run.Row(high), Trimmed(kHighPrompt));
        EXPECT_EQ(run.Cursor(), (Cursor{high, c}));
    });
    // A lone Esc: told from a key sequence once the rest fails to come.
    then(std::string(kEsc), [&] { EXPECT_EQ(run.Row(high), Echo(kHighPrompt, "8.8")); });
    then("0.29", [&] {
        EXPECT_EQ(run.Row(high), Trimmed(kHighPrompt)) << "Esc clears the whole text";
        EXPECT_EQ(run.Cursor(), (Cursor{high, c}));
        EXPECT_EQ(run.Bells(), 1) << "Esc does not beep";
    });
    then(std::string(kLeft), [&] { EXPECT_EQ(run.Row(high), Echo(kHighPrompt, "0.29")); });
    // A new prompt starts in overwrite mode.
    then("5", [&] { EXPECT_EQ(run.Cursor(), (Cursor{high, c + 3})); });
    then(std::string(kLeft) + std::string(kLeft),
         [&] { EXPECT_EQ(run.Row(high), Echo(kHighPrompt, "0.25")); });
    then(std::string(kIns) + "1", [&] { EXPECT_EQ(run.Cursor(), (Cursor{high, c + 2})); });
    // Inserted before the 2.
    then("\r", [&] {
        EXPECT_EQ(run.Row(high), Echo(kHighPrompt, "0.125"));
        EXPECT_EQ(run.Cursor(), (Cursor{high, c + 3}));
    });
    then("y", [&] { ExpectReviewScreen(run, "1.557", "0.125"); });

    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(run.script_ran_out());
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.125", "1.557")}});
}

TEST(LineEditorAtPrompt, TextStopsAt255BytesAcrossWrappedRowsAndEscClearsItAll) {
    RunFolder folder;
    RunDriver run(folder.path());
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += static_cast<char>('0' + i % 10);
    const std::string kept = typed.substr(0, 255);

    run.TypeAtAPersonsPace(typed);
    run.WhenWaiting([&] {
        // 30 bytes fill row 16 after the prompt, rows 17 and 18 take 80 each
        // and row 19 the last 65; the 45 bytes beyond 255 were refused one
        // by one.
        EXPECT_EQ(run.Bells(), 45);
        EXPECT_TRUE(RowsAre(run, kLowPromptRow,
                            {std::string(kLowPrompt) + kept.substr(0, 30), kept.substr(30, 80),
                             kept.substr(110, 80), kept.substr(190, 65), ""}));
        EXPECT_EQ(run.Row(3), kStepTwo) << "nothing scrolled";
        EXPECT_EQ(run.Cursor(), (std::pair<int, int>{19, 66}));
        run.Type(kEsc);
    });
    run.WhenWaiting([&] {
        EXPECT_TRUE(RowsAre(run, kLowPromptRow, {Trimmed(kLowPrompt), "", "", "", ""}));
        EXPECT_EQ(run.Cursor(), (std::pair<int, int>{kLowPromptRow, kEntryColumn}));
        EXPECT_EQ(run.Bells(), 45) << "Esc beeps";
        // The text starts afresh where the prompt ends, and a break lands
        // after it.
        run.Type("3.3" + std::string(kCtrlC));
    });
    run.WhenWaiting([&] {
        EXPECT_TRUE(RowsAre(run, kLowPromptRow, {Echo(kLowPrompt, "3.3*Break*"), kHitAnyKey}));
        run.Type("x");
    });
    EXPECT_EQ(run.Run(), 130);
    EXPECT_FALSE(run.script_ran_out());
    folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
}

// Keys typed during the pauses wait in the keyboard buffer for the prompt
// that takes them. (That the terminal does not echo them meanwhile shows
// only on a real terminal: the end-to-end run types ahead too.)
TEST(TypeAhead, RatesAndConfirmationTypedDuringThePausesAreTaken) {
    RunFolder folder;
    RunDriver run(folder.path());
    bool typed_during_copy_pause = false;
    bool typed_during_check_pause = false;
    run.clock().on_sleep = [&, record = run.clock().on_sleep](std::chrono::nanoseconds length) {
        record(length);
        if (!typed_during_copy_pause) {
            // The 3-second pause after the copy is running now.
            EXPECT_EQ(run.Row(6), kStepOne);
            run.Type("2.468\r0.135\r");
            typed_during_copy_pause = true;
        } else if (!typed_during_check_pause) {
            // The 5-second pause after the check is running now.
            EXPECT_EQ(run.Row(kCheckingRow), kChecking);
            EXPECT_EQ(run.Row(kLowPromptRow), Echo(kLowPrompt, "2.468"));
            EXPECT_EQ(run.Row(kHighPromptRow), Echo(kHighPrompt, "0.135"));
            run.Type("y");
            typed_during_check_pause = true;
        }
    };
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(run.script_ran_out()) << "the program waited for a key";
    EXPECT_TRUE(typed_during_check_pause);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.135", "2.468")}});
    ExpectReviewScreen(run, "2.468", "0.135");
    EXPECT_TRUE(RowsAre(run, 14, {kInserting, kCustomized}));
    ASSERT_EQ(run.pauses().size(), 2u);
}

}  // namespace
}  // namespace molvanex::scenario
