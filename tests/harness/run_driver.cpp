#include "tests/harness/run_driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "services/console/screen_model.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex::testing {

namespace {

std::string Trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

void VirtualClock::SleepUntil(TimePoint deadline) {
    if (deadline <= now_) return;
    if (on_sleep) on_sleep(deadline - now_);
    // A signal raised meanwhile (by the sleep hook, say), and keys typed, are
    // answered while the sleep lasts, as they wake a real one; a break among
    // them ends it at once.
    if (Woken()) {
        now_ += std::chrono::milliseconds(1);
        return;
    }
    now_ = deadline;
}

void ScriptedTerminal::WaitInput(std::optional<std::chrono::milliseconds> timeout) {
    if (!input_.empty() || ended_) return;
    if (timeout) {
        clock_.Advance(*timeout);
        return;
    }
    if (steps_.empty() && ends_) {
        ended_ = true;
        return;
    }
    if (steps_.empty()) {
        // Nobody will ever type again: the same end as a terminal that went
        // away, so the run cannot wait for ever.
        ran_out_ = true;
        EndTerminalLost();
    }
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step();
}

void ScriptedTerminal::WaitSignal() {
    if (steps_.empty()) {
        ran_out_ = true;
        EndTerminalLost();
    }
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step();
}

std::optional<std::string> ScriptedTerminal::ReadAvailable(std::size_t most) {
    std::string bytes = input_.substr(0, most);
    input_.erase(0, bytes.size());
    largest_read_ = std::max(largest_read_, bytes.size());
    if (ends_ && steps_.empty() && input_.empty()) ended_ = true;
    return bytes;
}

RunDriver::RunDriver(std::filesystem::path folder, const ConsoleOptions& options)
    : folder_(std::move(folder)), options_(options) {
    clock_.on_sleep = [this](std::chrono::nanoseconds length) {
        pauses_.push_back(Pause{length, Rows(1, ScreenModel::kRows)});
    };
    program_.emplace(terminal_, clock_, options_);
}

RunDriver::~RunDriver() = default;

RunDriver& RunDriver::Type(std::string_view keys) {
    terminal_.Type(keys);
    return *this;
}

RunDriver& RunDriver::WhenWaiting(std::function<void()> step) {
    terminal_.WhenWaiting(std::move(step));
    return *this;
}

RunDriver& RunDriver::TypeWhenWaiting(std::string keys) {
    return WhenWaiting([this, keys = std::move(keys)] { terminal_.Type(keys); });
}

RunDriver& RunDriver::TypeAtAPersonsPace(std::string_view keys) {
    constexpr std::size_t kKeysABite = 8;
    std::string bite;
    std::size_t keys_in_bite = 0;
    std::size_t i = 0;
    while (i < keys.size()) {
        // One key: a byte, or ESC with the rest of its sequence (ESC [ ...
        // up to the final byte, ESC O and one byte).
        std::size_t end = i + 1;
        if (keys[i] == '\x1b' && end < keys.size() && (keys[end] == '[' || keys[end] == 'O')) {
            const bool csi = keys[end] == '[';
            ++end;
            if (csi) {
                while (end < keys.size() && !(keys[end] >= 0x40 && keys[end] <= 0x7e)) ++end;
            }
            end = std::min(end + 1, keys.size());
        }
        bite.append(keys.substr(i, end - i));
        i = end;
        if (++keys_in_bite == kKeysABite || i == keys.size()) {
            TypeWhenWaiting(std::move(bite));
            bite.clear();
            keys_in_bite = 0;
        }
    }
    return *this;
}

int RunDriver::Run() {
    if (ran_) throw std::logic_error("RunDriver::Run: a program runs once");
    ran_ = true;
    // The program works in the current directory, as a user starts it.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    struct Back {
        std::filesystem::path to;
        ~Back() {
            std::error_code ignored;
            std::filesystem::current_path(to, ignored);
        }
    } back{previous};
    end_ = program_->Run();
    return end_.exit_status;
}

std::string RunDriver::Row(int row) const {
    return Trimmed(program_->console().model().RowText(row));
}

std::vector<std::string> RunDriver::Rows(int first, int last) const {
    std::vector<std::string> rows;
    for (int row = first; row <= last; ++row) rows.push_back(Row(row));
    return rows;
}

std::string RunDriver::ScreenText() const {
    std::string text;
    for (int row = 1; row <= ScreenModel::kRows; ++row) {
        text += Row(row);
        text += '\n';
    }
    return text;
}

int RunDriver::Attribute(int row, int column) const {
    return program_->console().model().cell(row, column).attr;
}

std::pair<int, int> RunDriver::Cursor() const {
    const ScreenModel& model = program_->console().model();
    return {model.cursor_row(), model.cursor_column()};
}

bool RunDriver::CursorShown() const { return program_->console().model().cursor_shown(); }

StepId RunDriver::CurrentStep() const {
    return program_ ? program_->trap().current_step() : StepId{};
}

int RunDriver::Bells() const {
    // The renderer never sends a BEL of its own: byte 7 on the screen goes
    // out as its glyph, so every BEL in the output is a Beep.
    return static_cast<int>(std::count(output().begin(), output().end(), '\a'));
}

}  // namespace molvanex::testing
