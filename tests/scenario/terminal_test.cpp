// The run around its screens, driven in-process: a transcript for output that
// is no terminal, the end of piped keys, a window too small or resized, Ctrl-L
// and Ctrl-Z. What the terminal is shown is replayed through a terminal
// emulator and compared with the program's own screen model.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/signals.hpp"
#include "support/delay.hpp"
#include "tests/harness/case_names.hpp"
#include "tests/harness/screen_emulator.hpp"
#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

ConsoleOptions TranscriptOptions() {
    ConsoleOptions options;
    options.output = ConsoleOptions::Output::Transcript;
    return options;
}

// The whole run as plain text: the screens' lines in the order they are
// written, a blank line between screens, prompts with their answers, and no
// byte of an escape sequence or a bell.
TEST(Transcript, AWholeRunFromPipedKeysReadsAsText) {
    RunFolder folder;
    RunDriver run(folder.path(), TranscriptOptions());
    run.Type("0.250\r\ry");
    run.terminal().EndInput();
    EXPECT_EQ(run.Run(), 0);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
    EXPECT_EQ(run.output(),
              std::string(kTitle) + "\n" + std::string(kWarningRow) + "\n" +
                  std::string(kDamageRow) + "\n\n" + std::string(kStepOne) + "\n\n" +
                  std::string(kTitle) + "\n" + std::string(kStepTwo) +
                  "\n\n"
                  "The following information must be entered in PER MINUTE costs, and in the\n"
                  "format:\n\n"
                  "        N.NNN\n\n"
                  "that is, one digit for dollars per minute (or a zero), a decimal point,\n"
                  "then two digits for cents per minute, then one digit for tenths of a cent\n"
                  "per minute (or a zero).  MOLVANEX will not proceed until you have entered\n"
                  "the proper information.  See the ZIRVO.DOC file for information on how to\n"
                  "calculate your proper per-minute charges...\n\n" +
                  Echo(kLowPrompt, "0.250") + "\n\n" + Trimmed(kHighPrompt) + "\n" +
                  std::string(kChecking) + "\n\n" + std::string(kReviewTitle) +
                  "\n"
                  "Ready to complete customization!  Please review the following information\n"
                  "to ensure that it is correct.  If you are ready to proceed, press the 'Y' key\n"
                  "to customize ZIRVO.  If you do NOT press 'Y', then you will have a copy of\n"
                  "ZIRVO set up for CompuServe's 1200/2400/9600 baud access rates effective as\n"
                  "of 04/01/1991.\n\n" +
                  std::string(kLowReviewLabel) + "0.250\n\n" + std::string(kHighReviewLabel) +
                  "0.380\n\n" + std::string(kReviewQuestion) + "\n" + std::string(kInserting) +
                  "\n" + std::string(kCustomized) + "\n");
    // Nobody reads a transcript into a log as it is written: no pause.
    EXPECT_TRUE(run.pauses().empty());
}

// The pauses are there for a reader: a screen, or a transcript on a terminal
// (TERM=dumb), keeps both of the run's pauses at their full length; a
// transcript into a file or a pipe makes none.
struct PauseCase {
    const char* name;
    ConsoleOptions::Output output;
    bool transcript_on_terminal;
    std::vector<std::chrono::nanoseconds> pauses;
};

class PausesForAReader : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PausesForAReader, AreMadeOnlyWhenSomebodyCanRead) {
    const PauseCase& c = GetParam();
    RunFolder folder;
    ConsoleOptions options;
    options.output = c.output;
    options.transcript_on_terminal = c.transcript_on_terminal;
    RunDriver run(folder.path(), options);
    run.Type("0.250\r\ry");
    run.terminal().EndInput();
    EXPECT_EQ(run.Run(), 0);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
    std::vector<std::chrono::nanoseconds> lengths;
    for (const Pause& pause : run.pauses()) lengths.push_back(pause.length);
    EXPECT_EQ(lengths, c.pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Run, PausesForAReader,
    ::testing::Values(
        PauseCase{
            "Screen", ConsoleOptions::Output::Screen, false, {DelayLength(3), DelayLength(5)}},
        PauseCase{"TranscriptOnATerminal",
                  ConsoleOptions::Output::Transcript,
                  true,
                  {DelayLength(3), DelayLength(5)}},
        PauseCase{"TranscriptIntoALog", ConsoleOptions::Output::Transcript, false, {}}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

TEST(Transcript, GlyphsOfTypedBytesAreUtf8AndABreakEndsTheLine) {
    RunFolder folder;
    RunDriver run(folder.path(), TranscriptOptions());
    // Typed as UTF-8; the pound sign is 0x9C of code page 437.
    run.Type("1£2" + std::string(kCtrlC));
    run.terminal().EndInput();
    EXPECT_EQ(run.Run(), 130);
    EXPECT_TRUE(run.output().ends_with(std::string(kLowPrompt) + "1£2*Break*\n")) << run.output();
    EXPECT_EQ(run.output().find('\x1b'), std::string::npos);
    EXPECT_EQ(run.output().find('\a'), std::string::npos);
    // Keys from a pipe: no "Hit any key" prompt after the break.
    EXPECT_EQ(run.output().find(kHitAnyKey), std::string::npos);
}

// The end of piped keys at any key wait or prompt ends the run as a break:
// nothing is renamed, and ZIRVO.EXE is never made.
TEST(EndOfInput, AtEveryWaitEndsAsABreakAndMakesNoZirvoExe) {
    struct Case {
        const char* where;
        bool old_program;
        std::string typed;
        std::map<std::string, std::string> (*files)(const RunFolder&);
    };
    const auto working_copy = [](const RunFolder& f) {
        return std::map<std::string, std::string>{{"ZIRVO.BIN", f.image()}};
    };
    const auto old_kept = [](const RunFolder& f) {
        return std::map<std::string, std::string>{{"ZIRVO.EXE", f.old_program()}};
    };
    const Case cases[] = {
        {"the overwrite question", true, "", old_kept},
        {"the 1200/2400 prompt", false, "", working_copy},
        {"the 1200/2400 prompt, an answer begun", false, "0.2", working_copy},
        {"the 9600 prompt", false, "0.250\r", working_copy},
        {"the review", false, "\r\r", working_copy},
    };
    for (const Case& c : cases) {
        for (const bool transcript : {true, false}) {
            SCOPED_TRACE(std::string(c.where) + (transcript ? ", transcript" : ", screen"));
            RunFolder folder;
            if (c.old_program) folder.AddOldProgram();
            RunDriver run(folder.path(), transcript ? TranscriptOptions() : ConsoleOptions{});
            run.Type(c.typed);
            run.terminal().EndInput();
            EXPECT_EQ(run.Run(), 130);
            EXPECT_FALSE(run.script_ran_out());
            folder.ExpectFiles(c.files(folder));
        }
    }
}

// Keys from a terminal are always read, as a PC's keyboard is: a paste
// larger than the keyboard buffer keeps its first 15 keys, and the rest is
// dropped with one beep for the burst (not one a key). A Ctrl-C behind a
// flood of bad rates -- each of which would cost its 5-second pause --
// gets through and breaks the line read at once.
TEST(KeyboardBuffer, KeysPastAFullBufferAreDroppedWithOneBeepAndACtrlCGetsThrough) {
    RunFolder folder;
    RunDriver run(folder.path());
    std::string paste(300, '7');
    paste.replace(0, 5, "0.250");
    run.TypeWhenWaiting(paste);
    run.WhenWaiting([&] {
        EXPECT_EQ(run.Row(kLowPromptRow), Echo(kLowPrompt, paste.substr(0, 15)));
        EXPECT_EQ(run.Bells(), 1) << "one beep for the burst";
        run.Type(kEsc);
    });
    std::size_t pauses_before_the_flood = 0;
    run.WhenWaiting([&] {
        EXPECT_EQ(run.Row(kLowPromptRow), Trimmed(kLowPrompt)) << "Esc cleared the line";
        pauses_before_the_flood = run.pauses().size();
        // A megabyte of bad answers, then Ctrl-C, all at once.
        std::string flood;
        for (int i = 0; i < 512 * 1024; ++i) flood += "9\r";
        run.Type(flood + std::string(kCtrlC));
    });
    run.TypeWhenWaiting("x");  // at "Hit any key to return to system"
    EXPECT_EQ(run.Run(), 130);
    EXPECT_FALSE(run.script_ran_out());
    EXPECT_NE(run.ScreenText().find("*Break*"), std::string::npos) << run.ScreenText();
    // The 15 keys kept hold at most seven bad rates; one pause each at most.
    EXPECT_LE(run.pauses().size() - pauses_before_the_flood, 7u);
    folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
}

// Keys from a pipe or a file are never dropped: past a full buffer they wait
// in the pipe and are read as the program takes them, 15 at a time. Forty
// keys, forty Backspaces that take them back, and the answers all count.
TEST(KeyboardBuffer, PipedKeysAreReadAsTheProgramTakesThemAndNoneIsLost) {
    RunFolder folder;
    RunDriver run(folder.path());
    run.Type(std::string(40, '7') + std::string(40, '\b') + "1.234\r0.987\ry");
    run.terminal().EndInput();
    EXPECT_EQ(run.Run(), 0) << run.ScreenText();
    EXPECT_EQ(run.Bells(), 0);
    EXPECT_GT(run.terminal().largest_read(), 0u);
    EXPECT_LE(run.terminal().largest_read(), 16u);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.987", "1.234")}});
}

// A terminal emulator fed with all the program writes, checked against the
// model: the screen the user sees is the program's screen.
class ScreenOnTerminal {
public:
    explicit ScreenOnTerminal(RunDriver& run) : run_(run) {}

    // Feeds what the program wrote since the last look.
    void Catch() {
        emulator_.Feed(std::string_view(run_.output()).substr(fed_));
        fed_ = run_.output().size();
    }

    // The emulated screen shows every row of the model, and, while the
    // program runs, the cursor where the model has it. `moved_up`: rows the
    // hand-back scrolled the screen up by, to start the shell's fresh line.
    ::testing::AssertionResult ShowsTheModel(bool running = true, int moved_up = 0) {
        Catch();
        for (int row = 1; row <= 25; ++row) {
            const std::string want = row + moved_up <= 25 ? run_.Row(row + moved_up) : "";
            if (emulator_.RowText(row) != want)
                return ::testing::AssertionFailure()
                       << "row " << row << " shows \"" << emulator_.RowText(row)
                       << "\" where the model has \"" << want << "\"";
        }
        if (!running) return ::testing::AssertionSuccess();
        const auto [row, column] = run_.Cursor();
        if (emulator_.Cursor() != std::pair<int, int>{row, std::min(column, 80)})
            return ::testing::AssertionFailure() << "the cursor is elsewhere";
        if (emulator_.cursor_visible() != run_.CursorShown())
            return ::testing::AssertionFailure() << "the cursor's visibility differs";
        return ::testing::AssertionSuccess();
    }

    // Text the program wrote since `mark` (a size of its output).
    std::string Since(std::size_t mark) const { return run_.output().substr(mark); }
    ScreenEmulator& emulator() { return emulator_; }

private:
    RunDriver& run_;
    ScreenEmulator emulator_{25, 80};
    std::size_t fed_ = 0;
};

// Signals a test raises reach the run as they would the program.
class TerminalScenario : public ::testing::Test {
protected:
    SignalGuard signals_;
};

TEST_F(TerminalScenario, TooSmallAtStartSaysWhatIsNeededTouchesNothingAndStartsWhenLarger) {
    RunFolder folder;
    folder.AddOldProgram();
    RunDriver run(folder.path());
    ScreenOnTerminal screen(run);
    run.terminal().SetSize(TerminalSize{23, 80});
    // Typed at the message, more than the keyboard buffer holds: nobody saw
    // what they would answer, so they are dropped, not taken for the
    // question; nor does the wait spin on them.
    run.Type("n" + std::string(30, 'z'));
    run.WhenWaiting([&] {
        EXPECT_NE(run.output().find("at least 80 x 24"), std::string::npos) << run.output();
        EXPECT_NE(run.output().find("this one has 80 x 23"), std::string::npos);
        EXPECT_EQ(run.output().find(kWarningRow), std::string::npos) << "drawn while too small";
        folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
        run.terminal().SetSize(TerminalSize{25, 80});
        raise(SIGWINCH);
    });
    run.WhenWaiting([&] {
        // At the question, with none of the keys typed at the message.
        EXPECT_TRUE(screen.ShowsTheModel());
        EXPECT_EQ(run.Row(11), kOverwriteQuestionEnd);
        EXPECT_EQ(run.Row(12), "");
        run.Type("n");
    });
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(run.script_ran_out());
    EXPECT_EQ(run.Row(12), kAbortingCustomization);
    // Handed back below the title row: the screen moved up one row for the
    // shell's fresh line.
    EXPECT_TRUE(screen.ShowsTheModel(false, 1));
    EXPECT_TRUE(screen.emulator().cursor_visible()) << "handed back";
    EXPECT_EQ(screen.emulator().Cursor(), (std::pair<int, int>{25, 1}));
    folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
}

// Ctrl-C (or Ctrl-Break, SIGINT) at the message for a window too small ends
// the run at once as a break: nothing asked, the terminal handed back below
// the message. At the start, and in a pause the window shrank in.
TEST_F(TerminalScenario, CtrlCAtTheTooSmallMessageEndsAtOnceAsABreak) {
    struct Case {
        const char* name;
        bool in_pause;
        bool by_signal;
    };
    const Case cases[] = {
        {"Ctrl-C at the start", false, false},
        {"Ctrl-Break at the start", false, true},
        {"Ctrl-C in the pause after the copy", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        RunDriver run(folder.path());
        ScreenOnTerminal screen(run);
        const auto break_at_message = [&] {
            run.terminal().SetSize(TerminalSize{20, 60});
            raise(SIGWINCH);
            if (c.by_signal) {
                raise(SIGINT);
            } else {
                run.Type(std::string(kCtrlC));
            }
        };
        if (c.in_pause) {
            run.clock().on_sleep = [&, once = true](std::chrono::nanoseconds) mutable {
                if (once) break_at_message();
                once = false;
            };
            run.terminal().SetSize(TerminalSize{25, 80});
        } else {
            break_at_message();
        }
        EXPECT_EQ(run.Run(), 130);
        EXPECT_FALSE(run.script_ran_out()) << "ended at once, nothing asked";
        screen.Catch();
        EXPECT_EQ(run.output().find(kHitAnyKey), std::string::npos);
        EXPECT_NE(screen.emulator().ScreenText().find("this one has 60 x 20"), std::string::npos)
            << screen.emulator().ScreenText();
        // Handed back: cursor shown, on a fresh line below the message.
        EXPECT_TRUE(screen.emulator().cursor_visible());
        EXPECT_EQ(screen.emulator().Cursor(), (std::pair<int, int>{5, 1}));
        EXPECT_TRUE(run.output().ends_with("\x1b[?25h"))
            << run.output().substr(run.output().size() - 30);
        if (c.in_pause) {
            folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
        } else {
            folder.ExpectFiles({});
        }
    }
}

// The run on a window of 80 x 24: rows 1 to 24 as on 80 x 25, the title in
// the window's title, put back at the end; the hand-back below the last row
// drawn.
TEST_F(TerminalScenario, AWindowOf80x24ShowsTheBodyAndTheTitleAsTheWindowTitle) {
    RunFolder folder;
    RunDriver run(folder.path());
    ScreenEmulator emulator{24, 80};
    std::size_t fed = 0;
    const auto catch_up = [&] {
        emulator.Feed(std::string_view(run.output()).substr(fed));
        fed = run.output().size();
    };
    const auto rows_show_model = [&] {
        catch_up();
        for (int row = 1; row <= 24; ++row) EXPECT_EQ(emulator.RowText(row), run.Row(row)) << row;
    };
    run.terminal().SetSize(TerminalSize{24, 80});
    run.WhenWaiting([&] {
        rows_show_model();
        EXPECT_EQ(emulator.title(), kTitle);
        EXPECT_EQ(emulator.Cursor(), (std::pair<int, int>{kLowPromptRow, kEntryColumn}));
        run.Type("0.250\r\r");
    });
    run.WhenWaiting([&] {
        rows_show_model();
        EXPECT_EQ(emulator.title(), kReviewTitle);
        run.Type("y");
    });
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(run.script_ran_out());
    rows_show_model();
    EXPECT_EQ(emulator.title(), "") << "the terminal's title put back";
    EXPECT_NE(run.output().find("\x1b[23;2t"), std::string::npos);
    int last = 0;
    for (int row = 1; row <= 24; ++row) {
        if (!emulator.RowText(row).empty()) last = row;
    }
    EXPECT_EQ(emulator.Cursor(), (std::pair<int, int>{last + 1, 1}));
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
}

// Ins shows which mode typing is in, as a PC does: an underline while it
// overwrites, a block while it inserts; each line starts overwriting, and
// the terminal's own shape comes back at the end.
TEST_F(TerminalScenario, TheCursorShapeFollowsIns) {
    RunFolder folder;
    RunDriver run(folder.path());
    ScreenOnTerminal screen(run);
    using Shape = ScreenEmulator::CursorShape;
    run.TypeWhenWaiting("0.");
    run.WhenWaiting([&] {
        screen.Catch();
        EXPECT_EQ(screen.emulator().cursor_shape(), Shape::Underline);
        run.Type(std::string(kIns));
    });
    run.WhenWaiting([&] {
        screen.Catch();
        EXPECT_EQ(screen.emulator().cursor_shape(), Shape::Block);
        run.Type("250\r");
    });
    run.WhenWaiting([&] {
        screen.Catch();
        EXPECT_EQ(screen.emulator().cursor_shape(), Shape::Underline) << "a new line overwrites";
        run.Type(std::string(kIns));
    });
    run.WhenWaiting([&] {
        screen.Catch();
        EXPECT_EQ(screen.emulator().cursor_shape(), Shape::Block);
        run.Type(std::string(kIns));
    });
    run.WhenWaiting([&] {
        screen.Catch();
        EXPECT_EQ(screen.emulator().cursor_shape(), Shape::Underline);
        run.Type("\r");
    });
    run.TypeWhenWaiting("y");
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(run.script_ran_out());
    EXPECT_TRUE(run.output().ends_with("\x1b[?25h"));
    EXPECT_NE(run.output().rfind("\x1b[0 q"), std::string::npos)
        << "the terminal's own shape again";
    EXPECT_GT(run.output().rfind("\x1b[0 q"), run.output().rfind("\x1b[3 q"));
}

TEST_F(TerminalScenario, ResizeAndCtrlLAtAPromptDrawTheWholeScreenAgainWithTheTypedText) {
    RunFolder folder;
    RunDriver run(folder.path());
    ScreenOnTerminal screen(run);
    run.terminal().SetSize(TerminalSize{25, 80});
    std::size_t mark = 0;
    run.TypeWhenWaiting("0.250\r0.9");
    run.WhenWaiting([&] {
        ASSERT_TRUE(screen.ShowsTheModel());
        // The window shrinks: the message, and no key is taken meanwhile.
        run.terminal().SetSize(TerminalSize{20, 60});
        raise(SIGWINCH);
    });
    run.WhenWaiting([&] {
        screen.Catch();
        EXPECT_NE(screen.emulator().ScreenText().find("this one has 60 x 20"), std::string::npos)
            << screen.emulator().ScreenText();
        mark = run.output().size();
        run.terminal().SetSize(TerminalSize{25, 80});
        raise(SIGWINCH);
    });
    run.WhenWaiting([&] {
        // All of it again: the rate screen with both answers so far.
        EXPECT_NE(screen.Since(mark).find(kStepTwo), std::string::npos);
        EXPECT_TRUE(screen.ShowsTheModel());
        EXPECT_EQ(run.Row(kHighPromptRow), Echo(kHighPrompt, "0.9"));
        // Something scribbles on the terminal; Ctrl-L puts the screen back.
        screen.emulator().Feed("\x1b[2J\x1b[5;5Hnoise");
        mark = run.output().size();
        run.Type("\x0c");
    });
    run.WhenWaiting([&] {
        EXPECT_TRUE(screen.ShowsTheModel());
        EXPECT_NE(screen.Since(mark).find(kStepTwo), std::string::npos);
        EXPECT_EQ(run.Row(kHighPromptRow), Echo(kHighPrompt, "0.9")) << "Ctrl-L was typed";
        run.Type("87\r");
    });
    run.TypeWhenWaiting("y");
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(run.script_ran_out());
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.987", "0.250")}});
    EXPECT_EQ(run.pauses().size(), 2u);
}

TEST_F(TerminalScenario, CtrlZHandsTheTerminalBackStopsAndDrawsAllAgainWhenContinued) {
    RunFolder folder;
    RunDriver run(folder.path());
    ScreenOnTerminal screen(run);
    run.terminal().SetCanSuspend(true);
    std::size_t mark = 0;
    run.terminal().on_suspend = [&] {
        // Handed back as found: colours reset, autowrap on, the cursor shown
        // on a fresh line.
        const std::string handed_back = run.output();
        EXPECT_TRUE(handed_back.ends_with("\x1b[?25h") || handed_back.ends_with("\r\n"))
            << handed_back.substr(handed_back.size() - 20);
        EXPECT_NE(handed_back.rfind("\x1b[?7h"), std::string::npos);
        EXPECT_NE(handed_back.rfind("\x1b[0m"), std::string::npos);
        mark = run.output().size();
        screen.emulator().Feed("\x1b[2J$ fg\r\n");  // the shell's own output meanwhile
    };
    run.TypeWhenWaiting("0.2\x1a");
    run.WhenWaiting([&] {
        EXPECT_EQ(run.terminal().suspends(), 1);
        EXPECT_NE(screen.Since(mark).find(kStepTwo), std::string::npos);
        EXPECT_TRUE(screen.ShowsTheModel());
        EXPECT_EQ(run.Row(kLowPromptRow), Echo(kLowPrompt, "0.2")) << "Ctrl-Z was typed";
        run.Type("50\r\r");
    });
    run.TypeWhenWaiting("y");
    EXPECT_EQ(run.Run(), 0);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
}

// SIGTSTP from outside (kill -TSTP) stops the program as Ctrl-Z does, also
// in the middle of a pause, which keeps its length.
TEST_F(TerminalScenario, SigtstpFromOutsideStopsTheProgramAsCtrlZDoes) {
    RunFolder folder;
    RunDriver run(folder.path());
    ScreenOnTerminal screen(run);
    run.terminal().SetCanSuspend(true);
    bool stopped_in_pause = false;
    run.clock().on_sleep = [&, record = run.clock().on_sleep](std::chrono::nanoseconds length) {
        record(length);
        if (run.pauses().size() == 1) raise(SIGTSTP);  // during the pause after the copy
    };
    run.terminal().on_suspend = [&] { stopped_in_pause = run.Row(6) == kStepOne; };
    run.WhenWaiting([&] {
        EXPECT_EQ(run.terminal().suspends(), 1);
        EXPECT_TRUE(screen.ShowsTheModel());
        run.Type("\r\rn");
    });
    EXPECT_EQ(run.Run(), 0);
    EXPECT_TRUE(stopped_in_pause);
    ASSERT_EQ(run.pauses().size(), 2u);
    EXPECT_EQ(run.pauses()[0].length, std::chrono::microseconds(2'965'950));
    folder.ExpectFiles({{"ZIRVO.EXE", folder.image()}});
}

// A break during a pause does not wait for the pause to end: a Ctrl-C typed
// during the pause after the copy, or a SIGINT (Ctrl-Break) during the pause
// after a wrong rate, ends the pause at once, and the line read that follows
// takes the break: "*Break*" after the prompt, exit status 130, within a
// second of the break.
struct PauseBreakCase {
    const char* what;
    std::string typed_ahead;  // before the pause
    std::size_t pause;        // the pause (1-based) the break comes in
    std::function<void(RunDriver&)> brk;
};
const PauseBreakCase kPauseBreakCases[] = {
    {"Ctrl-C typed after the copy", "", 1, [](RunDriver& run) { run.Type(kCtrlC); }},
    {"SIGINT after a wrong rate", "9\r9\r", 2, [](RunDriver&) { raise(SIGINT); }},
};

class BreakDuringAPause : public TerminalScenario,
                          public ::testing::WithParamInterface<PauseBreakCase> {};

TEST_P(BreakDuringAPause, EndsThePauseAndTheRunAtOnce) {
    const PauseBreakCase& c = GetParam();
    RunFolder folder;
    RunDriver run(folder.path());
    run.TypeWhenWaiting(c.typed_ahead);
    std::optional<Clock::TimePoint> broken_at;
    run.clock().on_sleep = [&, record = run.clock().on_sleep](std::chrono::nanoseconds length) {
        record(length);
        if (run.pauses().size() != c.pause) return;
        broken_at = run.clock().Now();
        c.brk(run);
    };
    run.TypeWhenWaiting("x");  // at "Hit any key to return to system"
    EXPECT_EQ(run.Run(), 130) << run.ScreenText();
    EXPECT_FALSE(run.script_ran_out());
    ASSERT_TRUE(broken_at.has_value());
    EXPECT_LT(run.clock().Now() - *broken_at, std::chrono::seconds(1));
    EXPECT_TRUE(RowsAre(run, kLowPromptRow, {Echo(kLowPrompt, "*Break*"), kHitAnyKey}))
        << run.ScreenText();
    folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
}

INSTANTIATE_TEST_SUITE_P(TerminalScenario, BreakDuringAPause, ::testing::ValuesIn(kPauseBreakCases),
                         testing::NameFromWhat());

TEST_F(TerminalScenario, CtrlZIsAnOrdinaryKeyWhereNothingCouldResumeTheProgram) {
    RunFolder folder;
    RunDriver run(folder.path());
    WalkToReview(run, "", "", [&] { run.Type("\x1a"); });
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.terminal().suspends(), 0);
    // Any key but Y declines.
    EXPECT_EQ(run.Row(14), kAbortedWithDefaults);
    folder.ExpectFiles({{"ZIRVO.EXE", folder.image()}});
}

}  // namespace
}  // namespace molvanex::scenario
