// The console services: the run's only way to the screen and the keyboard.
//
// The Console keeps the 80 x 25 screen model (pure, no I/O), renders what
// changed after each operation to the terminal in one write, and queues the
// keys the terminal sends -- the keyboard buffer -- until PollKey, WaitKey or
// ReadLine takes them. Keys typed during a pause therefore stay pending.
//
// Around the run's screens it behaves as a terminal program should: a window
// of 80 x 24 shows rows 1 to 24 and the title row as the window's title; a
// window smaller than that gets a message instead of a torn screen, and the
// run waits for a larger one (keys typed at the message are dropped, since
// nobody saw what they would answer, and Ctrl-C ends the run at once as a
// break); a resize or Ctrl-L draws the whole screen again from
// the model; SIGTSTP or Ctrl-Z hands the terminal back and stops, and a
// continue takes it over again. The end of keys from a pipe or a file ends the
// run as a break.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/terminal.hpp"
#include "services/console/key_decoder.hpp"
#include "services/console/screen_model.hpp"
#include "services/console/terminal_traits.hpp"

namespace molvanex {

struct ConsoleOptions {
    // Where the screen goes: drawn on the terminal, or, for output that is
    // no terminal or one that cannot place its cursor, written as a plain
    // transcript (transcript.hpp).
    enum class Output { Screen, Transcript };
    Output output = Output::Screen;
    // A transcript on a terminal (TERM=dumb) ends its lines with CR LF: the
    // terminal is in raw mode and would not return the carriage itself.
    bool transcript_on_terminal = false;
    ColourMode colours = ColourMode::Ansi16;
    // The window title, the cursor shape, erasing in colour: an xterm's.
    TerminalFeatures features;
    // How long the next byte of a key sequence may take before a lone Esc is
    // the Esc key (0: no wait at all).
    std::chrono::milliseconds escape_delay = KeyDecoder::kDefaultEscapeTimeout;
    // What ESC and a letter or digit arriving together are: an Alt chord, or
    // -- behind a terminal multiplexer -- Esc, then that key.
    EscAndKey esc_and_key = EscAndKey::AltChord;
};

class Console {
public:
    // Takes over the terminal's screen as it is (nothing is drawn until the
    // first operation); colours 7 on 0, cursor hidden. `clock` times the
    // keys: a lone Esc is told from the start of a key sequence by how long
    // the rest fails to come.
    Console(Terminal& terminal, Clock& clock, const ConsoleOptions& options = {});
    // Hands the console back if HandBack has not run yet.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // ---- The ten console operations. Arguments out of range raise 5. ----
    void ClearScreen();
    void SetColour(std::optional<int> foreground, std::optional<int> background,
                   std::optional<int> border);
    void LocateCursor(std::optional<int> row, std::optional<int> column,
                      std::optional<int> cursor_shown);
    void PrintText(std::string_view text);
    void PrintLine(std::string_view text);
    void PrintNumber(float value);
    // Reads a line with the line editor. Ctrl-C or Ctrl-Break (SIGINT) ends
    // the program: waiting keys are discarded, "*Break*" is written after the
    // text, and EndByBreak() is thrown.
    std::string ReadLine(std::string_view prompt);
    // The oldest waiting key, or the empty text; never waits. A waiting
    // Ctrl-Break is dropped.
    KeyText PollKey();
    void Beep();
    // The cursor's shape while it is shown, drawn with the next output:
    // ReadLine keeps it an underline while typing overwrites and a block
    // while it inserts, as a PC does.
    void SetCursorShape(CursorShape shape);
    // UpperCase, the tenth operation, is the code page's own (cp437.hpp).

    // ---- Waiting and the program's end. ----
    // Blocks (in poll(), not spinning) until PollKey would give a non-empty
    // key text, and returns it: the run's "poll until a key comes" loops.
    KeyText WaitKey();
    // Drops every key waiting in the keyboard buffer, including bytes the
    // terminal has sent but nobody has read yet.
    void DiscardPendingKeys();
    // Answers what the signals asked of the screen while the program did
    // something else (a pause): a redraw after a resize or a continue, a stop,
    // the message for a window too small. Never waits for a larger window:
    // the pause keeps its length.
    void ServiceSignals();
    // What a pause does when something wakes it: ServiceSignals, then the
    // keys typed meanwhile taken into the keyboard buffer (a SIGINT among
    // them). True when a break waits there -- a Ctrl-C or a Ctrl-Break --
    // so that the pause ends at once and the run meets the break now.
    bool ServiceDuringPause();
    // The end sequence's messages: a line end, then `text` without the fit
    // rule, then a line end when `end_line`, sent in one write. LineEnd is
    // the line end alone.
    void WriteOnNewLine(std::string_view text, bool end_line);
    void LineEnd();
    // Leaves the screen as it stands, resets colours, the window title and
    // the cursor shape, and shows the cursor again on a fresh line below
    // everything on the screen, where the shell's next output starts; the
    // terminal mode itself is restored by the Terminal's own destructor.
    void HandBack();
    bool IsInteractive() const;
    // Whether anybody can read the output while the run goes on: a screen
    // drawn on a terminal, or a transcript written to one. A transcript into
    // a file or a pipe has no reader until the run is over.
    bool HasReader() const;

    const ScreenModel& model() const;

private:
    // Implementation detail, owned by the console code.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace molvanex
