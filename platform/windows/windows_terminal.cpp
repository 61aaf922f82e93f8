/*
 * Implements the terminal either on the console, through console_, or on piped standard input and
 * output. For piped input, a detached thread moves stdin into a bounded queue in PipedKeys and
 * sets the manual-reset event `ready`; WaitInput waits on that event, and ReadAvailable drains the
 * queue and wakes the reader. The reader thread and the terminal share PipedKeys through a
 * shared_ptr, so a reader stuck in ReadFile keeps it alive after the destructor.
 */
#include "platform/windows/windows_terminal.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/windows/wait.hpp"

namespace molvanex {

struct WindowsTerminal::PipedKeys {
    // Manual-reset: set while the queue holds bytes or the input has ended.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::mutex mutex;
    std::condition_variable room;
    std::string queue;
    bool ended = false;
    bool stopping = false;

    ~PipedKeys() { CloseHandle(ready); }

    void Read(HANDLE input) {
        char bite[4096];
        for (;;) {
            {
                std::unique_lock lock(mutex);
                // The queue is checked only before a read, so it can grow to kQueueMost - 1 + 4096
                // bytes.
                room.wait(lock, [this] { return stopping || queue.size() < kQueueMost; });
                if (stopping) return;
            }
            DWORD count = 0;
            // A missing or invalid handle, a failed read and a zero-byte read all count as the end
            // of input.
            const bool read = input != nullptr && input != INVALID_HANDLE_VALUE &&
                              ReadFile(input, bite, sizeof bite, &count, nullptr) && count > 0;
            std::lock_guard lock(mutex);
            if (read) {
                queue.append(bite, count);
            } else {
                ended = true;  // the end of the file, or a pipe whose writer is gone
            }
            SetEvent(ready);
            // After the end the thread leaves, and `ready` stays set, so waits return at once.
            if (ended) return;
        }
    }
};

WindowsTerminal::WindowsTerminal() : output_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    if (console_.IsConsoleInput()) return;
    piped_ = std::make_shared<PipedKeys>();
    std::thread([keys = piped_, input = GetStdHandle(STD_INPUT_HANDLE)] {
        keys->Read(input);
    }).detach();
}

WindowsTerminal::~WindowsTerminal() {
    if (!piped_) return;
    {
        std::lock_guard lock(piped_->mutex);
        // This stops a reader waiting for room; a reader blocked in ReadFile stays there.
        piped_->stopping = true;
    }
    piped_->room.notify_all();
}

WriteOutcome WindowsTerminal::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // Each call writes at most 1 MiB, so the count fits a DWORD; a short write loops on the
        // rest, and zero bytes written counts as lost rather than spinning.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(output_, bytes.data(), chunk, &written, nullptr) || written == 0)
            return WriteOutcome::Lost;
        bytes.remove_prefix(written);
    }
    return WriteOutcome::Sent;
}

void WindowsTerminal::WaitInput(std::optional<std::chrono::milliseconds> timeout) {
    const HANDLE input = console_.IsConsoleInput() ? console_.input() : piped_->ready;
    if (WaitForInputOrCtrl(input, timeout) == Woke::Failed) WaitForInputOrCtrl(nullptr, timeout);
}

void WindowsTerminal::WaitSignal() { WaitForInputOrCtrl(nullptr, std::nullopt); }

std::optional<std::string> WindowsTerminal::ReadAvailable(std::size_t most) {
    // Console keys are key events (ReadKeyEvents), never bytes.
    if (console_.IsConsoleInput()) return std::string();
    std::lock_guard lock(piped_->mutex);
    const std::size_t count = std::min(most, piped_->queue.size());
    std::string bytes = piped_->queue.substr(0, count);
    piped_->queue.erase(0, count);
    // The event stays set while bytes remain or once input has ended, so a later WaitInput
    // returns.
    if (piped_->queue.empty() && !piped_->ended) ResetEvent(piped_->ready);
    // Freed room lets the reader go on if it stopped at kQueueMost.
    piped_->room.notify_all();
    return bytes;
}

bool WindowsTerminal::InputEnded() const {
    if (console_.IsConsoleInput()) return false;
    std::lock_guard lock(piped_->mutex);
    return piped_->ended && piped_->queue.empty();
}

bool WindowsTerminal::IsInteractive() const {
    return console_.IsConsoleInput() && console_.IsConsoleOutput();
}

std::optional<TerminalSize> WindowsTerminal::Size() const {
    if (!console_.IsConsoleOutput()) return std::nullopt;
    return console_.Size();
}

std::optional<std::vector<ConsoleKeyEvent>> WindowsTerminal::ReadKeyEvents(std::size_t most) {
    WindowsConsole::Events events = console_.ReadEvents(most);
    if (events.failed) return std::nullopt;
    // A resize stays recorded until TakeResized clears it.
    if (events.resized) resized_ = true;
    return std::move(events.keys);
}

bool WindowsTerminal::TakeResized() { return std::exchange(resized_, false); }

}  // namespace molvanex
