// A program running on a pseudo-terminal, with its screen read back through a
// real terminal emulator (ScreenEmulator, on libvterm). End-to-end tests
// drive molvanex through this the way a user at an 80x25 colour terminal
// would: keys go in through Send(), and everything the program draws is
// judged on the emulated screen, never on raw bytes alone.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/harness/screen_emulator.hpp"

namespace molvanex::testing {

// Upper bound for every wait: a session must never hang a test run. It is a
// hang guard, not a performance expectation.
inline constexpr std::chrono::milliseconds kDefaultWait = std::chrono::seconds(10);

struct SessionOptions {
    // The program to run. Defaults to the molvanex binary of this build; where
    // the build does not say which that is, the caller must name one.
#ifdef MOLVANEX_BINARY
    std::filesystem::path program = MOLVANEX_BINARY;
#else
    std::filesystem::path program;
#endif
    std::vector<std::string> args;  // argv[1..]; argv[0] is `program`
    std::filesystem::path cwd;      // the child's working directory (required)
    int rows = 25;
    int cols = 80;
    // Added to (or overriding) the inherited environment. TERM defaults to
    // xterm-256color; inherited LINES/COLUMNS are dropped so that the pty's
    // window size is the only size the program can see.
    std::vector<std::pair<std::string, std::string>> env;
};

class TerminalSession {
public:
    // Starts the program on a fresh pseudo-terminal of options.rows x
    // options.cols in cooked mode (as a shell leaves it). Throws
    // std::invalid_argument for missing program/cwd or a bad size, and
    // std::system_error when the pty or process cannot be created. A program
    // that cannot be executed exits with status 127.
    explicit TerminalSession(SessionOptions options);
    // Kills the program's process group with SIGKILL if it is still running,
    // reaps it and closes every descriptor.
    ~TerminalSession();

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Types `bytes` on the program's keyboard (writes them to the pty master),
    // reading the program's output meanwhile so neither side can block the
    // other. Throws std::runtime_error if the bytes cannot be delivered within
    // kDefaultWait.
    void Send(std::string_view bytes);

    // Each wait reads and emulates output until its condition holds (true) or
    // the timeout passes (false). Once the program has exited and all its output
    // has been read the screen can no longer change, so they then return at
    // once.
    bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = kDefaultWait);
    bool WaitForRow(int row, std::string_view text,
                    std::chrono::milliseconds timeout = kDefaultWait);
    bool WaitFor(std::function<bool()> pred, std::chrono::milliseconds timeout = kDefaultWait);

    // Reads and emulates output for at least `for_at_least`, whatever happens.
    void Pump(std::chrono::milliseconds for_at_least);

    // 1-based row text with trailing blanks trimmed.
    std::string Row(int row) const;
    // All rows, each trimmed, joined with '\n'.
    std::string ScreenText() const;
    // 1-based cell contents and attributes.
    CellInfo Cell(int row, int col) const;

    struct Cursor {
        int row;  // 1-based
        int col;  // 1-based
        bool visible;
    };
    Cursor CursorState() const;

    // The window title the program set last (empty: none set).
    std::string Title() const;

    // Whether the program ever switched to the alternate screen.
    bool UsedAltScreen() const;

    // Waits for the program to exit and reads all it wrote. Returns its exit
    // status (0-255), or 128+N if signal N killed it; nullopt on timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = kDefaultWait);

    // A frozen terminal, as a stalled ssh link is: types `bytes` as far as
    // the pty takes them now, and waits for the program's exit, without
    // reading anything it writes. Call WaitExit afterwards to read the rest.
    std::size_t SendUnread(std::string_view bytes);
    bool ExitedUnread(std::chrono::milliseconds timeout);

    // Sends `sig` to the program (not to its children). No effect once the
    // program has been reaped.
    void Signal(int sig);
    // Resizes the window: the pty's size changes, so the kernel sends SIGWINCH
    // to the program, and the emulated screen takes the new size.
    void Resize(int rows, int cols);
    pid_t pid() const;
    // The moment just before the fork that started the program.
    std::chrono::steady_clock::time_point StartedAt() const;
    // What the kernel accounted to the program (and to the children it
    // waited for) over its whole life; nullopt until it has been reaped
    // (WaitExit, or a wait that saw it end).
    const std::optional<struct rusage>& Usage() const;

    // Every byte the program (and the pty's echo) wrote so far.
    const std::string& RawOutput() const;
    // BEL characters the terminal received outside control strings.
    int BellCount() const;

    // The pty's terminal mode as it stands now (also after the program exited).
    struct termios SlaveTermios() const;
    // The pty's terminal mode before the program started.
    struct termios InitialTermios() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace molvanex::testing
