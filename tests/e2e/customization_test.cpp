// The customization run end to end, on the real program: every way a run
// ends, the rate check and the line editor at the real prompts, and keys
// typed ahead during the pauses.
//
// A run pauses for real (3 s after the copy, 5 s after every rate check), so
// each run here checks as much as it can at once: the screens, the files left
// behind, the exit status, and that the template kept its bytes and its time
// stamp.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/e2e_support.hpp"

namespace molvanex::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kLowPromptRow = 16;
constexpr int kHighPromptRow = 18;
constexpr int kCheckingRow = 19;
constexpr int kVerdictRow = 20;
constexpr int kEntryColumn = 51;  // the first cell after either prompt
constexpr std::string_view kChecking = "Checking for valid information, please wait...";
constexpr std::string_view kLowInvalid =
    "Invalid information entered for 1200/2400 baud rates, try again...";
constexpr std::string_view kHighInvalid =
    "Invalid information entered for 9600 baud rates, try again...";

// Keys as an xterm sends them.
constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kF1 = "\x1bOP";
constexpr std::string_view kLeft = "\x1b[D";
constexpr std::string_view kRight = "\x1b[C";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEnd = "\x1b[F";
constexpr std::string_view kDel = "\x1b[3~";
constexpr std::string_view kIns = "\x1b[2~";
constexpr std::string_view kBackspace = "\x7f";

// A prompt's row as the screen shows it after `typed` was entered.
std::string Echo(std::string_view prompt, std::string_view typed) {
    return Trimmed(std::string(prompt) + std::string(typed));
}

// The end every run must reach: the exit status, exactly the template and
// `files` in the folder (the template with its bytes and its time stamp
// still), and the terminal as the shell left it.
void ExpectCleanEnd(const TerminalSession& s, std::optional<int> status, int expected_status,
                    const RunFolder& folder, const std::map<std::string, std::string>& files) {
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, expected_status);
    folder.ExpectFiles(files);
    ExpectTerminalHandedBack(s);
}

bool RowIs(TerminalSession& s, int row, const std::string& text,
           std::chrono::milliseconds timeout = testing::kDefaultWait) {
    return s.WaitFor([&] { return s.Row(row) == text; }, timeout);
}

bool CursorAt(TerminalSession& s, int row, int col) {
    return s.WaitFor([&] {
        const auto cursor = s.CursorState();
        return cursor.row == row && cursor.col == col;
    });
}

// A rate prompt waiting for its first key: nothing typed after it yet.
bool AtPrompt(TerminalSession& s, int row, std::string_view prompt,
              std::chrono::milliseconds timeout = testing::kDefaultWait) {
    return s.WaitFor(
        [&] {
            const auto cursor = s.CursorState();
            return s.Row(row) == Trimmed(prompt) && cursor.visible &&
                   cursor.row == row && cursor.col == kEntryColumn;
        },
        timeout);
}

// The rate screen freshly drawn (after the copy's pause or a rejection's),
// its first prompt waiting.
bool AtFreshRateScreen(TerminalSession& s) {
    return s.WaitFor(
        [&] {
            const auto cursor = s.CursorState();
            return s.Row(kLowPromptRow) == Trimmed(kLowPrompt) &&
                   s.Row(kCheckingRow).empty() && cursor.visible && cursor.row == kLowPromptRow;
        },
        kPauseWait);
}

// Types both answers, each ended with Enter, and waits for the check.
bool EnterRates(TerminalSession& s, std::string_view low, std::string_view high) {
    s.Send(std::string(low) + "\r");
    if (!AtPrompt(s, kHighPromptRow, kHighPrompt)) return false;
    s.Send(std::string(high) + "\r");
    return s.WaitForRow(kCheckingRow, kChecking);
}

void ExpectRateScreen(const TerminalSession& s) {
    EXPECT_EQ(s.Row(25), kTitle);
    EXPECT_EQ(s.Row(1), "");
    EXPECT_EQ(s.Row(2), "");
    EXPECT_EQ(s.Row(3), kStepTwo);
    EXPECT_EQ(s.Row(4), "");
    EXPECT_EQ(s.Row(5), "The following information must be entered in PER MINUTE costs, and in the");
    EXPECT_EQ(s.Row(6), "format:");
    EXPECT_EQ(s.Row(7), "");
    EXPECT_EQ(s.Row(8), "        N.NNN");
    EXPECT_EQ(s.Row(9), "");
    EXPECT_EQ(s.Row(10), "that is, one digit for dollars per minute (or a zero), a decimal point,");
    EXPECT_EQ(s.Row(11), "then two digits for cents per minute, then one digit for tenths of a cent");
    EXPECT_EQ(s.Row(12), "per minute (or a zero).  MOLVANEX will not proceed until you have entered");
    EXPECT_EQ(s.Row(13), "the proper information.  See the ZIRVO.DOC file for information on how to");
    EXPECT_EQ(s.Row(14), "calculate your proper per-minute charges...");
    EXPECT_EQ(s.Row(15), "");
    EXPECT_EQ(s.Row(kLowPromptRow), Trimmed(kLowPrompt));
    for (int row = 17; row <= 24; ++row) EXPECT_EQ(s.Row(row), "") << "row " << row;
    for (int col = 9; col <= 13; ++col) {
        EXPECT_EQ(s.Cell(8, col).fg, kRed) << "col " << col;
        EXPECT_FALSE(s.Cell(8, col).blink) << "col " << col;
    }
    for (int row : {3, 5, 10, 14, kLowPromptRow, 25}) {
        EXPECT_EQ(s.Cell(row, 1).fg, kBrown) << "row " << row;
        EXPECT_EQ(s.Cell(row, 1).bg, kBlack) << "row " << row;
    }
}

void ExpectReviewScreen(const TerminalSession& s, std::string_view low, std::string_view high) {
    EXPECT_EQ(s.Row(25), kReviewTitle);
    EXPECT_EQ(s.Row(1), "");
    EXPECT_EQ(s.Row(2), "");
    EXPECT_EQ(s.Row(3), "Ready to complete customization!  Please review the following information");
    EXPECT_EQ(s.Row(4), "to ensure that it is correct.  If you are ready to proceed, press the 'Y' key");
    EXPECT_EQ(s.Row(5), "to customize ZIRVO.  If you do NOT press 'Y', then you will have a copy of");
    EXPECT_EQ(s.Row(6), "ZIRVO set up for CompuServe's 1200/2400/9600 baud access rates effective as");
    EXPECT_EQ(s.Row(7), "of 04/01/1991.");
    EXPECT_EQ(s.Row(8), "");
    EXPECT_EQ(s.Row(9), std::string(kLowReviewLabel) + std::string(low));
    EXPECT_EQ(s.Row(10), "");
    EXPECT_EQ(s.Row(11), std::string(kHighReviewLabel) + std::string(high));
    EXPECT_EQ(s.Row(12), "");
    EXPECT_EQ(s.Row(13), kReviewQuestion);
    for (int row : {3, 9, 11, 13, 25}) EXPECT_EQ(s.Cell(row, 1).fg, kBrown) << "row " << row;
    EXPECT_EQ(s.Cell(9, 46).fg, kBrown);
}

// Rows 6 to 11: the question before an existing ZIRVO.EXE is destroyed.
void ExpectOverwriteWarning(const TerminalSession& s) {
    EXPECT_EQ(s.Row(6),
              "WARNING!  A copy of ZIRVO.EXE is already on this disk.  If you proceed with");
    EXPECT_EQ(s.Row(7), "the customization process, it will be destroyed.");
    EXPECT_EQ(s.Row(8), "");
    EXPECT_EQ(s.Row(9),
              "Please press 'Y' to confirm that you wish to proceed and have the old copy");
    EXPECT_EQ(s.Row(10),
              "of ZIRVO.EXE erased.  Pressing ANY OTHER KEY will cause the process to be");
    EXPECT_EQ(s.Row(11), "aborted and the old copy kept intact.");
    EXPECT_EQ(s.Cell(6, 1).fg, kBrown);
    EXPECT_FALSE(s.Cell(6, 1).blink);
}

// ---------------------------------------------------------------------------
// The ends of a run.

TEST(RunEnds, TypedRatesArePatchedInAndTheCopyBecomesZirvoExe) {
    RunFolder folder;
    auto session = Start(folder);
    ASSERT_TRUE(session->WaitForText(kStepOne)) << session->ScreenText();
    ExpectStartScreen(*session);
    EXPECT_EQ(session->Row(6), kStepOne) << "no question without an old ZIRVO.EXE";

    ASSERT_TRUE(AtFreshRateScreen(*session)) << session->ScreenText();
    ExpectRateScreen(*session);
    // The copy is complete and carries the template's time stamp.
    EXPECT_TRUE(SameBytes(testing::ReadFile(folder / "ZIRVO.BIN"), folder.image()));
    EXPECT_TRUE(SameTime(testing::ModTime(folder / "ZIRVO.BIN"), kTemplateStamp));

    session->Send("1.234\r");
    ASSERT_TRUE(AtPrompt(*session, kHighPromptRow, kHighPrompt)) << session->ScreenText();
    EXPECT_EQ(session->Row(kLowPromptRow), Echo(kLowPrompt, "1.234"));
    EXPECT_EQ(session->Cell(kLowPromptRow, kEntryColumn).fg, kBrown);
    EXPECT_EQ(session->Row(17), "");
    session->Send("0.987\r");
    ASSERT_TRUE(session->WaitForRow(kCheckingRow, kChecking)) << session->ScreenText();
    EXPECT_EQ(session->Row(kHighPromptRow), Echo(kHighPrompt, "0.987"));
    EXPECT_EQ(session->Row(kVerdictRow), "");

    ASSERT_TRUE(session->WaitForText(kReviewQuestion, kPauseWait)) << session->ScreenText();
    ExpectReviewScreen(*session, "1.234", "0.987");
    EXPECT_TRUE(StillWaiting(*session));
    EXPECT_FALSE(std::filesystem::exists(folder / "ZIRVO.EXE")) << "renamed before the answer";

    session->Send("y");
    const auto status = session->WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
        *session, status, 0, folder, {{"ZIRVO.EXE", WithRates(folder.image(), "0.987", "1.234")}}));
    EXPECT_EQ(session->Row(14), kInserting);
    EXPECT_EQ(session->Row(15), kCustomized);
    EXPECT_EQ(session->Row(16), "");
    EXPECT_EQ(session->Row(25), kReviewTitle);
    EXPECT_EQ(session->CursorState().row, 16);
    EXPECT_EQ(session->CursorState().col, 1);

    const std::string exe = testing::ReadFile(folder / "ZIRVO.EXE");
    EXPECT_EQ(exe.size(), folder.image().size());
    EXPECT_EQ(exe.substr(kHighSpeedRateOffset, 5), "0.987");
    EXPECT_EQ(exe.substr(kLowSpeedRateOffset, 5), "1.234");
}

TEST(RunEnds, OldProgramConfirmedWithYIsReplacedAndEmptyAnswersGiveTheDefaults) {
    RunFolder folder;
    folder.AddOldProgram();
    auto session = Start(folder);
    ASSERT_TRUE(session->WaitForText("aborted and the old copy kept intact."))
        << session->ScreenText();
    ExpectStartScreen(*session);
    ExpectOverwriteWarning(*session);
    EXPECT_GE(session->BellCount(), 1);
    EXPECT_TRUE(StillWaiting(*session));
    EXPECT_TRUE(SameBytes(testing::ReadFile(folder / "ZIRVO.EXE"), folder.old_program()));

    session->Send("y");
    ASSERT_TRUE(session->WaitForRow(12, kStepOne)) << session->ScreenText();
    ASSERT_TRUE(AtFreshRateScreen(*session)) << session->ScreenText();
    EXPECT_FALSE(std::filesystem::exists(folder / "ZIRVO.EXE")) << "the old copy was kept";

    ASSERT_TRUE(EnterRates(*session, "", "")) << session->ScreenText();
    EXPECT_EQ(session->Row(kLowPromptRow), Trimmed(kLowPrompt));
    EXPECT_EQ(session->Row(kHighPromptRow), Trimmed(kHighPrompt));
    ASSERT_TRUE(session->WaitForText(kReviewQuestion, kPauseWait)) << session->ScreenText();
    ExpectReviewScreen(*session, "0.213", "0.380");

    session->Send("y");
    const auto status = session->WaitExit();
    // The defaults are the shipped rates: the result is the template itself.
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
        *session, status, 0, folder, {{"ZIRVO.EXE", folder.image()}}));
    EXPECT_EQ(session->Row(14), kInserting);
    EXPECT_EQ(session->Row(15), kCustomized);
}

TEST(RunEnds, DeclinedAtReviewLeavesTheUnpatchedCopyAsZirvoExeWithTheTemplateStamp) {
    struct Case {
        const char* what;
        std::string_view low;
        std::string_view high;
        std::string_view key;
    };
    const Case cases[] = {
        {"n after typed rates", "1.234", "0.987", "n"},
        {"Ctrl-C is an ordinary key at the review", "", "", kCtrlC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        auto session = Start(folder);
        ASSERT_TRUE(AtFreshRateScreen(*session)) << session->ScreenText();
        ASSERT_TRUE(EnterRates(*session, c.low, c.high)) << session->ScreenText();
        ASSERT_TRUE(session->WaitForText(kReviewQuestion, kPauseWait)) << session->ScreenText();
        ExpectReviewScreen(*session, c.low.empty() ? "0.213" : c.low,
                           c.high.empty() ? "0.380" : c.high);

        session->Send(c.key);
        const auto status = session->WaitExit();
        ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
            *session, status, 0, folder, {{"ZIRVO.EXE", folder.image()}}));
        EXPECT_EQ(session->Row(14), kAbortedWithDefaults);
        EXPECT_EQ(session->Row(15), kDefaultRatesInstalled);
        EXPECT_EQ(session->Row(16), "");
        EXPECT_EQ(session->ScreenText().find(kInserting), std::string::npos);
        EXPECT_TRUE(SameTime(testing::ModTime(folder / "ZIRVO.EXE"), kTemplateStamp));
    }
}

TEST(RunEnds, OldProgramIsKeptWhenAnyKeyButYAnswersTheQuestion) {
    struct Case {
        const char* what;
        std::string_view key;
    };
    const Case cases[] = {{"n", "n"}, {"Esc", kEsc}, {"F1", kF1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        folder.AddOldProgram();
        auto session = Start(folder);
        ASSERT_TRUE(session->WaitForText("aborted and the old copy kept intact."))
            << session->ScreenText();
        EXPECT_TRUE(StillWaiting(*session));

        session->Send(c.key);
        const auto status = session->WaitExit();
        ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
            *session, status, 0, folder, {{"ZIRVO.EXE", folder.old_program()}}));
        ExpectStartScreen(*session);
        ExpectOverwriteWarning(*session);
        EXPECT_EQ(session->Row(12), "Aborting customization process!");
        EXPECT_EQ(session->Row(13), "");
        EXPECT_EQ(session->ScreenText().find("Step One"), std::string::npos);
        EXPECT_TRUE(SameTime(testing::ModTime(folder / "ZIRVO.EXE"), kOldProgramStamp));
    }
}

TEST(RunEnds, ReadOnlyOldProgramEndsOnFatalError75AndStays) {
    RunFolder folder;
    folder.AddOldProgram(0444);
    auto session = Start(folder);
    ASSERT_TRUE(session->WaitForText("aborted and the old copy kept intact."))
        << session->ScreenText();
    const int bells = session->BellCount();

    session->Send("y");
    ASSERT_TRUE(session->WaitForText(kPressAnyKeyToEnd)) << session->ScreenText();
    ExpectStartScreen(*session);
    ExpectOverwriteWarning(*session);
    // The number form: a blank, the digits, a blank.
    EXPECT_EQ(session->Row(12), "Fatal error, error code is:  75");
    EXPECT_EQ(session->Row(13), kContact);
    EXPECT_EQ(session->Row(14), kPressAnyKeyToEnd);
    EXPECT_GT(session->BellCount(), bells);
    EXPECT_TRUE(StillWaiting(*session));

    session->Send("x");
    const auto status = session->WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
        *session, status, 75, folder, {{"ZIRVO.EXE", folder.old_program()}}));
    EXPECT_EQ(session->Row(15), "") << "no second key prompt";
    EXPECT_EQ(session->ScreenText().find("Step One"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "ZIRVO.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_TRUE(SameTime(testing::ModTime(folder / "ZIRVO.EXE"), kOldProgramStamp));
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
    const Case cases[] = {
        {"9600 field", sample::Broken::HighSpeedRate, "Y", ":0002", false, false},
        {"1200/2400 field", sample::Broken::LowSpeedRate, "y", ":0002", true, false},
        {"zero mark", sample::Broken::ZeroMark, "y", ":0003", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder({48000, c.broken, 20});
        auto session = Start(folder);
        ASSERT_TRUE(AtFreshRateScreen(*session)) << session->ScreenText();
        ASSERT_TRUE(EnterRates(*session, "1.234", "0.987")) << session->ScreenText();
        ASSERT_TRUE(session->WaitForText(kReviewQuestion, kPauseWait)) << session->ScreenText();
        const int bells = session->BellCount();

        session->Send(c.key);
        ASSERT_TRUE(session->WaitForText(kPressAnyKeyToEnd)) << session->ScreenText();
        EXPECT_EQ(session->Row(13), kReviewQuestion);
        EXPECT_EQ(session->Row(14), kInserting);
        EXPECT_EQ(session->Row(15), std::string(kFatalError250) + c.suffix);
        EXPECT_EQ(session->Row(16), kContact);
        EXPECT_EQ(session->Row(17), kCaptureHint);
        EXPECT_EQ(session->Row(18), kPressAnyKeyToEnd);
        EXPECT_EQ(session->Cell(15, 1).fg, kBrown);
        EXPECT_GT(session->BellCount(), bells);
        EXPECT_TRUE(StillWaiting(*session));

        session->Send("x");
        const auto status = session->WaitExit();
        std::string working_copy = folder.image();
        if (c.high_written) working_copy.replace(kHighSpeedRateOffset, 5, "0.987");
        if (c.low_written) working_copy.replace(kLowSpeedRateOffset, 5, "1.234");
        ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
            *session, status, 250, folder, {{"ZIRVO.BIN", working_copy}}));
        EXPECT_EQ(session->Row(19), "") << "no second key prompt";
        EXPECT_EQ(session->ScreenText().find(kCustomized), std::string::npos);
        if (!c.high_written) {
            EXPECT_TRUE(SameTime(testing::ModTime(folder / "ZIRVO.BIN"), kTemplateStamp))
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
        bool by_signal;  // SIGINT, the Ctrl-Break of a terminal, instead of Ctrl-C
    };
    const Case cases[] = {
        {"Ctrl-C at the 1200/2400 prompt", nullptr, "1.2", false},
        {"Ctrl-C at the 9600 prompt", "1.234", "0.9", false},
        {"SIGINT at the 9600 prompt", "", "7.7", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        auto session = Start(folder);
        ASSERT_TRUE(AtFreshRateScreen(*session)) << session->ScreenText();
        int row = kLowPromptRow;
        std::string_view prompt = kLowPrompt;
        if (c.first_answer != nullptr) {
            session->Send(std::string(c.first_answer) + "\r");
            row = kHighPromptRow;
            prompt = kHighPrompt;
            ASSERT_TRUE(AtPrompt(*session, row, prompt)) << session->ScreenText();
        }
        session->Send(c.typed);
        ASSERT_TRUE(RowIs(*session, row, Echo(prompt, c.typed))) << session->ScreenText();

        if (c.by_signal)
            session->Signal(SIGINT);
        else
            session->Send(kCtrlC);
        ASSERT_TRUE(session->WaitForText(kHitAnyKey)) << session->ScreenText();
        EXPECT_EQ(session->Row(row), Echo(prompt, c.typed) + "*Break*");
        EXPECT_EQ(session->Row(row + 1), kHitAnyKey);
        EXPECT_EQ(session->Row(25), kTitle);
        EXPECT_TRUE(StillWaiting(*session));

        const auto status = PressKeyUntilExit(*session, "x");
        ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
            *session, status, 130, folder, {{"ZIRVO.BIN", folder.image()}}));
        EXPECT_EQ(session->Row(row + 2), "");
        EXPECT_EQ(session->ScreenText().find(kChecking), std::string::npos);
        EXPECT_TRUE(SameTime(testing::ModTime(folder / "ZIRVO.BIN"), kTemplateStamp));
    }
}

// ---------------------------------------------------------------------------
// The rate check at the real prompts. Every refusal pauses, so all of them
// share one run: each wrong attempt must bring the screen back with both
// prompts empty, and only the pair that passes reaches the review.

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
    auto session = Start(folder);
    for (const Attempt& a : wrong) {
        SCOPED_TRACE(a.what);
        ASSERT_TRUE(AtFreshRateScreen(*session)) << session->ScreenText();
        EXPECT_EQ(session->Row(3), kStepTwo);
        EXPECT_EQ(session->Row(kHighPromptRow), "");
        EXPECT_EQ(session->Row(kVerdictRow), "");
        const int bells = session->BellCount();

        ASSERT_TRUE(EnterRates(*session, a.low, a.high)) << session->ScreenText();
        ASSERT_TRUE(session->WaitForRow(kVerdictRow, a.message)) << session->ScreenText();
        EXPECT_EQ(session->Row(kVerdictRow), a.message);
        EXPECT_EQ(session->Row(kVerdictRow + 1), "") << "one message only";
        EXPECT_EQ(session->Row(kLowPromptRow), Echo(kLowPrompt, a.low));
        EXPECT_EQ(session->Row(kHighPromptRow), Echo(kHighPrompt, a.high));
        EXPECT_GT(session->BellCount(), bells);
    }

    ASSERT_TRUE(AtFreshRateScreen(*session)) << session->ScreenText();
    ASSERT_TRUE(EnterRates(*session, "0.000", "9.999")) << session->ScreenText();
    ASSERT_TRUE(session->WaitForText(kReviewQuestion, kPauseWait)) << session->ScreenText();
    ExpectReviewScreen(*session, "0.000", "9.999");
    session->Send("y");
    const auto status = session->WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
        *session, status, 0, folder, {{"ZIRVO.EXE", WithRates(folder.image(), "9.999", "0.000")}}));
    EXPECT_EQ(session->Row(15), kCustomized);
}

// ---------------------------------------------------------------------------
// The line editor behind the prompts, judged by its echo and by the text the
// review shows.

TEST(LineEditorAtPrompt, EditingKeysShapeTheAcceptedText) {
    RunFolder folder;
    auto session = Start(folder);
    ASSERT_TRUE(AtFreshRateScreen(*session)) << session->ScreenText();
    TerminalSession& s = *session;
    const int low = kLowPromptRow;
    const int c = kEntryColumn;

    // 1200/2400 prompt.
    s.Send("5.555");
    ASSERT_TRUE(RowIs(s, low, Echo(kLowPrompt, "5.555"))) << s.ScreenText();
    ASSERT_TRUE(CursorAt(s, low, c + 5));
    s.Send(kHome);
    ASSERT_TRUE(CursorAt(s, low, c));
    const int bells = s.BellCount();
    s.Send(kLeft);  // nowhere to go: refused with a beep
    ASSERT_TRUE(s.WaitFor([&] { return s.BellCount() > bells; })) << "no beep";
    EXPECT_EQ(s.CursorState().col, c);
    s.Send("1");  // overwrite mode: replaces the 5
    ASSERT_TRUE(RowIs(s, low, Echo(kLowPrompt, "1.555"))) << s.Row(low);
    EXPECT_TRUE(CursorAt(s, low, c + 1));
    s.Send(kEnd);
    ASSERT_TRUE(CursorAt(s, low, c + 5));
    s.Send(kBackspace);
    ASSERT_TRUE(RowIs(s, low, Echo(kLowPrompt, "1.55"))) << s.Row(low);
    EXPECT_TRUE(CursorAt(s, low, c + 4));
    s.Send(kRight);  // at the end: appends a blank
    ASSERT_TRUE(CursorAt(s, low, c + 5));
    s.Send("7");
    ASSERT_TRUE(RowIs(s, low, Echo(kLowPrompt, "1.55 7"))) << s.Row(low);
    s.Send(std::string(kLeft) + std::string(kLeft));
    ASSERT_TRUE(CursorAt(s, low, c + 4));
    s.Send(kDel);  // takes the blank out
    ASSERT_TRUE(RowIs(s, low, Echo(kLowPrompt, "1.557"))) << s.Row(low);
    EXPECT_TRUE(CursorAt(s, low, c + 4));
    // Insert mode switched on here ends with this prompt.
    s.Send(kIns);
    s.Send("\r");

    // 9600 prompt.
    ASSERT_TRUE(AtPrompt(s, kHighPromptRow, kHighPrompt)) << s.ScreenText();
    EXPECT_EQ(s.Row(low), Echo(kLowPrompt, "1.557"));
    s.Send("8.8");
    ASSERT_TRUE(RowIs(s, kHighPromptRow, Echo(kHighPrompt, "8.8"))) << s.Row(kHighPromptRow);
    s.Send(kEsc);  // clears the whole text
    ASSERT_TRUE(AtPrompt(s, kHighPromptRow, kHighPrompt)) << s.Row(kHighPromptRow);
    s.Send("0.29");
    ASSERT_TRUE(RowIs(s, kHighPromptRow, Echo(kHighPrompt, "0.29"))) << s.Row(kHighPromptRow);
    s.Send(kLeft);
    ASSERT_TRUE(CursorAt(s, kHighPromptRow, c + 3));
    s.Send("5");  // a new prompt starts in overwrite mode
    ASSERT_TRUE(RowIs(s, kHighPromptRow, Echo(kHighPrompt, "0.25"))) << s.Row(kHighPromptRow);
    s.Send(std::string(kLeft) + std::string(kLeft));
    ASSERT_TRUE(CursorAt(s, kHighPromptRow, c + 2));
    s.Send(kIns);
    s.Send("1");  // inserted before the 2
    ASSERT_TRUE(RowIs(s, kHighPromptRow, Echo(kHighPrompt, "0.125"))) << s.Row(kHighPromptRow);
    EXPECT_TRUE(CursorAt(s, kHighPromptRow, c + 3));
    s.Send("\r");
    ASSERT_TRUE(s.WaitForRow(kCheckingRow, kChecking)) << s.ScreenText();

    ASSERT_TRUE(s.WaitForText(kReviewQuestion, kPauseWait)) << s.ScreenText();
    ExpectReviewScreen(s, "1.557", "0.125");
    s.Send("y");
    const auto status = s.WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
        s, status, 0, folder, {{"ZIRVO.EXE", WithRates(folder.image(), "0.125", "1.557")}}));
}

TEST(LineEditorAtPrompt, TextStopsAt255BytesAcrossWrappedRowsAndEscClearsItAll) {
    RunFolder folder;
    auto session = Start(folder);
    TerminalSession& s = *session;
    ASSERT_TRUE(AtFreshRateScreen(s)) << s.ScreenText();
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += static_cast<char>('0' + i % 10);
    const std::string kept = typed.substr(0, 255);
    const int bells = s.BellCount();

    s.Send(typed);
    // 30 bytes fill row 16 after the prompt, rows 17 and 18 take 80 each and
    // row 19 the last 65; the 45 bytes beyond 255 are refused one by one.
    ASSERT_TRUE(s.WaitFor([&] { return s.BellCount() >= bells + 45 && s.Row(19).size() == 65; }))
        << s.ScreenText() << "\nbells: " << s.BellCount() - bells;
    s.Pump(200ms);
    EXPECT_EQ(s.BellCount(), bells + 45);
    EXPECT_EQ(s.Row(kLowPromptRow), std::string(kLowPrompt) + kept.substr(0, 30));
    EXPECT_EQ(s.Row(17), kept.substr(30, 80));
    EXPECT_EQ(s.Row(18), kept.substr(110, 80));
    EXPECT_EQ(s.Row(19), kept.substr(190, 65));
    EXPECT_EQ(s.Row(20), "");
    EXPECT_EQ(s.Row(3), kStepTwo) << "nothing scrolled";
    EXPECT_EQ(s.CursorState().row, 19);
    EXPECT_EQ(s.CursorState().col, 66);

    s.Send(kEsc);
    ASSERT_TRUE(AtPrompt(s, kLowPromptRow, kLowPrompt)) << s.ScreenText();
    for (int row = 17; row <= 20; ++row) EXPECT_EQ(s.Row(row), "") << "row " << row;
    EXPECT_EQ(s.BellCount(), bells + 45) << "Esc beeps";

    // The text starts afresh where the prompt ends, and a break lands after it.
    s.Send("3.3");
    ASSERT_TRUE(RowIs(s, kLowPromptRow, Echo(kLowPrompt, "3.3"))) << s.ScreenText();
    s.Send(kCtrlC);
    ASSERT_TRUE(s.WaitForText(kHitAnyKey)) << s.ScreenText();
    EXPECT_EQ(s.Row(kLowPromptRow), Echo(kLowPrompt, "3.3*Break*"));
    EXPECT_EQ(s.Row(17), kHitAnyKey);
    const auto status = PressKeyUntilExit(s, "x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
        s, status, 130, folder, {{"ZIRVO.BIN", folder.image()}}));
}

// ---------------------------------------------------------------------------
// Keys typed during the pauses wait in the keyboard buffer for the prompt
// that takes them.

TEST(TypeAhead, RatesAndConfirmationTypedDuringThePausesAreTaken) {
    RunFolder folder;
    auto session = Start(folder);
    TerminalSession& s = *session;
    ASSERT_TRUE(s.WaitForText(kStepOne)) << s.ScreenText();
    // The 3-second pause after the copy is running now.
    s.Send("2.468\r0.135\r");
    s.Pump(200ms);
    EXPECT_EQ(s.ScreenText().find("2.468"), std::string::npos) << "typed keys were echoed";
    EXPECT_EQ(s.Row(7), "");

    ASSERT_TRUE(s.WaitForText(kChecking, kPauseWait)) << s.ScreenText();
    EXPECT_EQ(s.Row(kLowPromptRow), Echo(kLowPrompt, "2.468"));
    EXPECT_EQ(s.Row(kHighPromptRow), Echo(kHighPrompt, "0.135"));
    EXPECT_EQ(s.Row(kCheckingRow), kChecking);
    // The 5-second pause after the check is running now.
    s.Send("y");

    ASSERT_TRUE(s.WaitForText(kCustomized, kPauseWait)) << s.ScreenText();
    const auto status = s.WaitExit();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(
        s, status, 0, folder, {{"ZIRVO.EXE", WithRates(folder.image(), "0.135", "2.468")}}));
    ExpectReviewScreen(s, "2.468", "0.135");
    EXPECT_EQ(s.Row(14), kInserting);
    EXPECT_EQ(s.Row(15), kCustomized);
}

}  // namespace
}  // namespace molvanex::e2e
