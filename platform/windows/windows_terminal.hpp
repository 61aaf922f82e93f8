// The program's terminal on Windows (platform/cell_console.hpp's
// CellTerminal): the console of the process's standard handles, drawn on as
// cells and read as key events (windows_console.hpp), or -- where standard
// output or input is a pipe or a file -- bytes written with WriteFile and
// keys read as bytes.
//
// Keys from a pipe or a file are read by a thread of its own, in bites, into
// a queue that it keeps short (it waits while the queue holds kQueueMost
// bytes, so a sender faster than the run is held back by its pipe); an
// event that is set while the queue holds bytes or the input has ended is
// what a wait wakes on, as it wakes on the console's input handle.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/cell_console.hpp"
#include "platform/windows/windows_console.hpp"

namespace molvanex {

class WindowsTerminal final : public CellTerminal {
public:
    WindowsTerminal();
    ~WindowsTerminal() override;
    WindowsTerminal(const WindowsTerminal&) = delete;
    WindowsTerminal& operator=(const WindowsTerminal&) = delete;

    [[nodiscard]] WriteOutcome Write(std::string_view bytes) override;
    void WaitInput(std::optional<std::chrono::milliseconds> timeout) override;
    void WaitSignal() override;
    [[nodiscard]] std::optional<std::string> ReadAvailable(std::size_t most) override;
    bool InputEnded() const override;
    bool IsInteractive() const override;
    bool KeysFromTerminal() const override { return console_.IsConsoleInput(); }
    // The C runtime's descriptor of the console's input (0), which the clock
    // (windows_clock.hpp) waits on during a pause; -1 for piped keys.
    int KeyboardDescriptor() const override { return console_.IsConsoleInput() ? 0 : -1; }
    std::optional<TerminalSize> Size() const override;
    bool CanSuspend() const override { return false; }
    void Suspend() override {}

    bool ScreenIsCells() const override { return console_.IsConsoleOutput(); }
    [[nodiscard]] std::optional<std::vector<ConsoleKeyEvent>> ReadKeyEvents(
        std::size_t most) override;
    bool TakeResized() override;

    [[nodiscard]] bool WriteCells(int row, int column,
                                  std::span<const ConsoleGlyph> cells) override {
        return console_.WriteCells(row, column, cells);
    }
    [[nodiscard]] bool PlaceCursor(int row, int column, bool shown) override {
        return console_.PlaceCursor(row, column, shown);
    }
    void Bell() override { console_.Bell(); }

    static constexpr std::size_t kQueueMost = 64 * 1024;

private:
    WindowsConsole console_;
    HANDLE output_;
    bool resized_ = false;

    // Piped keys, shared with the thread that reads them: it may outlive
    // the terminal, sitting in a read of a pipe nobody writes.
    struct PipedKeys;
    std::shared_ptr<PipedKeys> piped_;
};

}  // namespace molvanex
