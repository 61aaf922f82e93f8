// molvanex: customizes ZIRVO 2.0's per-minute access rates.
//
// Run it in the folder that holds ZIRVO20.BIN. It keeps no settings; its
// only options are --help and --version, and everything it asks is asked on
// the screen.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/posix/error_line.hpp"
#include "platform/posix/folder_lock.hpp"
#include "platform/posix/locale_codeset.hpp"
#include "platform/posix/monotonic_clock.hpp"
#include "platform/posix/posix_terminal.hpp"
#include "platform/posix/signals.hpp"
#include "run/program.hpp"
#include "run/start_checks.hpp"
#include "services/console/terminal_traits.hpp"
#include "services/errors/program_end.hpp"
#include "services/text/charset.hpp"

namespace {

std::optional<std::string_view> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// Where the run is shown. Keys always come from standard input: a
// terminal, a pipe or a file. The screen goes to standard output when that
// is a terminal. When standard output is redirected but the keys come from a
// terminal, a person types there and must see what they answer: the screen
// goes to the controlling terminal, and a transcript to standard output as
// well.
struct Display {
    molvanex::UniqueFd tty;  // the controlling terminal, when the screen is there
    int screen_fd = molvanex::kStandardOutput;
    bool screen_is_terminal = false;
    bool transcript_to_stdout = false;
};

Display ChooseDisplay() {
    using namespace molvanex;
    Display display;
    display.screen_is_terminal = IsTerminal(kStandardOutput);
    if (!display.screen_is_terminal && IsTerminal(kStandardInput)) {
        display.tty = OpenControllingTerminal();
        if (display.tty) {
            display.screen_fd = display.tty.get();
            display.screen_is_terminal = true;
            display.transcript_to_stdout = true;
        }
    }
    return display;
}

// The console the environment asks for: the screen drawn on a terminal that
// can place its cursor, or else written there as a plain transcript (a log,
// a pipe, TERM=dumb).
molvanex::ConsoleOptions OptionsFromEnvironment(bool screen_is_terminal) {
    using namespace molvanex;
    const TerminalTraits traits = HonourNoColour(
        ClassifyTerminal(Environment("TERM"), Environment("COLORTERM")), Environment("NO_COLOR"));
    ConsoleOptions options;
    options.colours = traits.colours;
    options.features = ClassifyTerminalFeatures(Environment("TERM"));
    options.escape_delay = EscapeDelay(Environment("ESCDELAY"));
    options.esc_and_key =
        EscAndKeyFor(Environment("TERM"), Environment("TMUX"), Environment("STY"));
    if (!screen_is_terminal || !traits.addresses_cursor)
        options.output = ConsoleOptions::Output::Transcript;
    options.transcript_on_terminal = screen_is_terminal;
    options.charset = ChooseCharset(Environment("LC_ALL"), Environment("LC_CTYPE"),
                                    Environment("LANG"), LocaleCodeset());
    return options;
}

// The run on the real terminal and clock; its exit status. Once everything
// inside has been unwound -- channels closed, the screen and the terminal
// mode handed back as found -- the end's reason is written: below the
// screen, on a line of its own.
int RunOnTheTerminal(molvanex::ConsoleOptions options, const Display& display) {
    using namespace molvanex;
    const EndReport end = GuardedRun([&] {
        // Declaration order is destruction order in reverse: the program
        // hands the screen back before the terminal mode is restored, and the
        // signal handlers are the last thing put back.
        SignalGuard signals;
        PosixTerminal terminal(kStandardInput, display.screen_fd);
        DescriptorSink transcript_copy(kStandardOutput);
        if (display.transcript_to_stdout) options.transcript_copy = &transcript_copy;
        MonotonicClock clock;
        Program program(terminal, clock, options);
        return program.Run();
    });
    WriteErrorLine(EndLine(end));
    return end.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace molvanex;
    // --help, --version, a bad command line and a standard output that is a
    // run file are answered before anything else: no terminal, no file, no
    // signal handler.
    if (const auto status = AnswerBeforeTheRun(argc, argv, kStandardOutput, kStandardError))
        return *status;
    // One run per folder; the lock lasts until the process ends.
    const FolderLock lock = FolderLock::TryTake();
    if (lock.outcome() == FolderLock::Outcome::Busy) {
        std::fputs("molvanex: another molvanex is already running in this folder\n", stderr);
        return kExitCannotProceed;
    }
    const Display display = ChooseDisplay();
    return RunOnTheTerminal(OptionsFromEnvironment(display.screen_is_terminal), display);
}
