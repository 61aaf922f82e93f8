// The console on a real pseudo-terminal, in-process: PosixTerminal on the
// slave side; the test types keys into the master and reads what the console
// drew from it through a terminal emulator (libvterm).
#include "services/console/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/monotonic_clock.hpp"
#include "platform/posix/posix_terminal.hpp"
#include "platform/posix/signals.hpp"
#include "platform/unique_fd.hpp"
#include "services/console/screen_model.hpp"
#include "services/errors/errors.hpp"
#include "services/errors/program_end.hpp"
#include "services/text/cp437.hpp"
#include "tests/harness/screen_emulator.hpp"

namespace molvanex {
namespace {

using namespace std::chrono_literals;

// Hang guard for every wait on the pseudo-terminal; never a speed claim.
constexpr auto kHangGuard = 10s;

// A real backend wrapper: passes everything to the terminal underneath and
// counts the calls.
class CountingTerminal final : public Terminal {
public:
    explicit CountingTerminal(Terminal& inner) : inner_(inner) {}

    WriteOutcome Write(std::string_view bytes) override {
        ++writes;
        bytes_written += bytes.size();
        last_write = std::string(bytes);
        return inner_.Write(bytes);
    }
    void WaitInput(std::optional<std::chrono::milliseconds> timeout) override {
        ++waits;
        inner_.WaitInput(timeout);
    }
    std::optional<std::string> ReadAvailable(std::size_t most) override {
        std::optional<std::string> bytes = inner_.ReadAvailable(most);
        if (bytes) bytes_read += bytes->size();
        return bytes;
    }
    void WaitSignal() override { inner_.WaitSignal(); }
    bool IsInteractive() const override { return inner_.IsInteractive(); }
    bool KeysFromTerminal() const override { return inner_.KeysFromTerminal(); }
    int KeyboardDescriptor() const override { return inner_.KeyboardDescriptor(); }
    bool InputEnded() const override { return inner_.InputEnded(); }
    std::optional<TerminalSize> Size() const override { return inner_.Size(); }
    bool CanSuspend() const override { return inner_.CanSuspend(); }
    void Suspend() override { inner_.Suspend(); }

    std::atomic<int> writes{0};
    std::atomic<std::size_t> bytes_written{0};
    std::atomic<int> waits{0};
    std::atomic<std::size_t> bytes_read{0};
    std::string last_write;

private:
    Terminal& inner_;
};

bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Starts a thread that never takes the console's signals. The mask is
// inherited at creation, so it is blocked before the thread exists: blocking
// it from inside the thread would leave a moment in which a SIGINT meant for
// the thread under test could land in the new thread instead.
template <class F>
std::thread StartWithSignalsBlocked(F work) {
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &HandledSignals(), &previous);
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

// Keys as an xterm sends them.
const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kIns = "\x1b[2~";
const std::string kDel = "\x1b[3~";
const std::string kF1 = "\x1bOP";
const std::string kF5 = "\x1b[15~";

// Types Enter into the terminal if it is still alive after kHangGuard. Its
// thread keeps the console's signals blocked, so that they reach only the
// thread under test.
class HangGuard {
public:
    explicit HangGuard(int master)
        : thread_(StartWithSignalsBlocked([this, master] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, kHangGuard, [this] { return done_; })) {
                  ADD_FAILURE() << "hang guard: typing Enter";
                  (void)!write(master, "\r", 1);
              }
          })) {}
    ~HangGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        int master = -1;
        int slave = -1;
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        master_.reset(master);
        slave_.reset(slave);
        ASSERT_EQ(tcgetattr(slave, &original_), 0);
        terminal_.emplace(slave, slave);
        counting_.emplace(*terminal_);
        console_.emplace(*counting_, clock_);
    }

    Console& console() { return *console_; }
    CountingTerminal& counting() { return *counting_; }

    termios SlaveMode() const {
        termios mode{};
        EXPECT_EQ(tcgetattr(slave_.get(), &mode), 0);
        return mode;
    }

    // Types `keys` and waits until the console's side can read all of them,
    // so that one pump takes the whole lot.
    void Type(const std::string& keys) {
        int before = 0;
        ioctl(slave_.get(), FIONREAD, &before);
        ASSERT_EQ(write(master_.get(), keys.data(), keys.size()),
                  static_cast<ssize_t>(keys.size()));
        const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
        int available = 0;
        while (ioctl(slave_.get(), FIONREAD, &available) == 0 &&
               available < before + static_cast<int>(keys.size())) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "keys did not arrive";
            std::this_thread::sleep_for(1ms);
        }
    }

    // Types `keys` from another thread as a person does: a key at a time
    // (a key sequence whole), each once the console has read the one before.
    // Typed at once, keys past the keyboard buffer's 15 would be dropped.
    // Join the thread returned once the console has taken them.
    std::thread TypeAtAPersonsPace(std::string keys) {
        return StartWithSignalsBlocked([this, keys = std::move(keys)] {
            std::size_t i = 0;
            while (i < keys.size()) {
                std::size_t end = i + 1;
                if (keys[i] == '\x1b' && end < keys.size() && keys[end] == '[') {
                    end += 1;
                    while (end < keys.size() && !(keys[end] >= 0x40 && keys[end] <= 0x7e)) ++end;
                    end = std::min(end + 1, keys.size());
                }
                const auto size = static_cast<ssize_t>(end - i);
                const std::size_t read_before = counting_->bytes_read;
                if (write(master_.get(), keys.data() + i, end - i) != size) return;
                i = end;
                const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
                while (counting_->bytes_read < read_before + static_cast<std::size_t>(size) &&
                       std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(100us);
            }
        });
    }

    // Reads everything the console wrote so far into the emulator.
    void Drain() {
        const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
        while (read_ < counting_->bytes_written) {
            pollfd in{master_.get(), POLLIN, 0};
            ASSERT_EQ(poll(&in, 1, 1000), 1) << "output did not arrive";
            char buffer[4096];
            const ssize_t got = read(master_.get(), buffer, sizeof buffer);
            ASSERT_GT(got, 0);
            output_.append(buffer, static_cast<std::size_t>(got));
            emulator_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
            read_ += static_cast<std::size_t>(got);
            ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        }
    }

    // The emulated terminal shows what the model holds (text and cursor).
    void ExpectTerminalShowsModel() {
        Drain();
        const ScreenModel& model = console_->model();
        for (int row = 1; row <= ScreenModel::kRows; ++row) {
            std::string want = model.RowText(row);
            for (char& c : want) {
                if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127)
                    c = '?';
            }
            EXPECT_EQ(emulator_.Row(row), want) << "row " << row;
        }
        EXPECT_EQ(emulator_.Cursor(),
                  (std::pair<int, int>{model.cursor_row(),
                                       std::min(model.cursor_column(), ScreenModel::kColumns)}));
        EXPECT_EQ(emulator_.cursor_visible(), model.cursor_shown());
    }

    // ReadLine, with a hang guard: should the console still wait after
    // kHangGuard, an Enter is typed so that the test fails instead of hanging.
    std::string ReadLine(std::string_view prompt) {
        HangGuard guard(master_.get());
        return console_->ReadLine(prompt);
    }

    // Runs ReadLine expecting it to end the program, and returns the end.
    ProgramEnd ReadLineExpectingEnd(std::string_view prompt) {
        try {
            ReadLine(prompt);
        } catch (const ProgramEnd& end) {
            return end;
        }
        ADD_FAILURE() << "ReadLine returned";
        return ProgramEnd{EndKind::Normal, -1};
    }

    // The program installs the signal handlers once, in main; so does each
    // test here, for the console to see SIGINT and SIGTERM as flags.
    SignalGuard signals_;
    MonotonicClock clock_;
    UniqueFd master_;
    UniqueFd slave_;
    termios original_{};
    std::optional<PosixTerminal> terminal_;
    std::optional<CountingTerminal> counting_;
    std::optional<Console> console_;
    // The screen as an 80 x 25 terminal shows it.
    testing::ScreenEmulator emulator_{ScreenModel::kRows, ScreenModel::kColumns};
    std::string output_;
    std::size_t read_ = 0;
};

// A signal caught under one guard belongs to the run it kept: once the
// guard is gone, a later run in the same process finds nothing pending.
TEST(SignalGuardFlags, DieWithTheGuard) {
    {
        SignalGuard guard;
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_EQ(PendingTerminationSignal(), SIGTERM);
    }
    EXPECT_EQ(PendingTerminationSignal(), 0);
    EXPECT_EQ(TakeBreakRequests(), 0);
}

TEST_F(ConsoleTest, RawModeWhileTheConsoleLivesOriginalModeRestoredAfter) {
    const termios raw = SlaveMode();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_TRUE(console().IsInteractive());

    console().ClearScreen();
    console().PrintText("bye");
    console_.reset();
    counting_.reset();
    terminal_.reset();
    EXPECT_TRUE(SameTermios(SlaveMode(), original_));

    // The hand-back left the screen as it was and the cursor shown on a
    // fresh line below the last output, where the shell goes on.
    Drain();
    EXPECT_EQ(emulator_.Row(1).substr(0, 4), "bye ");
    EXPECT_EQ(emulator_.Cursor(), (std::pair<int, int>{2, 1}));
    EXPECT_TRUE(emulator_.cursor_visible());
}

TEST_F(ConsoleTest, OriginalModeRestoredWhenAnEndUnwindsThroughTheConsole) {
    console_.reset();
    counting_.reset();
    terminal_.reset();
    try {
        PosixTerminal terminal(slave_.get(), slave_.get());
        Console console(terminal, clock_);
        console.ClearScreen();
        Type("ab\x03");
        HangGuard guard(master_.get());
        console.ReadLine("? ");
        ADD_FAILURE() << "ReadLine returned";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.kind, EndKind::Break);
    }
    EXPECT_TRUE(SameTermios(SlaveMode(), original_));
}

TEST_F(ConsoleTest, EveryScreenOperationIsOneWrite) {
    struct Case {
        const char* name;
        std::function<void(Console&)> operation;
        int writes;
    };
    const Case cases[] = {
        {"ClearScreen", [](Console& c) { c.ClearScreen(); }, 1},
        {"SetColour", [](Console& c) { c.SetColour(20, 0, 0); }, 0},
        {"LocateCursor", [](Console& c) { c.LocateCursor(3, 1, 0); }, 1},
        {"PrintText", [](Console& c) { c.PrintText("WARNING!  "); }, 1},
        {"SetColour", [](Console& c) { c.SetColour(4, 0, 0); }, 0},
        {"PrintLine", [](Console& c) { c.PrintLine(std::string(67, 'r')); }, 1},
        {"PrintNumber", [](Console& c) { c.PrintNumber(53); }, 1},
        {"PrintText long", [](Console& c) { c.PrintText(std::string(300, 'w')); }, 1},
        {"scrolling",
         [](Console& c) {
             c.LocateCursor(24, 1, 0);
             c.PrintLine("scrolls");
         },
         2},
        {"LineEnd", [](Console& c) { c.LineEnd(); }, 1},
        {"WriteOnNewLine", [](Console& c) { c.WriteOnNewLine("Hit any key", true); }, 1},
        {"title",
         [](Console& c) {
             c.LocateCursor(25, 1, 0);
             c.PrintText(std::string(61, 'T'));
         },
         2},
        {"PollKey", [](Console& c) { EXPECT_EQ(c.PollKey(), ""); }, 0},
        {"Beep", [](Console& c) { c.Beep(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = counting().writes;
        c.operation(console());
        EXPECT_EQ(counting().writes - before, c.writes);
        ExpectTerminalShowsModel();
    }
    EXPECT_EQ(counting().last_write, "\a");
    EXPECT_EQ(console().model().cursor_row(), 25);
    EXPECT_EQ(console().model().cursor_column(), 62);
}

TEST_F(ConsoleTest, RefusedArgumentRaises5AndWritesNothing) {
    console().ClearScreen();
    const int before = counting().writes;
    EXPECT_THROW(console().LocateCursor(26, 1, 0), TrappedError);
    EXPECT_THROW(console().SetColour(32, 0, 0), TrappedError);
    EXPECT_EQ(counting().writes, before);
}

TEST_F(ConsoleTest, PollKeyGivesWaitingKeysInOrderAndNeverWaits) {
    console().ClearScreen();
    EXPECT_EQ(console().PollKey(), "");

    Type("y" + kF1 + kF5 + "\r" + "\x7f" + "\x03");
    const std::string expected[] = {"y",   std::string("\0;", 2), std::string("\0?", 2), "\r", "\b",
                                    "\x03"};
    for (const auto& key : expected) EXPECT_EQ(console().PollKey(), key);
    EXPECT_EQ(console().PollKey(), "");
    EXPECT_EQ(counting().waits, 0);

    Type("y");
    EXPECT_EQ(UpperCase(console().PollKey()), "Y");
}

TEST_F(ConsoleTest, PollKeyDropsABreakAndTakesTheKeysAfterIt) {
    console().ClearScreen();
    raise(SIGINT);
    EXPECT_EQ(console().PollKey(), "");

    raise(SIGINT);
    raise(SIGINT);
    Type("q");
    EXPECT_EQ(console().PollKey(), "q");
    EXPECT_EQ(console().PollKey(), "");
}

TEST_F(ConsoleTest, ReadLineEditsEchoesAndReturnsTheTextAsEdited) {
    console().ClearScreen();
    console().LocateCursor(5, 1, 0);
    console().PrintText("Rate: ");
    // "abc", Left Left, "X" overwrites b, Ins, Home, "12" inserted, Backspace,
    // Del, End, Right appends a blank, Enter.
    Type("abc" + kLeft + kLeft + "X" + kIns + kHome + "12" + "\b" + kDel + kEnd + kRight + "\r");
    EXPECT_EQ(ReadLine("? "), "1Xc ");
    ExpectTerminalShowsModel();
    EXPECT_EQ(emulator_.Row(5).substr(0, 14), "Rate: ? 1Xc   ");
    EXPECT_EQ(console().model().cursor_row(), 6);
    EXPECT_EQ(console().model().cursor_column(), 1);
    EXPECT_FALSE(console().model().cursor_shown());
}

TEST_F(ConsoleTest, ReadLineWithEnterAloneGivesTheEmptyText) {
    console().ClearScreen();
    Type("\r");
    EXPECT_EQ(ReadLine("Name? "), "");
    ExpectTerminalShowsModel();
    EXPECT_EQ(emulator_.Row(1).substr(0, 7), "Name?  ");
    EXPECT_EQ(emulator_.Cursor(), (std::pair<int, int>{2, 1}));
    EXPECT_FALSE(emulator_.cursor_visible());
}

TEST_F(ConsoleTest, ReadLineTextWrapsAndScrollsLikePrintedText) {
    struct Case {
        const char* name;
        int row, column;
        std::string typed;
        std::string result;
        // The non-blank rows afterwards (trailing blanks trimmed); every other
        // row is blank. The cursor ends in column 1 of `end_row`.
        std::vector<std::pair<int, std::string>> rows;
        int end_row;
    };
    std::string varied;
    for (int i = 0; i < 100; ++i) varied += static_cast<char>('a' + i % 26);
    const std::string pad69(69, ' ');
    const Case cases[] = {
        // Prompt at 24,70: the text wraps twice (two scrolls) and Enter
        // scrolls once more.
        {"row 24, wraps and scrolls",
         24,
         70,
         varied + "\r",
         varied,
         {{21, pad69 + "Name: " + varied.substr(0, 5)},
          {22, varied.substr(5, 80)},
          {23, varied.substr(85)}},
         24},
        // The same, cut back by 30 and edited: the moved cells are rewritten
        // and blanked where they went, not where they were.
        {"row 24, edited after scrolling",
         24,
         70,
         varied + std::string(30, '\b') + "XYZ" + kHome + "<" + "\r",
         "<" + varied.substr(1, 69) + "XYZ",
         {{22, pad69 + "Name: <" + varied.substr(1, 4)}, {23, varied.substr(5, 65) + "XYZ"}},
         24},
        {"shrinks back over a row",
         20,
         1,
         std::string(90, 'g') + std::string(20, '\b') + "\r",
         std::string(70, 'g'),
         {{20, "Name: " + std::string(70, 'g')}},
         21},
        {"prompt fills the row",
         10,
         75,
         "xy\r",
         "xy",
         {{10, std::string(74, ' ') + "Name:"}, {11, "xy"}},
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console().ClearScreen();
        console().LocateCursor(c.row, c.column, 0);
        std::thread typist = TypeAtAPersonsPace(c.typed);
        EXPECT_EQ(ReadLine("Name: "), c.result);
        typist.join();
        ExpectTerminalShowsModel();
        for (int row = 1; row <= ScreenModel::kRows; ++row) {
            std::string want;
            for (const auto& [r, text] : c.rows) {
                if (r == row) want = text;
            }
            std::string got = console().model().RowText(row);
            got.erase(got.find_last_not_of(' ') + 1);
            EXPECT_EQ(got, want) << "row " << row;
        }
        EXPECT_EQ(console().model().cursor_row(), c.end_row);
        EXPECT_EQ(console().model().cursor_column(), 1);
    }
}

TEST_F(ConsoleTest, ReadLineOnRow25KeepsTheTextOnItsRow) {
    console().ClearScreen();
    console().LocateCursor(25, 60, 0);
    std::thread typist = TypeAtAPersonsPace(std::string(30, 'k') + std::string(15, '\b') + "\r");
    EXPECT_EQ(ReadLine("Name: "), std::string(15, 'k'));
    typist.join();
    ExpectTerminalShowsModel();
    const ScreenModel& model = console().model();
    EXPECT_EQ(model.RowText(25).substr(59), "Name: " + std::string(15, 'k'));
    // The wrapped part was blanked again where it had gone.
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(model.RowText(row), std::string(80, ' ')) << row;
}

TEST_F(ConsoleTest, RefusedKeyBeepsAndChangesNothing) {
    console().ClearScreen();
    Type(kLeft + kF1 + "a\r");
    EXPECT_EQ(ReadLine(""), "a");
    int bells = 0;
    Drain();
    for (char c : output_) bells += c == '\a';
    EXPECT_EQ(bells, 2);
}

TEST_F(ConsoleTest, CtrlCInReadLineWritesBreakAfterTheTextDiscardsKeysAndEnds) {
    console().ClearScreen();
    console().LocateCursor(3, 1, 0);
    Type("abc" + kLeft + kLeft + "\x03" + "zz");
    const ProgramEnd end = ReadLineExpectingEnd("Rate? ");
    EXPECT_EQ(end.kind, EndKind::Break);
    EXPECT_EQ(end.exit_status, kExitBreak);
    ExpectTerminalShowsModel();
    EXPECT_EQ(emulator_.Row(3).substr(0, 17), "Rate? abc*Break* ");
    EXPECT_FALSE(emulator_.cursor_visible());
    // The keys typed after the break went with it.
    EXPECT_EQ(console().PollKey(), "");
}

TEST_F(ConsoleTest, BreakWaitingFromAnEarlierPauseBreaksTheNextReadLine) {
    console().ClearScreen();
    raise(SIGINT);
    const ProgramEnd end = ReadLineExpectingEnd("? ");
    EXPECT_EQ(end.kind, EndKind::Break);
    ExpectTerminalShowsModel();
    EXPECT_EQ(emulator_.Row(1).substr(0, 10), "? *Break* ");
}

// A helper thread that delivers a signal, or types, once the console is
// waiting. It blocks the console's signals for its whole life (not undone:
// the thread ends with them blocked), so that a signal sent to the process
// can only be taken by the waiting thread.
class Helper {
public:
    template <typename F>
    explicit Helper(F work) {
        thread_ = StartWithSignalsBlocked(work);
    }
    ~Helper() { thread_.join(); }

private:
    std::thread thread_;
};

TEST_F(ConsoleTest, SigintWhileReadLineWaitsBreaks) {
    console().ClearScreen();
    Type("ab");
    {
        CountingTerminal& counting_terminal = counting();
        Helper helper([&counting_terminal] {
            const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
            while (counting_terminal.waits == 0 && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(1ms);
            }
            kill(getpid(), SIGINT);
        });
        const ProgramEnd end = ReadLineExpectingEnd("? ");
        EXPECT_EQ(end.kind, EndKind::Break);
    }
    ExpectTerminalShowsModel();
    EXPECT_EQ(emulator_.Row(1).substr(0, 12), "? ab*Break* ");
}

TEST_F(ConsoleTest, WaitKeyBlocksInsteadOfSpinning) {
    console().ClearScreen();
    // A lone Esc resolves after the escape timeout: one timed wait.
    Type("\x1b");
    EXPECT_EQ(console().WaitKey(), "\x1b");
    EXPECT_LE(counting().waits, 3);

    // A key typed a while after the wait began: the console slept meanwhile.
    counting().waits = 0;
    const int master = master_.get();
    CountingTerminal& counting_terminal = counting();
    {
        Helper helper([master, &counting_terminal] {
            const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
            while (counting_terminal.waits == 0 && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(100ms);
            (void)!write(master, "k", 1);
        });
        EXPECT_EQ(console().WaitKey(), "k");
    }
    EXPECT_LE(counting().waits, 3);
}

TEST_F(ConsoleTest, WaitKeySkipsBreaksAndEndsOnATerminationSignal) {
    console().ClearScreen();
    raise(SIGINT);
    Type("w");
    EXPECT_EQ(console().WaitKey(), "w");

    raise(SIGTERM);
    try {
        console().WaitKey();
        ADD_FAILURE() << "WaitKey returned";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.kind, EndKind::Signal);
        EXPECT_EQ(end.exit_status, 128 + SIGTERM);
    }
}

TEST_F(ConsoleTest, DiscardPendingKeysDropsTypedKeysAndBreaks) {
    console().ClearScreen();
    Type("abc" + kF1);
    raise(SIGINT);
    console().DiscardPendingKeys();
    EXPECT_EQ(console().PollKey(), "");
    Type("d");
    EXPECT_EQ(console().PollKey(), "d");
}

}  // namespace
}  // namespace molvanex
