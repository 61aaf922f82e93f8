// The pseudo-terminal harness is itself checked against ordinary shell
// commands, so that an end-to-end failure always means the program is wrong,
// not the eyes we read its screen with.
#include "tests/harness/terminal_session.hpp"

#include <signal.h>
#include <stdlib.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/case_names.hpp"

namespace {

namespace fs = std::filesystem;
using molvanex::testing::CellInfo;
using molvanex::testing::kDefaultColour;
using molvanex::testing::kDirectColour;
using molvanex::testing::ScreenEmulator;
using molvanex::testing::SessionOptions;
using Session = molvanex::testing::TerminalSession;

// Named after the harness class so the suite reads "TerminalSession.*".
class TerminalSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "terminal_session_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // /bin/sh -c `script` in the scratch folder on an 80x25 terminal.
    SessionOptions Sh(const std::string& script) const {
        SessionOptions options;
        options.program = "/bin/sh";
        options.args = {"-c", script};
        options.cwd = dir_;
        return options;
    }

    fs::path dir_;
};

std::string Spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

TEST_F(TerminalSession, TextLandsAtAddressedCells) {
    // dash's printf knows \033 but not \e.
    Session session(
        Sh("printf '\\033[1;73Htopright\\033[12;40Hmid\\033[3;1H\xC3\xA9\xE2\x94\x80\xE6\xBC\xA2x"
           "\\033[25;1Hbottom'"));
    ASSERT_EQ(session.WaitExit(), 0);

    EXPECT_EQ(session.Row(1), Spaces(72) + "topright");
    EXPECT_EQ(session.Row(12), Spaces(39) + "mid");
    EXPECT_EQ(session.Row(25), "bottom");
    EXPECT_EQ(session.Row(24), "");
    // A double-width character fills two cells but reads once in the row.
    EXPECT_EQ(session.Row(3), "\xC3\xA9\xE2\x94\x80\xE6\xBC\xA2x");

    struct Expected {
        int row, col;
        std::string text;
    };
    const std::vector<Expected> cells = {
        {1, 72, " "},           {1, 73, "t"}, {1, 80, "t"},       {12, 40, "m"},
        {25, 1, "b"},           {25, 7, " "}, {3, 1, "\xC3\xA9"}, {3, 2, "\xE2\x94\x80"},
        {3, 3, "\xE6\xBC\xA2"}, {3, 4, ""},   {3, 5, "x"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << " col " << c.col);
        EXPECT_EQ(session.Cell(c.row, c.col).text, c.text);
    }

    const std::string screen = session.ScreenText();
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 24);
    EXPECT_EQ(screen.substr(screen.rfind('\n') + 1), "bottom");

    const auto cursor = session.CursorState();
    EXPECT_EQ(cursor.row, 25);
    EXPECT_EQ(cursor.col, 7);

    EXPECT_THROW(session.Row(26), std::out_of_range);
    EXPECT_THROW(session.Cell(1, 81), std::out_of_range);
    EXPECT_THROW(session.Cell(0, 1), std::out_of_range);
}

TEST_F(TerminalSession, ColoursAndAttributesReadBack) {
    struct Case {
        const char* sgr;
        int fg, bg;
        bool blink, bold, reverse;
    };
    const std::vector<Case> cases = {
        {"0", kDefaultColour, kDefaultColour, false, false, false},
        {"31", 1, kDefaultColour, false, false, false},
        {"93", 11, kDefaultColour, false, false, false},
        {"40", kDefaultColour, 0, false, false, false},
        {"104", kDefaultColour, 12, false, false, false},
        {"37;44", 7, 4, false, false, false},
        {"97;100", 15, 8, false, false, false},
        {"31;39", kDefaultColour, kDefaultColour, false, false, false},
        {"41;49", kDefaultColour, kDefaultColour, false, false, false},
        {"5", kDefaultColour, kDefaultColour, true, false, false},
        {"1", kDefaultColour, kDefaultColour, false, true, false},
        {"7", kDefaultColour, kDefaultColour, false, false, true},
        {"5;33;41", 3, 1, true, false, false},
        {"38;5;200", 200, kDefaultColour, false, false, false},
        {"38;2;1;2;3", kDirectColour, kDefaultColour, false, false, false},
    };
    // Row i+1 holds case i as "X", followed by a "Y" after a reset, which must
    // carry no attributes at all.
    std::string script = "printf '";
    for (size_t i = 0; i < cases.size(); ++i) {
        script += "\\033[" + std::to_string(i + 1) + ";1H\\033[" + cases[i].sgr + "mX\\033[0mY";
    }
    script += "'";
    Session session(Sh(script));
    ASSERT_EQ(session.WaitExit(), 0);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "SGR " << c.sgr);
        const int row = static_cast<int>(i) + 1;
        const CellInfo x = session.Cell(row, 1);
        EXPECT_EQ(x.text, "X");
        EXPECT_EQ(x.fg, c.fg);
        EXPECT_EQ(x.bg, c.bg);
        EXPECT_EQ(x.blink, c.blink);
        EXPECT_EQ(x.bold, c.bold);
        EXPECT_EQ(x.reverse, c.reverse);

        const CellInfo y = session.Cell(row, 2);
        EXPECT_EQ(y.text, "Y");
        EXPECT_EQ(y.fg, kDefaultColour);
        EXPECT_EQ(y.bg, kDefaultColour);
        EXPECT_FALSE(y.blink || y.bold || y.reverse);
    }
}

struct CursorCase {
    const char* what;
    const char* codes;
    int row, col;
    bool visible;
};
const CursorCase kCursorCases[] = {
    {"no codes", "", 1, 1, true},
    {"hidden", "\\033[?25l", 1, 1, false},
    {"hidden then shown", "\\033[?25l\\033[?25h", 1, 1, true},
    {"moved and hidden", "\\033[5;10H\\033[?25l", 5, 10, false},
    {"at the last cell", "\\033[25;80H", 25, 80, true},
    {"after text at an address", "\\033[3;4Hab", 3, 6, true},
};

class CursorAfterCodes : public TerminalSession,
                         public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorAfterCodes, PositionAndVisibility) {
    const CursorCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << "codes " << c.codes);
    Session session(Sh(std::string("printf '") + c.codes + "'"));
    ASSERT_EQ(session.WaitExit(), 0);
    const auto cursor = session.CursorState();
    EXPECT_EQ(cursor.row, c.row);
    EXPECT_EQ(cursor.col, c.col);
    EXPECT_EQ(cursor.visible, c.visible);
}

INSTANTIATE_TEST_SUITE_P(TerminalSession, CursorAfterCodes, ::testing::ValuesIn(kCursorCases),
                         molvanex::testing::NameFromWhat());

TEST_F(TerminalSession, ExitStatusIsReported) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& [script, status] : cases) {
        SCOPED_TRACE(script);
        Session session(Sh(script));
        EXPECT_EQ(session.WaitExit(), status);
    }
}

struct SignalCase {
    const char* what;
    int sig;
};
const SignalCase kSignalCases[] = {
    {"SIGTERM", SIGTERM},
    {"SIGKILL", SIGKILL},
    {"SIGHUP", SIGHUP},
};

class SignalSent : public TerminalSession, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalSent, EndsTheProgramWith128PlusSignal) {
    const int sig = GetParam().sig;
    SCOPED_TRACE(strsignal(sig));
    Session session(Sh("printf ready; exec sleep 60"));
    ASSERT_TRUE(session.WaitForText("ready"));
    // Still running: the wait must give up rather than invent a status.
    EXPECT_EQ(session.WaitExit(std::chrono::milliseconds(50)), std::nullopt);
    session.Signal(sig);
    EXPECT_EQ(session.WaitExit(), 128 + sig);
}

INSTANTIATE_TEST_SUITE_P(TerminalSession, SignalSent, ::testing::ValuesIn(kSignalCases),
                         molvanex::testing::NameFromWhat());

TEST_F(TerminalSession, CtrlCInterruptsThroughTheControllingTerminal) {
    // Only the pty's foreground process group of its own session gets SIGINT
    // from ^C, so this shows the program really owns the terminal.
    Session session(Sh("printf ready; exec sleep 60"));
    ASSERT_TRUE(session.WaitForText("ready"));
    session.Send("\x03");
    EXPECT_EQ(session.WaitExit(), 128 + SIGINT);
}

TEST_F(TerminalSession, StartFailuresExitWith127) {
    struct Case {
        const char* name;
        fs::path program;
        fs::path cwd;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing program", dir_ / "no-such-program", dir_, "cannot execute"},
        {"missing folder", "/bin/sh", dir_ / "no-such-folder", "cannot chdir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        options.program = c.program;
        options.cwd = c.cwd;
        Session session(options);
        EXPECT_EQ(session.WaitExit(), 127);
        EXPECT_NE(session.ScreenText().find(c.message), std::string::npos) << session.ScreenText();
    }
}

TEST_F(TerminalSession, RejectsIncompleteOptions) {
    SessionOptions no_cwd = Sh("exit 0");
    no_cwd.cwd.clear();
    SessionOptions no_program = Sh("exit 0");
    no_program.program.clear();
    SessionOptions no_rows = Sh("exit 0");
    no_rows.rows = 0;
    for (const SessionOptions& options : {no_cwd, no_program, no_rows}) {
        EXPECT_THROW(Session session(options), std::invalid_argument);
    }
}

struct EnvironmentCase {
    const char* what;
    int rows, cols;
    std::vector<std::pair<std::string, std::string>> env;
    const char* term;
    const char* probe;
};
const EnvironmentCase kEnvironmentCases[] = {
    {"the defaults", 25, 80, {}, "xterm-256color", ""},
    {"a small window and a variable", 10, 40, {{"MOLVANEX_PROBE", "on"}}, "xterm-256color", "on"},
    {"TERM set and a value with a blank",
     25,
     80,
     {{"TERM", "vt100"}, {"MOLVANEX_PROBE", "x y"}},
     "vt100",
     "x y"},
};

class EnvironmentOf : public TerminalSession,
                      public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(EnvironmentOf, FolderAndWindowSize) {
    const EnvironmentCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " TERM=" << c.term);
    SessionOptions options =
        Sh("printf 'term=%s\\nprobe=%s\\n' \"$TERM\" \"$MOLVANEX_PROBE\"; pwd; stty size");
    options.rows = c.rows;
    options.cols = c.cols;
    options.env = c.env;
    Session session(options);
    ASSERT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.Row(1), std::string("term=") + c.term);
    EXPECT_EQ(session.Row(2), std::string("probe=") + c.probe);
    EXPECT_EQ(session.Row(3), dir_.string());
    EXPECT_EQ(session.Row(4), std::to_string(c.rows) + " " + std::to_string(c.cols));
    EXPECT_THROW(session.Row(c.rows + 1), std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(TerminalSession, EnvironmentOf, ::testing::ValuesIn(kEnvironmentCases),
                         molvanex::testing::NameFromWhat());

TEST_F(TerminalSession, SendTypesIntoCookedTerminalWithEcho) {
    Session session(Sh("read line; echo \"got:$line\""));
    session.Send("hello\r");  // Enter sends CR; the cooked terminal makes it a newline
    ASSERT_TRUE(session.WaitForRow(2, "got:hello"));
    EXPECT_EQ(session.Row(1), "hello");  // the terminal's own echo
    EXPECT_EQ(session.Row(2), "got:hello");
    EXPECT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.RawOutput(), "hello\r\ngot:hello\r\n");
}

TEST_F(TerminalSession, SendKeepsReadingWhileTheProgramTalksBack) {
    // The program copies its keyboard to the screen. The payload is far larger
    // than the pty buffers in both directions, so sending it without reading
    // the program's output meanwhile would deadlock.
    constexpr size_t kSize = 400000;
    std::string payload;
    for (size_t i = 0; payload.size() < kSize; ++i) payload += "line-" + std::to_string(i) + "\n";
    payload.resize(kSize);
    Session session(
        Sh("stty raw -echo; printf ready; head -c " + std::to_string(kSize) + "; printf '[end]'"));
    ASSERT_TRUE(session.WaitForText("ready"));
    session.Send(payload);
    EXPECT_EQ(session.WaitExit(), 0);
    // Raw mode passes bytes through unchanged, so they must come back exactly.
    EXPECT_EQ(session.RawOutput(), "ready" + payload + "[end]");
}

TEST_F(TerminalSession, AnswersTerminalQueries) {
    // A cursor position report is answered by the emulator on the keyboard
    // side; the program reads the 6-byte reply and shows it (ESC shown as E).
    Session session(
        Sh("stty raw -echo; printf '\\033[3;7H\\033[6n'; reply=$(dd bs=1 count=6 2>/dev/null); "
           "printf '\\033[10;1H'; printf '%s' \"$reply\" | tr '\\033' E"));
    ASSERT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.Row(10), "E[3;7R");
}

bool SameMode(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(TerminalSession, StartsInCookedMode) {
    Session session(Sh("exit 0"));
    const struct termios initial = session.InitialTermios();
    EXPECT_EQ(initial.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
    EXPECT_EQ(initial.c_iflag & ICRNL, tcflag_t(ICRNL));
    EXPECT_EQ(initial.c_oflag & (OPOST | ONLCR), tcflag_t(OPOST | ONLCR));
    EXPECT_EQ(session.WaitExit(), 0);
    EXPECT_TRUE(SameMode(session.SlaveTermios(), initial));
}

struct ModeChangeCase {
    const char* what;
    const char* script;
    bool restored;
};
const ModeChangeCase kModeChangeCases[] = {
    {"a program that leaves raw mode on", "stty raw -echo; printf ready; read x", false},
    {"a program that restores the mode",
     "saved=$(stty -g); stty raw -echo; printf ready; read x; stty \"$saved\"", true},
};

class SlaveMode : public TerminalSession, public ::testing::WithParamInterface<ModeChangeCase> {};

TEST_P(SlaveMode, FollowsTheProgramsModeChanges) {
    const ModeChangeCase& c = GetParam();
    Session session(Sh(c.script));
    ASSERT_TRUE(session.WaitForText("ready"));
    const struct termios during = session.SlaveTermios();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_FALSE(SameMode(during, session.InitialTermios()));

    session.Send("\n");  // raw mode: no CR-to-NL translation
    ASSERT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(SameMode(session.SlaveTermios(), session.InitialTermios()), c.restored);
}

INSTANTIATE_TEST_SUITE_P(TerminalSession, SlaveMode, ::testing::ValuesIn(kModeChangeCases),
                         molvanex::testing::NameFromWhat());

struct AlternateScreenCase {
    const char* what;
    const char* output;
    bool used;
    const char* row1;
};
const AlternateScreenCase kAlternateScreenCases[] = {
    {"the primary screen only", "primary", false, "primary"},
    {"switched to the alternate screen", "primary\\033[?1049h\\033[Halt", true, "alt"},
    {"switched there and back", "primary\\033[?1049h\\033[Halt\\033[?1049l", true, "primary"},
};

class AlternateScreen : public TerminalSession,
                        public ::testing::WithParamInterface<AlternateScreenCase> {};

TEST_P(AlternateScreen, IsDetected) {
    const AlternateScreenCase& c = GetParam();
    SCOPED_TRACE(c.output);
    Session session(Sh(std::string("printf '") + c.output + "'"));
    ASSERT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.UsedAltScreen(), c.used);
    EXPECT_EQ(session.Row(1), c.row1);
}

INSTANTIATE_TEST_SUITE_P(TerminalSession, AlternateScreen,
                         ::testing::ValuesIn(kAlternateScreenCases),
                         molvanex::testing::NameFromWhat());

struct BellCase {
    const char* what;
    const char* output;
    int bells;
};
const BellCase kBellCases[] = {
    {"no bell", "abc", 0},
    {"two bells", "a\\007b\\007c", 2},
    {"a title ended by BEL", "\\033]0;title\\007abc",
     0},  // BEL that ends a title string is no bell
    {"a title and two bells", "\\033]0;t\\007a\\007bc\\007", 2},
};

class Bells : public TerminalSession, public ::testing::WithParamInterface<BellCase> {};

TEST_P(Bells, AreCounted) {
    const BellCase& c = GetParam();
    SCOPED_TRACE(c.output);
    Session session(Sh(std::string("printf '") + c.output + "'"));
    ASSERT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.BellCount(), c.bells);
    EXPECT_EQ(session.Row(1), "abc");
}

INSTANTIATE_TEST_SUITE_P(TerminalSession, Bells, ::testing::ValuesIn(kBellCases),
                         molvanex::testing::NameFromWhat());

TEST_F(TerminalSession, FinalScreenIsCompleteAfterExit) {
    // The program exits right after a burst of output; the wait must still
    // read every byte of it.
    Session session(Sh("seq 1 20000"));
    ASSERT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.Row(1), "19977");
    EXPECT_EQ(session.Row(24), "20000");
    EXPECT_EQ(session.Row(25), "");
    const std::string& raw = session.RawOutput();
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 20000);
    EXPECT_TRUE(raw.ends_with("19999\r\n20000\r\n"));
}

TEST_F(TerminalSession, WaitsGiveUpOnceNothingCanChange) {
    Session session(Sh("printf 'abc'"));
    EXPECT_TRUE(session.WaitForRow(1, "abc"));
    EXPECT_FALSE(session.WaitForText("xyz"));
    EXPECT_FALSE(session.WaitForRow(2, "abc"));
    EXPECT_FALSE(session.WaitFor([&] { return session.Row(1) == "abcd"; }));
    EXPECT_EQ(session.WaitExit(), 0);
    // Later waits keep answering from the final state.
    EXPECT_EQ(session.WaitExit(std::chrono::milliseconds(0)), 0);
    EXPECT_TRUE(session.WaitForText("abc", std::chrono::milliseconds(0)));
}

// ------------------------------------------------- the emulator on its own

TEST(ScreenEmulator, ARowReadsAsTrimmedUtf8TextOrAsFixedWidthAscii) {
    const std::string wide = "\xE6\xBC\xA2";  // one double-width character
    const std::string accented = "\xC3\xA9";
    ScreenEmulator screen(3, 10);
    screen.Feed("a" + wide + "b" + accented + "  c\x1b[2;3Hz");
    EXPECT_EQ(screen.RowText(1), "a" + wide + "b" + accented + "  c");
    EXPECT_EQ(screen.Row(1), "a??b?  c  ");
    EXPECT_EQ(screen.RowText(2), "  z");
    EXPECT_EQ(screen.Row(2), "  z       ");
    EXPECT_EQ(screen.RowText(3), "");
    EXPECT_EQ(screen.ScreenText(), "a" + wide + "b" + accented + "  c\n  z\n");
    EXPECT_EQ(screen.Cell(1, 2).text, wide);
    EXPECT_EQ(screen.Cell(1, 3).text, "");
    EXPECT_EQ(screen.Cell(1, 6).text, " ");

    EXPECT_THROW(screen.Cell(4, 1), std::out_of_range);
    EXPECT_THROW(screen.Cell(1, 11), std::out_of_range);
    EXPECT_THROW(screen.RowText(0), std::out_of_range);
    EXPECT_THROW(screen.Row(4), std::out_of_range);
    EXPECT_THROW(ScreenEmulator(0, 80), std::invalid_argument);
}

TEST(ScreenEmulator, AnswersToQueriesAreHandedOutOnceInOrder) {
    ScreenEmulator screen(25, 80);
    EXPECT_EQ(screen.TakeReplies(), "");
    screen.Feed("\x1b[3;7H\x1b[6nxy\x1b[6n");
    EXPECT_EQ(screen.TakeReplies(), "\x1b[3;7R\x1b[3;9R");
    EXPECT_EQ(screen.TakeReplies(), "") << "each answer once";
}

TEST(ScreenEmulator, RemembersTheAlternateScreenAndCountsBellsOutsideControlStrings) {
    ScreenEmulator screen(25, 80);
    screen.Feed("\x07\x1b]0;title\x07");
    EXPECT_EQ(screen.bell_count(), 1);
    EXPECT_FALSE(screen.used_alt_screen());
    screen.Feed("\x1b[?1049h\x1b[?1049l\x07");
    EXPECT_TRUE(screen.used_alt_screen()) << "left again, but used";
    EXPECT_EQ(screen.bell_count(), 2);
}

}  // namespace
