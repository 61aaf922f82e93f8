#include "services/console.hpp"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "services/line_editor.hpp"
#include "services/program_end.hpp"
#include "services/renderer.hpp"
#include "services/screen_model.hpp"
#include "services/signals.hpp"

namespace molvanex {

namespace {

// One place in the keyboard buffer: a key text, or a Ctrl-Break (a SIGINT).
struct Entry {
    bool is_break = false;
    KeyText key;
};

// Where each byte of the text ReadLine edits stands on the screen. The text
// starts at the cell where the prompt ended and runs on like printed text:
// wrapping after column 80 and scrolling rows 1-24 when it passes row 24.
// Cells once used stay the text's cells (a shorter text blanks them), and
// they move up with every scroll of the region -- except on row 25, which
// never scrolls.
class LineEcho {
public:
    explicit LineEcho(ScreenModel& model)
        : model_(model), start_{model.cursor_row(), model.cursor_column()} {}

    // Redraws `text` from its start cell and blanks the cells of a longer
    // earlier text beyond its end.
    void Show(const std::string& text) {
        const std::size_t count = std::max(text.size(), shown_);
        for (std::size_t i = 0; i < count; ++i) Put(i, i < text.size() ? text[i] : ' ');
        shown_ = text.size();
    }

    // The cursor on text position `position` (0 to the text's length): on the
    // byte's cell, or just after the last cell (column 81 when that one is in
    // column 80).
    void PlaceCursor(std::size_t position) {
        if (position < cells_.size()) {
            MoveTo(cells_[position].first, cells_[position].second);
        } else if (cells_.empty()) {
            MoveTo(start_.first, start_.second);
        } else {
            MoveTo(cells_.back().first, cells_.back().second + 1);
        }
    }

private:
    void MoveTo(int row, int column) { model_.MoveCursor(std::max(row, 1), column); }

    void Put(std::size_t index, char byte) {
        const std::string_view one(&byte, 1);
        if (index < cells_.size()) {
            const auto [row, column] = cells_[index];
            if (row < 1) return;  // scrolled off the top
            model_.MoveCursor(row, column);
            model_.WriteBytes(one);
            return;
        }
        // A new cell follows the last one, with the wrap and the scrolling of
        // printed text.
        PlaceCursor(index);
        const std::uint64_t scrolls_before = model_.scroll_count();
        model_.WriteBytes(one);
        const auto scrolled = static_cast<int>(model_.scroll_count() - scrolls_before);
        if (scrolled > 0) {
            for (auto& cell : cells_) {
                if (cell.first <= ScreenModel::kScrollBottom) cell.first -= scrolled;
            }
        }
        cells_.emplace_back(model_.cursor_row(), model_.cursor_column() - 1);
    }

    ScreenModel& model_;
    std::pair<int, int> start_;
    std::vector<std::pair<int, int>> cells_;
    std::size_t shown_ = 0;
};

}  // namespace

struct Console::State {
    State(Terminal& t, Clock& c) : terminal(t), clock(c) {}

    // Sends what changed on the screen, in one write.
    void Flush() {
        std::string bytes = renderer.Render(model);
        drawn = true;
        handed_back = false;
        if (!bytes.empty()) terminal.Write(bytes);
    }

    void CheckTermination() const {
        if (const int signal_number = PendingTerminationSignal()) {
            EndBySignal(signal_number);
        }
    }

    // Moves what the terminal has sent, and the SIGINTs seen, into the
    // keyboard buffer.
    void Pump() {
        const std::string bytes = terminal.ReadAvailable();
        const auto now = clock.Now();
        for (char byte : bytes) decoder.Feed(static_cast<std::uint8_t>(byte), now);
        while (auto key = decoder.Next(now)) buffer.push_back(Entry{false, std::move(*key)});
        for (int n = TakeBreakRequests(); n > 0; --n) buffer.push_back(Entry{true, {}});
    }

    // The oldest entry of the keyboard buffer, waiting (in poll, not
    // spinning) until there is one.
    Entry WaitEntry() {
        // The signals stay blocked between the look at the flags and the
        // wait; the wait lets them through, so none is missed.
        SignalBlock block;
        for (;;) {
            CheckTermination();
            Pump();
            if (!buffer.empty()) {
                Entry entry = std::move(buffer.front());
                buffer.pop_front();
                return entry;
            }
            std::optional<std::chrono::milliseconds> timeout;
            if (const auto deadline = decoder.Deadline()) {
                // Rounded up, and at least 1 ms: waking before the deadline
                // would only come straight back here.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock.Now());
                timeout = std::max(left, std::chrono::milliseconds(1));
            }
            terminal.WaitInput(timeout);
        }
    }

    // Ctrl-C or Ctrl-Break at a line read: "*Break*" after the text, then
    // the break end.
    [[noreturn]] void Break(LineEcho& echo, const LineEditor& editor) {
        DiscardPendingKeys();
        echo.PlaceCursor(editor.text().size());
        model.WriteBytes("*Break*");
        Flush();
        EndByBreak();
    }

    void DiscardPendingKeys() {
        buffer.clear();
        decoder = KeyDecoder{};
        (void)terminal.ReadAvailable();
        (void)TakeBreakRequests();
    }

    Terminal& terminal;
    Clock& clock;
    ScreenModel model;
    Renderer renderer;
    KeyDecoder decoder;
    std::deque<Entry> buffer;
    bool drawn = false;        // something has been rendered
    bool handed_back = false;  // HandBack ran and nothing was drawn since
};

Console::Console(Terminal& terminal, Clock& clock)
    : state_(std::make_unique<State>(terminal, clock)) {}

Console::~Console() {
    try {
        if (!state_->handed_back) HandBack();
    } catch (...) {
        // The terminal is gone or broken; there is nothing left to tell it.
    }
}

void Console::ClearScreen() {
    state_->model.ClearScreen();
    state_->Flush();
}

void Console::SetColour(std::optional<int> foreground, std::optional<int> background,
                        std::optional<int> border) {
    // Nothing on the screen changes: the colours apply to what comes next.
    state_->model.SetColour(foreground, background, border);
}

void Console::LocateCursor(std::optional<int> row, std::optional<int> column,
                           std::optional<int> cursor_shown) {
    state_->model.LocateCursor(row, column, cursor_shown);
    state_->Flush();
}

void Console::PrintText(std::string_view text) {
    state_->model.PrintText(text);
    state_->Flush();
}

void Console::PrintLine(std::string_view text) {
    state_->model.PrintLine(text);
    state_->Flush();
}

void Console::PrintNumber(float value) {
    state_->model.PrintNumber(value);
    state_->Flush();
}

std::string Console::ReadLine(std::string_view prompt) {
    State& s = *state_;
    s.model.WriteBytes(prompt);
    if (s.model.cursor_column() == ScreenModel::kWrapColumn) s.model.LineEnd();

    LineEcho echo(s.model);
    LineEditor editor;
    for (;;) {
        // The echo of the last key and the cursor shown again: one write.
        echo.PlaceCursor(editor.position());
        s.model.SetCursorShown(true);
        s.Flush();

        const Entry entry = s.WaitEntry();
        s.model.SetCursorShown(false);
        if (entry.is_break) s.Break(echo, editor);

        switch (editor.Apply(entry.key)) {
            case LineEditor::Result::Changed:
                echo.Show(editor.text());
                break;
            case LineEditor::Result::Moved:
                break;
            case LineEditor::Result::Refused:
                s.model.SetCursorShown(true);
                Beep();
                break;
            case LineEditor::Result::Accepted:
                echo.PlaceCursor(editor.text().size());
                s.model.LineEnd();
                s.Flush();
                return editor.text();
            case LineEditor::Result::Break:
                s.Break(echo, editor);
        }
    }
}

KeyText Console::PollKey() {
    State& s = *state_;
    s.CheckTermination();
    s.Pump();
    while (!s.buffer.empty()) {
        Entry entry = std::move(s.buffer.front());
        s.buffer.pop_front();
        if (!entry.is_break) return std::move(entry.key);
    }
    return {};
}

void Console::Beep() {
    std::string bytes = state_->drawn ? state_->renderer.Render(state_->model) : std::string();
    bytes += '\a';
    state_->terminal.Write(bytes);
}

KeyText Console::WaitKey() {
    for (;;) {
        Entry entry = state_->WaitEntry();
        if (!entry.is_break) return std::move(entry.key);
    }
}

void Console::DiscardPendingKeys() { state_->DiscardPendingKeys(); }

void Console::LineEnd() {
    state_->model.LineEnd();
    state_->Flush();
}

void Console::WriteOnNewLine(std::string_view text, bool end_line) {
    state_->model.LineEnd();
    state_->model.WriteBytes(text);
    if (end_line) state_->model.LineEnd();
    state_->Flush();
}

void Console::HandBack() {
    State& s = *state_;
    std::string bytes = s.drawn ? s.renderer.Render(s.model) : std::string();
    bytes += s.renderer.Finish(s.model);
    // Marked first: a terminal that fails here is not tried again on the way
    // out.
    s.handed_back = true;
    s.terminal.Write(bytes);
}

bool Console::IsInteractive() const { return state_->terminal.IsInteractive(); }

const ScreenModel& Console::model() const { return state_->model; }

}  // namespace molvanex
