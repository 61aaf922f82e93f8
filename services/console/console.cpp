#include "services/console/console.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/cell_console.hpp"
#include "platform/signals.hpp"
#include "services/console/cell_output.hpp"
#include "services/console/console_key_map.hpp"
#include "services/console/console_output.hpp"
#include "services/console/keyboard_buffer.hpp"
#include "services/console/line_editor.hpp"
#include "services/console/screen_model.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex {

namespace {

using Entry = KeyEntry;

// Keys the console answers itself instead of queueing them for the run.
constexpr std::string_view kRedrawKey = "\x0c";   // Ctrl-L
constexpr std::string_view kSuspendKey = "\x1a";  // Ctrl-Z
constexpr char kCtrlC = '\x03';

// Keys from a terminal are read whether or not the keyboard buffer has room,
// as a PC's keyboard is (the buffer drops what it cannot hold): so a flood (a
// huge paste) never fills the terminal's own queue, and a Ctrl-C typed behind
// it still arrives. Keys from a pipe or a file are never dropped: while the
// buffer is full they are not read, and wait in the pipe, holding the sender
// back. Memory stays bounded either way.
//
// What one look at a terminal keyboard reads at the most; a flood is taken
// in such bites, between which the run goes on.
constexpr std::size_t kTerminalBite = 4096;
// Bytes read past a full buffer to finish a key sequence begun, so that a
// sequence is never split by a wait (its rest would come too late).
constexpr std::size_t kSequenceRest = 16;
constexpr std::size_t kDiscardAtOnce = std::size_t{64} * 1024;

// Rows 1 to 24 on the screen and the title row in the window's title where
// there is no 25th row.
constexpr int kNeededRows = ScreenModel::kScrollBottom;
constexpr int kNeededColumns = ScreenModel::kColumns;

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

// The output the options ask for. A terminal whose screen is a console of
// cells (Windows) is drawn on as cells.
std::unique_ptr<ConsoleOutput> OutputFor(Terminal& terminal, const ConsoleOptions& options) {
    auto* cells = dynamic_cast<CellTerminal*>(&terminal);
    if (cells != nullptr && cells->ScreenIsCells() &&
        options.output == ConsoleOptions::Output::Screen)
        return std::make_unique<CellScreenOutput>(*cells);
    return MakeConsoleOutput(options.output == ConsoleOptions::Output::Transcript,
                             options.transcript_on_terminal, options.colours, options.features,
                             options.charset, options.transcript_copy != nullptr);
}

}  // namespace

struct Console::State {
    State(Terminal& t, Clock& c, const ConsoleOptions& options)
        : terminal(t),
          clock(c),
          output(OutputFor(t, options)),
          screen(output->screen()),
          cell_screen(dynamic_cast<CellScreenOutput*>(output.get())),
          cells(dynamic_cast<CellTerminal*>(&t)),
          decoder(options.escape_delay, options.esc_and_key, options.charset),
          has_reader(options.output == ConsoleOptions::Output::Screen ||
                     options.transcript_on_terminal),
          transcript_copy(options.transcript_copy) {}

    // The terminal's word on a write or a read, turned into the program's
    // end where it must be: a terminal that is gone ends the run as lost,
    // and a termination signal that cut a write short ends it by the signal.
    void Send(std::string_view bytes) {
        switch (terminal.Write(bytes)) {
            case WriteOutcome::Sent:
                return;
            case WriteOutcome::Lost:
                EndTerminalLost();
            case WriteOutcome::Interrupted:
                CheckTermination();
                EndTerminalLost();  // no signal to name: nothing more can be shown
        }
    }
    std::string Receive(std::size_t most) {
        std::optional<std::string> bytes = terminal.ReadAvailable(most);
        if (!bytes) EndTerminalLost();
        return std::move(*bytes);
    }

    // Sends what changed, in one write: on a screen, the cells that differ
    // (after seeing to a resize, a redraw or a stop asked for meanwhile); in
    // a transcript, the text written since.
    void Flush() {
        handed_back = false;
        if (screen != nullptr) ServiceScreen(true);
        const std::string bytes = output->Changes(model);
        if (cell_screen != nullptr && !cell_screen->healthy()) EndTerminalLost();
        // The log first: a terminal that is gone ends the run in Send.
        SendTranscriptCopy(false);
        if (!bytes.empty()) Send(bytes);
    }

    // The transcript kept beside the screen, as far as it goes; `finish`:
    // to its end.
    void SendTranscriptCopy(bool finish) {
        if (transcript_copy == nullptr) return;
        const std::string text = output->TakeLog(model, finish);
        if (!text.empty()) transcript_copy->Write(text);
    }

    // What the signals and the console's own keys asked of the screen: a stop
    // (SIGTSTP or Ctrl-Z), a redraw (a resize, Ctrl-L, a continue), a window
    // too small to draw on. `may_wait`: a window too small is waited out
    // here (keys typed meanwhile are kept); otherwise only its message shows
    // and the next Flush waits. False when the screen must not be drawn now.
    bool ServiceScreen(bool may_wait) {
        if (screen == nullptr) return true;
        const bool stop = TakeSuspendRequest() || suspend_key;
        suspend_key = false;
        if (stop && terminal.CanSuspend()) Suspend();
        // Both flags are taken, whichever is set, before either is looked
        // at: none is left standing to ask for a second redraw later.
        const bool continued = TakeContinued();
        const bool resized = TakeResized();
        if (continued || resized || redraw_key) screen->Invalidate();
        redraw_key = false;
        if (BigEnough()) {
            too_small_shown = false;
            const std::optional<TerminalSize> size = terminal.Size();
            screen->SetRows(size ? size->rows : ScreenModel::kRows);
            return true;
        }
        if (!may_wait) {
            ShowTooSmall();
            return false;
        }
        WaitUntilBigEnough();
        return true;
    }

    // ServiceScreen, and the redraw it may have asked for sent at once: for
    // a wait for keys (`may_wait`) or a pause (which must keep its length, so
    // a window too small only gets its message there).
    void Refresh(bool may_wait) {
        if (screen == nullptr || !screen->drawn()) return;
        if (!ServiceScreen(may_wait)) return;
        const std::string bytes = screen->Redraw(model);
        if (!bytes.empty()) Send(bytes);
    }

    bool BigEnough() const {
        const std::optional<TerminalSize> size = terminal.Size();
        return !size || (size->rows >= kNeededRows && size->columns >= kNeededColumns);
    }

    // Says, on a blank window, what size is needed and what there is. The
    // screen is then unknown: the next render paints all of it.
    void ShowTooSmall() {
        const std::optional<TerminalSize> size = terminal.Size();
        if (!size || (too_small_shown && size->rows == shown_size.rows &&
                      size->columns == shown_size.columns))
            return;
        const std::string found =
            std::to_string(size->columns) + " x " + std::to_string(size->rows);
        // Autowrap on, so that the words reach a narrow window whole.
        std::string bytes = "\x1b[0m\x1b[?7h\x1b[H\x1b[2J";
        bytes += "molvanex needs a window\r\nof at least 80 x 24 cells;\r\nthis one has " + found +
                 ".\r\nPlease make it larger.";
        Send(bytes);
        screen->Invalidate();
        too_small_shown = true;
        shown_size = *size;
    }

    // Blocks, without spinning, until the window is big enough, with the
    // message shown; keys typed at it are dropped (piped keys wait in the
    // keyboard buffer), Ctrl-C ends the run, and a stop is honoured.
    void WaitUntilBigEnough() {
        SignalBlock block;
        for (;;) {
            CheckTermination();
            const bool stop = TakeSuspendRequest() || suspend_key;
            suspend_key = false;
            if (stop && terminal.CanSuspend()) Suspend();
            (void)TakeResized();
            (void)TakeContinued();
            redraw_key = false;
            if (BigEnough()) break;
            ShowTooSmall();
            TakeKeysAtMessage();
            if (AnySignalFlagSet() || suspend_key) continue;
            // With the keyboard buffer full, piped keys are not read, so only
            // a signal (a resize) can end the wait.
            if (buffer.room() == 0 && !terminal.KeysFromTerminal()) {
                terminal.WaitSignal();
            } else {
                terminal.WaitInput(std::nullopt);
            }
        }
        too_small_shown = false;
    }

    // While the message for a window too small shows, nobody sees what a
    // key would answer: keys from the terminal are read and dropped, and
    // Ctrl-C or Ctrl-Break (SIGINT) ends the run at once as a break, with
    // nothing asked. Ctrl-Z still stops. Piped keys are no person's answers
    // to the screen: they are kept.
    void TakeKeysAtMessage() {
        if (!terminal.KeysFromTerminal()) {
            Pump();
            return;
        }
        const std::string bytes = Receive(kDiscardAtOnce);
        // A key sequence begun before the message is as good as dropped.
        if (!bytes.empty()) decoder.Clear();
        if (TakeBreakRequests() > 0 || bytes.find(kCtrlC) != std::string::npos) EndBreakAtOnce();
        if (bytes.find(kSuspendKey) != std::string::npos && terminal.CanSuspend())
            suspend_key = true;
    }

    // Hands the terminal back as it was found, stops, and once continued
    // takes it over again; the next render paints the whole screen.
    void Suspend() {
        Send(too_small_shown ? screen->HandBackAfterOtherText() : screen->HandBack(model));
        too_small_shown = false;  // shown again, if need be, once continued
        terminal.Suspend();
        (void)TakeContinued();
        (void)TakeSuspendRequest();
        screen->Invalidate();
    }

    void CheckTermination() const {
        if (const int signal_number = PendingTerminationSignal()) {
            EndBySignal(signal_number);
        }
    }

    // Moves what the terminal has sent, the SIGINTs seen and the end of
    // piped keys into the keyboard buffer. Ctrl-L and (where the program can
    // be stopped) Ctrl-Z are the console's own on a screen.
    void Pump() {
        if (cells != nullptr && terminal.KeysFromTerminal()) {
            PumpKeyEvents();
            return;
        }
        std::size_t room = buffer.room();
        if (decoder.Deadline()) room = std::max(room, kSequenceRest);
        if (terminal.KeysFromTerminal()) room = kTerminalBite;
        const std::string bytes = room > 0 ? Receive(room) : std::string();
        // A burst of dropped keys ends when the keyboard falls quiet: the
        // next key dropped after that beeps again.
        if (bytes.empty()) buffer.Quiet();
        auto now = clock.Now();
        for (char byte : bytes) decoder.Feed(static_cast<std::uint8_t>(byte), now);
        const bool ended = terminal.InputEnded() && !end_queued;
        // Nothing more will come to finish a key sequence: it is what it is.
        if (ended) now += decoder.escape_timeout();
        while (auto key = decoder.Next(now)) Queue(std::move(*key));
        if (TakeBreakRequests() > 0) buffer.AddBreak();
        if (ended) {
            buffer.AddEndOfInput();
            end_queued = true;
        }
    }

    // Pump for a console that reports key events: each press becomes its PC
    // key text, as many times as the key repeated.
    void PumpKeyEvents() {
        std::optional<std::vector<ConsoleKeyEvent>> events = cells->ReadKeyEvents(kTerminalBite);
        if (!events) EndTerminalLost();
        if (events->empty()) buffer.Quiet();
        for (const ConsoleKeyEvent& event : *events) {
            const std::optional<KeyText> key = KeyTextOf(event);
            if (!key) continue;
            for (int i = 0; i < std::max<int>(event.repeat_count, 1); ++i) Queue(*key);
        }
        if (cells->TakeResized() && cell_screen != nullptr) cell_screen->Invalidate();
        if (TakeBreakRequests() > 0) buffer.AddBreak();
    }

    void Queue(KeyText key) {
        if (screen != nullptr && key == kRedrawKey) {
            redraw_key = true;
            return;
        }
        if (screen != nullptr && key == kSuspendKey && terminal.CanSuspend()) {
            suspend_key = true;
            return;
        }
        // One beep for a burst of dropped keys, not one a key.
        if (buffer.Offer(std::move(key)) == KeyboardBuffer::Offered::DroppedBeep &&
            screen != nullptr)
            Send("\a");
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
            Refresh(true);
            if (std::optional<Entry> entry = buffer.Take()) return std::move(*entry);
            // A signal that came while the screen was written is seen now,
            // not after a wait that it would no longer end.
            if (AnySignalFlagSet()) continue;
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

    // Ctrl-C or Ctrl-Break at a line read, or the end of piped keys:
    // "*Break*" after the text, then the break end.
    [[noreturn]] void Break(LineEcho& echo, const LineEditor& editor, bool input_ended) {
        DiscardPendingKeys();
        echo.PlaceCursor(editor.text().size());
        model.WriteBytes("*Break*");
        output->Answered(editor.text());
        output->Wrote("*Break*");
        Flush();
        if (input_ended) EndByEndOfInput();
        EndByBreak();
    }

    void DiscardPendingKeys() {
        buffer.Clear();
        decoder.Clear();
        // What the terminal holds now; a paste still arriving waits for the
        // next read.
        (void)Receive(kDiscardAtOnce);
        if (cells != nullptr && terminal.KeysFromTerminal())
            (void)cells->ReadKeyEvents(kDiscardAtOnce);
        (void)TakeBreakRequests();
    }

    Terminal& terminal;
    Clock& clock;
    ScreenModel model;
    std::unique_ptr<ConsoleOutput> output;
    ScreenOutput* screen;           // the output's screen side; null for a transcript
    CellScreenOutput* cell_screen;  // the output, when it draws on cells
    CellTerminal* cells;            // the terminal, when it is a console of cells
    KeyDecoder decoder;
    const bool has_reader;  // see Console::HasReader
    TranscriptSink* const transcript_copy;
    KeyboardBuffer buffer;
    bool end_queued = false;   // the end of piped keys is in the buffer
    bool redraw_key = false;   // Ctrl-L was typed
    bool suspend_key = false;  // Ctrl-Z was typed
    bool too_small_shown = false;
    TerminalSize shown_size{0, 0};
    bool handed_back = false;  // HandBack ran and nothing was drawn since
};

Console::Console(Terminal& terminal, Clock& clock, const ConsoleOptions& options)
    : state_(std::make_unique<State>(terminal, clock, options)) {}

Console::~Console() {
    try {
        if (!state_->handed_back) HandBack();
    } catch (...) {
        // The terminal is gone or broken; there is nothing left to tell it.
    }
}

void Console::ClearScreen() {
    state_->model.ClearScreen();
    state_->output->Cleared();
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
    if (row) state_->output->MovedTo(*row);
    state_->Flush();
}

void Console::PrintText(std::string_view text) {
    state_->model.PrintText(text);
    state_->output->Wrote(text);
    state_->Flush();
}

void Console::PrintLine(std::string_view text) {
    state_->model.PrintLine(text);
    state_->output->Wrote(text);
    state_->output->EndedLine();
    state_->Flush();
}

void Console::PrintNumber(float value) {
    state_->model.PrintNumber(value);
    state_->output->Wrote(FormatNumber(value));
    state_->output->EndedLine();
    state_->Flush();
}

std::string Console::ReadLine(std::string_view prompt) {
    State& s = *state_;
    s.model.WriteBytes(prompt);
    if (s.model.cursor_column() == ScreenModel::kWrapColumn) s.model.LineEnd();
    // A transcript shows the prompt now and the answer once it is accepted.
    s.output->Wrote(prompt);

    LineEcho echo(s.model);
    LineEditor editor;
    SetCursorShape(CursorShape::Underline);  // each line starts in overwrite mode
    for (;;) {
        // The echo of the keys taken and the cursor shown again: one write,
        // once no further key is waiting (a paste is drawn as a whole, not
        // key by key).
        echo.PlaceCursor(editor.position());
        s.model.SetCursorShown(true);
        if (s.buffer.empty()) s.Flush();

        if (s.buffer.break_ahead()) s.Break(echo, editor, false);
        const Entry entry = s.WaitEntry();
        s.model.SetCursorShown(false);
        if (entry.kind != Entry::Kind::Key || s.buffer.break_ahead())
            s.Break(echo, editor, entry.kind == Entry::Kind::EndOfInput && !s.buffer.break_ahead());

        const LineEditor::Result result = editor.Apply(entry.key);
        SetCursorShape(editor.insert_mode() ? CursorShape::Block : CursorShape::Underline);
        switch (result) {
            case LineEditor::Result::Changed:
                echo.Show(editor.text());
                s.output->Typed(editor.text());
                break;
            case LineEditor::Result::Moved:
                break;
            case LineEditor::Result::Refused:
                s.model.SetCursorShown(true);
                // One bell a refused key, sent with the next write.
                s.output->Bell();
                break;
            case LineEditor::Result::Accepted:
                echo.PlaceCursor(editor.text().size());
                s.model.LineEnd();
                s.output->Answered(editor.text());
                s.output->EndedLine();
                s.Flush();
                return editor.text();
            case LineEditor::Result::Break:
                s.Break(echo, editor, false);
        }
    }
}

KeyText Console::PollKey() {
    State& s = *state_;
    s.CheckTermination();
    s.Pump();
    s.Refresh(true);
    while (std::optional<Entry> entry = s.buffer.Take()) {
        if (entry->kind == Entry::Kind::EndOfInput) EndByEndOfInput();
        if (entry->kind == Entry::Kind::Key) return std::move(entry->key);
    }
    return {};
}

void Console::SetCursorShape(CursorShape shape) { state_->model.SetCursorShape(shape); }

void Console::Beep() {
    // A transcript is text to read back: no bell in it.
    if (state_->screen == nullptr) return;
    std::string bytes = state_->screen->Redraw(state_->model);
    bytes += '\a';
    state_->Send(bytes);
}

KeyText Console::WaitKey() {
    for (;;) {
        Entry entry = state_->WaitEntry();
        // No key will ever come: the run ends as if broken off, so that no
        // answer is taken for one that was never given.
        if (entry.kind == Entry::Kind::EndOfInput) EndByEndOfInput();
        if (entry.kind == Entry::Kind::Key) return std::move(entry.key);
    }
}

void Console::DiscardPendingKeys() { state_->DiscardPendingKeys(); }

void Console::ServiceSignals() { state_->Refresh(false); }

bool Console::ServiceDuringPause() {
    State& s = *state_;
    s.Refresh(false);
    if (s.too_small_shown) {
        s.TakeKeysAtMessage();
    } else {
        s.Pump();
    }
    return s.buffer.BreakWaiting();
}

void Console::LineEnd() {
    state_->model.LineEnd();
    state_->output->EndedLine();
    state_->Flush();
}

void Console::WriteOnNewLine(std::string_view text, bool end_line) {
    State& s = *state_;
    s.model.LineEnd();
    s.model.WriteBytes(text);
    if (end_line) s.model.LineEnd();
    s.output->EndedLine();
    s.output->Wrote(text);
    if (end_line) s.output->EndedLine();
    s.Flush();
}

void Console::HandBack() {
    State& s = *state_;
    const std::string bytes = s.screen != nullptr && s.too_small_shown
                                  ? s.screen->HandBackAfterOtherText()
                                  : s.output->HandBack(s.model);
    // Marked first: a terminal that fails here is not tried again on the way
    // out.
    s.handed_back = true;
    s.SendTranscriptCopy(true);
    if (!bytes.empty()) s.Send(bytes);
}

bool Console::IsInteractive() const { return state_->terminal.IsInteractive(); }

bool Console::HasReader() const { return state_->has_reader; }

const ScreenModel& Console::model() const { return state_->model; }

}  // namespace molvanex
