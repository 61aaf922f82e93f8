// Every way a run ends, driven in-process: the screens on the program's own
// screen model, the files left in a real folder, the exit status, and the
// pauses the run makes (on a virtual clock, so they cost no time).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/delay.hpp"
#include "tests/harness/case_names.hpp"
#include "tests/scenario/scenario_support.hpp"
#include "tools/sample_template.hpp"

namespace molvanex::scenario {
namespace {

using namespace std::chrono_literals;

// The pause after the copy and the one after a passed check, as the PC's
// clock ticks them (18 ticks of 54.925 ms a second).
constexpr std::chrono::nanoseconds kCopyPause = 2'965'950us;
constexpr std::chrono::nanoseconds kCheckPause = 4'943'250us;

// The parameter picks the case: true writes a zero-length ZIRVO20.BIN, false leaves no template at
// all. Both must end the same way.
class MissingOrEmptyTemplate : public ::testing::TestWithParam<bool> {};

// No key is typed here, so the false script_ran_out shows that the run never waited for one. It
// ends at once with status 1 and one bell.
TEST_P(MissingOrEmptyTemplate, SaysSorryAndLeavesNoFile) {
    const bool empty_file = GetParam();
    ScratchDir dir;
    if (empty_file) WriteFile(dir / "ZIRVO20.BIN", "");
    RunDriver run(dir.path());
    EXPECT_EQ(run.Run(), 1);
    ExpectStartScreen(run);
    EXPECT_TRUE(RowsAre(run, 6, {kSorry, kSorryDirectory, ""}));
    EXPECT_EQ(run.Attribute(6, 1), kBrownAttribute);
    EXPECT_EQ(run.Bells(), 1);
    // The cursor ends below the blank row, where the shell goes on.
    EXPECT_EQ(run.Cursor(), (std::pair<int, int>{9, 1}));
    EXPECT_TRUE(Files(dir.path()).empty());
    // No pause is recorded, because the run ends before the copy would start.
    EXPECT_TRUE(run.pauses().empty());
    EXPECT_FALSE(run.script_ran_out());
}

// The name generator turns the bool into readable case names instead of numeric suffixes.
INSTANTIATE_TEST_SUITE_P(StartScreen, MissingOrEmptyTemplate, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "EmptyTemplate" : "NoTemplate";
                         });

// Each WrongTemplate holds the RunFolder options that build a faulty template, and a text that
// NameFromWhat turns into the case name.
class WrongTemplateAtTheStart : public ::testing::TestWithParam<WrongTemplate> {};

// The callback runs while the program waits at its key prompt. It checks the screen there, and its
// "x" is the key that ends the run with 250.
TEST_P(WrongTemplateAtTheStart, EndsOnFatalError250WithSuffix0001) {
    const WrongTemplate& c = GetParam();
    RunFolder folder(c.options);
    RunDriver run(folder.path());
    run.WhenWaiting([&] {
        ExpectStartScreen(run);
        // The suffix is joined to kFatalError250 with no space, unlike the padded number form of
        // error 75 further down.
        EXPECT_TRUE(RowsAre(run, 6,
                            {std::string(kFatalError250) + ":0001", kContact, kCaptureHint,
                             kPressAnyKeyToEnd, ""}));
        EXPECT_EQ(run.Attribute(6, 1), kBrownAttribute);
        EXPECT_EQ(run.Bells(), 1);
        run.Type("x");
    });
    EXPECT_EQ(run.Run(), 250);
    EXPECT_FALSE(run.script_ran_out()) << "a second key prompt";
    EXPECT_EQ(run.Row(10), "");
    folder.ExpectFiles({});
}

INSTANTIATE_TEST_SUITE_P(StartScreen, WrongTemplateAtTheStart, ::testing::ValuesIn(kWrongTemplates),
                         NameFromWhat());

// Three callbacks run in order at the program's three waits: the first rate prompt, the second
// rate prompt and the review.
TEST(RunEnds, TypedRatesArePatchedInAndTheCopyBecomesZirvoExe) {
    RunFolder folder;
    RunDriver run(folder.path());
    run.WhenWaiting([&] {
        ExpectRateScreen(run);
        // The copy is complete and carries the template's time stamp.
        EXPECT_TRUE(SameBytes(ReadFile(folder / "ZIRVO.BIN"), folder.image()));
        EXPECT_TRUE(SameTime(ModTime(folder / "ZIRVO.BIN"), kTemplateStamp));
        run.Type("1.234\r");
    });
    run.WhenWaiting([&] {
        // The accepted entry stays echoed on its row, still in brown.
        EXPECT_EQ(run.Row(kLowPromptRow), Echo(kLowPrompt, "1.234"));
        EXPECT_EQ(run.Attribute(kLowPromptRow, kEntryColumn), kBrownAttribute);
        EXPECT_EQ(run.Row(17), "");
        EXPECT_EQ(run.Row(kHighPromptRow), Trimmed(kHighPrompt));
        EXPECT_EQ(run.Cursor(), (std::pair<int, int>{kHighPromptRow, kEntryColumn}));
        run.Type("0.987\r");
    });
    run.WhenWaiting([&] {
        ExpectReviewScreen(run, "1.234", "0.987");
        // The rename to ZIRVO.EXE comes only after the review answer.
        EXPECT_FALSE(std::filesystem::exists(folder / "ZIRVO.EXE")) << "renamed before the answer";
        run.Type("y");
    });
    EXPECT_EQ(run.Run(), 0);
    // WithRates takes the 9600 rate before the 1200/2400 rate: 0.987 was typed second and 1.234
    // first.
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.987", "1.234")}});
    EXPECT_TRUE(RowsAre(run, 13, {kReviewQuestion, kInserting, kCustomized, ""}));
    EXPECT_EQ(run.Row(25), kReviewTitle);
    // The cursor ends on the blank row 16, below the last message on row 15.
    EXPECT_EQ(run.Cursor(), (std::pair<int, int>{16, 1}));
    EXPECT_FALSE(run.script_ran_out());

    // Two pauses: "Step One" stays readable below the start screen, and
    // "Checking" below both answers.
    ASSERT_EQ(run.pauses().size(), 2u);
    EXPECT_EQ(run.pauses()[0].length, kCopyPause);
    // pauses[n].rows is zero-based: rows[2] is screen row 3 and rows[5] is row 6. That is why the
    // prompt rows below are indexed with "- 1".
    EXPECT_EQ(run.pauses()[0].rows[2], kWarningRow);
    EXPECT_EQ(run.pauses()[0].rows[5], kStepOne) << "no question without an old ZIRVO.EXE";
    EXPECT_EQ(run.pauses()[1].length, kCheckPause);
    EXPECT_EQ(run.pauses()[1].rows[kHighPromptRow - 1], Echo(kHighPrompt, "0.987"));
    EXPECT_EQ(run.pauses()[1].rows[kCheckingRow - 1], kChecking);
    // The verdict row is still blank during the check pause, so the verdict is drawn after it.
    EXPECT_EQ(run.pauses()[1].rows[kVerdictRow - 1], "");
}

// The run first asks the overwrite question, then takes an empty Enter at each prompt.
TEST(RunEnds, OldProgramConfirmedWithYIsReplacedAndEmptyAnswersGiveTheDefaults) {
    RunFolder folder;
    folder.AddOldProgram();
    RunDriver run(folder.path());
    run.WhenWaiting([&] {
        ExpectStartScreen(run);
        ExpectOverwriteWarning(run);
        EXPECT_EQ(run.Bells(), 1);
        // The old program is untouched until the answer is given.
        EXPECT_TRUE(SameBytes(ReadFile(folder / "ZIRVO.EXE"), folder.old_program()));
        run.Type("y");
    });
    run.WhenWaiting([&] {
        ExpectRateScreen(run);
        // After Y, the old ZIRVO.EXE is already gone by the time the rate screen shows.
        EXPECT_FALSE(std::filesystem::exists(folder / "ZIRVO.EXE")) << "the old copy was kept";
        run.Type("\r");
    });
    run.WhenWaiting([&] {
        // An empty answer leaves the prompt alone on its row, with no digits echoed.
        EXPECT_EQ(run.Row(kLowPromptRow), Trimmed(kLowPrompt));
        run.Type("\r");
    });
    run.WhenWaiting([&] {
        // These are the defaults that the review shows after two empty answers.
        ExpectReviewScreen(run, "0.213", "0.380");
        run.Type("y");
    });
    EXPECT_EQ(run.Run(), 0);
    // The defaults are the shipped rates: the result is the template itself.
    folder.ExpectFiles({{"ZIRVO.EXE", folder.image()}});
    EXPECT_TRUE(RowsAre(run, 14, {kInserting, kCustomized}));
    ASSERT_GE(run.pauses().size(), 1u);
    // rows[11] is screen row 12. Step One moves below the six-row warning, compared with row 6
    // when there is no old program.
    EXPECT_EQ(run.pauses()[0].rows[11], kStepOne) << "below the question";
}

TEST(RunEnds, DeclinedAtReviewLeavesTheUnpatchedCopyAsZirvoExeWithTheTemplateStamp) {
    struct Case {
        const char* what;
        std::string_view low;
        std::string_view high;
        std::string_view key;
    };
    // An empty rate means Enter alone, which gives the defaults. Ctrl-C and F1 at the review count
    // as any key other than Y.
    const Case cases[] = {
        {"n after typed rates", "1.234", "0.987", "n"},
        {"Ctrl-C is an ordinary key at the review", "", "", kCtrlC},
        {"F1", "", "0.111", kF1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        RunDriver run(folder.path());
        WalkToReview(run, c.low, c.high, [&] {
            // Empty entries are checked against the default rates the review displays.
            ExpectReviewScreen(run, c.low.empty() ? "0.213" : c.low,
                               c.high.empty() ? "0.380" : c.high);
            run.Type(c.key);
        });
        EXPECT_EQ(run.Run(), 0);
        folder.ExpectFiles({{"ZIRVO.EXE", folder.image()}});
        EXPECT_TRUE(SameTime(ModTime(folder / "ZIRVO.EXE"), kTemplateStamp));
        EXPECT_TRUE(RowsAre(run, 14, {kAbortedWithDefaults, kDefaultRatesInstalled, ""}));
        // Declining never prints the Inserting line.
        EXPECT_EQ(run.ScreenText().find(kInserting), std::string::npos);
        EXPECT_FALSE(run.script_ran_out());
    }
}

TEST(RunEnds, OldProgramIsKeptWhenAnyKeyButYAnswersTheQuestion) {
    struct Case {
        const char* what;
        std::string_view key;
    };
    // Each case uses a fresh folder, so an earlier case can leave nothing behind for the next.
    const Case cases[] = {{"n", "n"}, {"Esc", kEsc}, {"F1", kF1}, {"Ctrl-C", kCtrlC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        folder.AddOldProgram();
        RunDriver run(folder.path());
        // TypeWhenWaiting types the key at the first wait, which is the overwrite question.
        run.TypeWhenWaiting(std::string(c.key));
        EXPECT_EQ(run.Run(), 0);
        folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
        EXPECT_TRUE(SameTime(ModTime(folder / "ZIRVO.EXE"), kOldProgramStamp));
        ExpectStartScreen(run);
        ExpectOverwriteWarning(run);
        EXPECT_TRUE(RowsAre(run, 12, {kAbortingCustomization, ""}));
        // Step One never appears, so the copy never started.
        EXPECT_EQ(run.ScreenText().find("Step One"), std::string::npos);
        EXPECT_FALSE(run.script_ran_out());
    }
}

TEST(RunEnds, ReadOnlyOldProgramEndsOnFatalError75AndStays) {
    RunFolder folder;
    // A read-only old program cannot be deleted after Y, so the run ends on error 75 instead.
    folder.AddOldProgram(0444);
    RunDriver run(folder.path());
    // The two scripted waits run in order: "y" at the question, then the check at the fatal-error
    // prompt.
    run.TypeWhenWaiting("y");
    run.WhenWaiting([&] {
        ExpectStartScreen(run);
        ExpectOverwriteWarning(run);
        // The number form: a blank, the digits, a blank.
        EXPECT_TRUE(
            RowsAre(run, 12, {"Fatal error, error code is:  75", kContact, kPressAnyKeyToEnd, ""}));
        // Two bells: one with the overwrite warning, as in the confirmed case above, and one with
        // the fatal error.
        EXPECT_EQ(run.Bells(), 2);
        run.Type("x");
    });
    EXPECT_EQ(run.Run(), 75);
    EXPECT_FALSE(run.script_ran_out()) << "a second key prompt";
    folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
    EXPECT_EQ(run.Row(15), "");
    EXPECT_EQ(run.ScreenText().find("Step One"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "ZIRVO.EXE").c_str(), &st), 0);
    // 07777 keeps the permission and special bits, so the check shows the mode is exactly as set.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_TRUE(SameTime(ModTime(folder / "ZIRVO.EXE"), kOldProgramStamp));
}

TEST(RunEnds, FieldThatIsNotAsShippedEndsPatchingOnFatalError250) {
    struct Case {
        const char* what;
        sample::Broken broken;
        std::string_view key;
        const char* suffix;
        // What the working copy holds afterwards: the fields written before
        // the check that failed.
        bool high_written;
        bool low_written;
    };
    // The written flags follow the order of patching. The 9600 field is checked and written first,
    // then the 1200/2400 field, then the zero mark. Each failure leaves the earlier writes in
    // ZIRVO.BIN. The first case also shows that a capital Y is accepted.
    const Case cases[] = {
        {"9600 field", sample::Broken::HighSpeedRate, "Y", ":0002", false, false},
        {"1200/2400 field", sample::Broken::LowSpeedRate, "y", ":0002", true, false},
        {"zero mark", sample::Broken::ZeroMark, "y", ":0003", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder({48000, c.broken, 20});
        RunDriver run(folder.path());
        WalkToReview(run, "1.234", "0.987", [&] { run.Type(c.key); });
        run.WhenWaiting([&] {
            EXPECT_TRUE(
                RowsAre(run, 13,
                        {kReviewQuestion, kInserting, std::string(kFatalError250) + c.suffix,
                         kContact, kCaptureHint, kPressAnyKeyToEnd, ""}));
            // The error line on row 15 is in brown like the body text.
            EXPECT_EQ(run.Attribute(15, 1), kBrownAttribute);
            EXPECT_EQ(run.Bells(), 1);
            run.Type("x");
        });
        EXPECT_EQ(run.Run(), 250);
        EXPECT_FALSE(run.script_ran_out()) << "a second key prompt";
        // Each rate takes five bytes (N.NNN), written at its field's offset over the template's
        // bytes.
        std::string working_copy = folder.image();
        if (c.high_written) working_copy.replace(kHighSpeedRateOffset, 5, "0.987");
        if (c.low_written) working_copy.replace(kLowSpeedRateOffset, 5, "1.234");
        // After the failure, ZIRVO.BIN is not renamed, and no ZIRVO.EXE exists.
        folder.ExpectFiles({{"ZIRVO.BIN", working_copy}});
        EXPECT_EQ(run.ScreenText().find(kCustomized), std::string::npos);
        // Only an untouched copy is sure to keep the template's stamp, since any write changes it.
        if (!c.high_written) {
            EXPECT_TRUE(SameTime(ModTime(folder / "ZIRVO.BIN"), kTemplateStamp))
                << "the untouched working copy";
        }
    }
}

TEST(RunEnds, BreakAtARatePromptEndsWith130AndLeavesTheWorkingCopy) {
    struct Case {
        const char* what;
        // Entered at the 1200/2400 prompt first; nullptr breaks there.
        const char* first_answer;
        std::string_view typed;
    };
    const Case cases[] = {
        {"Ctrl-C at the 1200/2400 prompt", nullptr, "1.2"},
        {"Ctrl-C at the 9600 prompt", "1.234", "0.9"},
        {"Ctrl-C at once at the 9600 prompt", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        RunDriver run(folder.path());
        // row and prompt follow whichever prompt receives the break.
        int row = kLowPromptRow;
        std::string_view prompt = kLowPrompt;
        if (c.first_answer != nullptr) {
            run.Type(std::string(c.first_answer) + "\r");
            row = kHighPromptRow;
            prompt = kHighPrompt;
        }
        // Any partial entry comes first and stays on screen, followed by the break.
        run.Type(std::string(c.typed) + std::string(kCtrlC));
        // Keys typed before the break are dropped with it: the prompt waits
        // for one more.
        run.Type("zz");
        run.WhenWaiting([&] {
            EXPECT_TRUE(RowsAre(
                run, row, {std::string(prompt) + std::string(c.typed) + "*Break*", kHitAnyKey}));
            // The bottom row still shows the ordinary title, not the review title.
            EXPECT_EQ(run.Row(25), kTitle);
            run.Type("x");
        });
        EXPECT_EQ(run.Run(), 130);
        EXPECT_FALSE(run.script_ran_out());
        // The working copy is left unpatched, and no ZIRVO.EXE is made.
        folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
        EXPECT_EQ(run.Row(row + 2), "");
        // No check ever started, since Checking never appears on screen.
        EXPECT_EQ(run.ScreenText().find(kChecking), std::string::npos);
        EXPECT_TRUE(SameTime(ModTime(folder / "ZIRVO.BIN"), kTemplateStamp));
    }
}

}  // namespace
}  // namespace molvanex::scenario
