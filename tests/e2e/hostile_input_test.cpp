// Hostile input at a real terminal: a huge paste, floods of escape
// sequences, a sequence cut short, NUL bytes and broken UTF-8, and a
// terminal that stops reading. The program neither crashes nor hangs, keeps
// its memory bounded, and hands the terminal back as it found it.
#include <signal.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.hpp"

namespace molvanex::e2e {
namespace {

using namespace std::chrono_literals;

// The peak resident memory of a running process, in KiB.
long PeakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// Whether the process sits in write(2): the kernel's word on it, from
// /proc/<pid>/syscall (its first field is the number of the call it waits in).
bool BlockedInWrite(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return (call >> number) && number == SYS_write;
}

// At the 1200/2400 prompt of a fresh run.
std::unique_ptr<TerminalSession> AtTheFirstPrompt(const RunFolder& folder) {
    auto session = Start(folder);
    EXPECT_TRUE(session->WaitForRow(kLowPromptRow, Trimmed(kLowPrompt), kPauseWait))
        << session->ScreenText();
    return session;
}

// Ends a run at a prompt with Ctrl-C and checks the break's clean end.
void BreakAndExpectCleanEnd(TerminalSession& s, const RunFolder& folder) {
    s.Send(kCtrlC);
    ASSERT_TRUE(s.WaitForText(kHitAnyKey)) << s.ScreenText();
    const auto status = PressKeyUntilExit(s, "x");
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 130);
    ExpectTerminalHandedBack(s);
    folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
}

// A megabyte of random bytes pasted at a prompt (all but the keys that would
// end the line, break, or redraw: those are judged elsewhere) is read as fast
// as it comes, and memory does not grow with it: the keyboard buffer keeps
// 15 keys and drops the rest with a beep, as a PC's does, so the terminal's
// own queue never fills and a Ctrl-C typed after it still breaks the run.
TEST(HostileInput, AMegabytePasteAtAPromptIsTakenInBoundedMemory) {
    RunFolder folder;
    auto session = AtTheFirstPrompt(folder);
    TerminalSession& s = *session;
    const long before = PeakMemoryKiB(s.pid());
    ASSERT_GT(before, 0);

    std::mt19937 random(20261212);
    std::string paste;
    while (paste.size() < 1024 * 1024) {
        const char byte = static_cast<char>(random() & 0xff);
        if (std::string_view("\r\n\x03\x0c\x1a").find(byte) == std::string_view::npos)
            paste += byte;
    }
    for (std::size_t at = 0; at < paste.size(); at += 64 * 1024)
        s.Send(paste.substr(at, 64 * 1024));
    // Every byte taken: the program waits again, its prompt still on its row.
    // Home is a key after the paste, to know it was all read; one that comes
    // while the buffer is still full is dropped, so it is typed again.
    bool home = false;
    for (int tries = 0; tries < 40 && !home; ++tries) {
        s.Send("\x1b[H");
        home = s.WaitFor(
            [&] {
                const auto cursor = s.CursorState();
                return cursor.row == kLowPromptRow && cursor.col == kEntryColumn;
            },
            250ms);
    }
    ASSERT_TRUE(home) << s.ScreenText();
    EXPECT_TRUE(s.Row(kLowPromptRow).starts_with(Trimmed(kLowPrompt)));
    EXPECT_EQ(s.Row(3), kStepTwo);
    // The program is built as this test is. With AddressSanitizer its peak
    // also counts the sanitizer's allocator and shadow memory, some 64 MB
    // that say nothing of the program's own buffers, so the bound is not
    // checked there; the paste is still typed and judged on the screen.
#if !defined(__SANITIZE_ADDRESS__)
    const long after = PeakMemoryKiB(s.pid());
    EXPECT_LT(after - before, 2048)
        << "peak memory grew from " << before << " to " << after << " KiB";
#endif
    BreakAndExpectCleanEnd(s, folder);
}

// Ten thousand escape sequences, a sequence cut short and then silence, NUL
// bytes and broken UTF-8: all are keys or nothing, and the prompt goes on.
TEST(HostileInput, EscapeFloodsCutSequencesNulsAndBrokenUtf8LeaveThePromptWorking) {
    RunFolder folder;
    auto session = AtTheFirstPrompt(folder);
    TerminalSession& s = *session;

    std::string flood;
    const std::string_view sequences[] = {
        "\x1b[A",    "\x1b[1;5C",        "\x1bOP",     "\x1b[15~",  "\x1b[Z",
        "\x1b[200~", "\x1b[99999999;1H", "\x1b]0;t\a", "\x1b[?25l", "\x1bP1$r\x1b\\"};
    for (int i = 0; i < 10000; ++i) flood += sequences[i % std::size(sequences)];
    s.Send(flood);
    // Cut short, then nothing for longer than the escape delay.
    s.Send("\x1b[1;");
    s.Pump(800ms);
    s.Send(std::string("\0\0\0", 3));
    s.Send("\xc3\x28\xff\xfe\x80\xbf\xe2\x82");  // invalid UTF-8
    // All of it taken and drawn: of the flood, the keys the buffer kept (the
    // rest was dropped, and which were kept depends on how fast the program
    // took them) -- keys with no character beep, and text such as the "1$r"
    // and "\" of its DCS strings may stay; the cut sequence and the NULs
    // type nothing, and of the broken UTF-8 only the "(" after a lone lead
    // byte is a character. Only the "(" at the end shows that the program has
    // read this far.
    ASSERT_TRUE(s.WaitFor(
        [&] {
            const std::string row = s.Row(kLowPromptRow);
            return row.starts_with(Trimmed(kLowPrompt)) && row.ends_with("(");
        },
        kPauseWait))
        << s.ScreenText();
    // Esc alone clears the line once the escape timeout has passed with
    // nothing after it. A "1" sent right behind it could reach the program
    // together with it (within the split-key gap) and make one key with it,
    // Alt-1; only one that arrives later is Esc, then "1". So the test waits
    // for the line bare again -- the Esc taken -- before it types on.
    s.Send("\x1b");
    ASSERT_TRUE(s.WaitFor([&] { return s.Row(kLowPromptRow) == Trimmed(kLowPrompt); }))
        << s.ScreenText();
    s.Send("1.5");
    ASSERT_TRUE(s.WaitForRow(kLowPromptRow, Echo(kLowPrompt, "1.5"))) << s.ScreenText();
    EXPECT_EQ(s.Row(3), kStepTwo) << "nothing scrolled the screen";
    EXPECT_EQ(s.Row(25), kTitle);
    BreakAndExpectCleanEnd(s, folder);
}

// SIGTERM while the program is blocked writing to a terminal nobody reads (a
// frozen ssh session): it ends at once all the same, with the mode restored.
TEST(HostileInput, SigtermEndsAtOnceWhileTheTerminalIsNotRead) {
    RunFolder folder;
    folder.AddOldProgram();
    auto session = Start(folder);
    TerminalSession& s = *session;
    ASSERT_TRUE(s.WaitForText(kOverwriteQuestionEnd)) << s.ScreenText();
    // Each Ctrl-L draws all 2000 cells again; unread, they fill the terminal
    // until the program's write blocks.
    for (int i = 0; i < 200; ++i) s.SendUnread("\x0c");
    std::this_thread::sleep_for(300ms);
    s.Signal(SIGTERM);
    EXPECT_TRUE(s.ExitedUnread(3s)) << "the program still waits for the terminal";
    const auto status = s.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + SIGTERM);
    const struct termios before = s.InitialTermios();
    const struct termios after = s.SlaveTermios();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    folder.ExpectFiles({{"ZIRVO.EXE", folder.old_program()}});
}

// SIGTERM and SIGHUP after a flood of keys at a rate prompt of a terminal
// nobody reads: each ends the run at once, not once the output drains. The
// flood is typed until it is all in, or until the program's write waits for
// the terminal. Should a signal cut a write short with part of it taken,
// the rest must not be written with a wait; whether the terminal then shows
// room for a few bytes is the kernel's timing, so several runs are judged
// side by side.
TEST(HostileInput, SigtermAndSighupEndAtOnceWhileTheEchoOfAFloodIsNotRead) {
    constexpr int kRuns = 8;
    std::vector<RunFolder> folders(kRuns);
    std::vector<std::unique_ptr<TerminalSession>> sessions;
    // Started together, so that their pauses before the prompt overlap.
    for (const RunFolder& folder : folders) sessions.push_back(Start(folder));
    for (auto& session : sessions)
        ASSERT_TRUE(session->WaitForRow(kLowPromptRow, Trimmed(kLowPrompt), kPauseWait))
            << session->ScreenText();
    // Typed into every run, side by side, until each program's own write
    // waits for the terminal.
    const std::string flood(300 * 1024, '9');
    std::vector<std::size_t> typed(kRuns, 0);
    const auto deadline = std::chrono::steady_clock::now() + kPauseWait;
    for (;;) {
        bool all_done = true;  // every run waits in its write, or has the whole flood
        for (int i = 0; i < kRuns; ++i) {
            if (BlockedInWrite(sessions[i]->pid()) || typed[i] == flood.size()) continue;
            all_done = false;
            typed[i] += sessions[i]->SendUnread(std::string_view(flood).substr(typed[i]));
        }
        if (all_done || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < kRuns; ++i) {
        TerminalSession& s = *sessions[i];
        const int signal_number = i % 2 == 0 ? SIGTERM : SIGHUP;
        s.Signal(signal_number);
        EXPECT_TRUE(s.ExitedUnread(3s)) << "run " << i << " still waits for the terminal";
        const auto status = s.WaitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 128 + signal_number) << "run " << i;
        const struct termios before = s.InitialTermios();
        const struct termios after = s.SlaveTermios();
        EXPECT_EQ(before.c_lflag, after.c_lflag) << "run " << i;
        EXPECT_EQ(before.c_iflag, after.c_iflag) << "run " << i;
        EXPECT_EQ(before.c_oflag, after.c_oflag) << "run " << i;
        folders[i].ExpectFiles({{"ZIRVO.BIN", folders[i].image()}});
    }
}

}  // namespace
}  // namespace molvanex::e2e
