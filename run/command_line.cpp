#include "run/command_line.hpp"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifndef MOLVANEX_VERSION
#error "MOLVANEX_VERSION must be defined by the build (project(molvanex VERSION ...))"
#endif

namespace molvanex {
namespace {

// The argument as a message may quote it: control characters as \xHH.
std::string Shown(std::string_view arg) {
    std::string shown;
    for (const char c : arg) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

CommandLine Error(std::string message) { return {Action::UsageError, std::move(message)}; }

// What getopt_long reports as '?', as a message: an option that takes no
// value given one (`optopt` is that option), an unknown or ambiguous long
// option (`optopt` 0; `arg` is the word), or an unknown short option.
CommandLine OptionError(int optopt_value, std::string_view arg) {
    if (optopt_value == 'h' || optopt_value == 'V') {
        const std::string_view name = optopt_value == 'h' ? "help" : "version";
        return Error("option '--" + std::string(name) + "' doesn't allow an argument");
    }
    if (optopt_value == 0) return Error("unrecognized option '" + Shown(arg) + "'");
    return Error("invalid option -- '" + Shown(std::string(1, static_cast<char>(optopt_value))) +
                 "'");
}

constexpr std::string_view kHelp =
    R"(Usage: molvanex [OPTION]
Customize the per-minute online access rates of ZIRVO 2.0, an old DOS program.

In the current folder, molvanex checks ZIRVO20.BIN, an exact image of ZIRVO
2.0's program file, copies it to ZIRVO.BIN, asks on an 80 x 25 text screen for
two rates N.NNN in dollars per minute (Enter alone takes 0.213 for 1200/2400
baud and 0.380 for 9600 baud), writes them into the copy and renames it
ZIRVO.EXE. ZIRVO20.BIN is never written.

Options:
  -h, --help     display this help and exit
  -V, --version  output version information and exit

Keys:
  Home, End, Left, Right  move in the rate; also Ctrl-A, Ctrl-E, Ctrl-B, Ctrl-F
  Backspace, Del          delete before, or at, the cursor; Ctrl-H is Backspace
  Ctrl-U, Ctrl-K, Ctrl-W  delete to the start, to the end, the word before
  Ins                     turn insert mode on or off
  Esc                     clear the rate; Tab and other control keys beep
  Y                       yes, at the questions; any other key is no
  Ctrl-C                  stop the run at a rate prompt
  Ctrl-L                  redraw the screen
  Ctrl-Z                  suspend the program; resume it with fg

Exit status:
  0      the run ended as chosen: customized, declined at the review, or the
         old ZIRVO.EXE kept
  1      cannot proceed: no template, the copy failed, another run in the
         folder, the terminal was lost; or help or version not written
  2      bad command line, or standard output that is ZIRVO20.BIN or ZIRVO.BIN
  N      the error number of a fatal-error screen (man molvanex says more):
         53 a file vanished      58 ZIRVO.EXE appeared   61 disk full
         67 no room for a file   68 drive gone           70 write-protected
         72 bad medium           74 across disks         75 access refused
         76 folder gone          24, 57, 71 drive not ready at the last close
         63 a file over 2 GiB    5, 52, 55, 64 a fault of molvanex
  250    250:0001 not ZIRVO 2.0's image; 250:0002, 250:0003 ZIRVO.BIN not as
         copied
  130    a break (Ctrl-C at a rate prompt) or the end of input
  128+N  ended by signal N (SIGTERM, SIGHUP, SIGQUIT)

Environment:
  TERM       the terminal's type; when it is dumb or unset, or standard output
             is not a terminal, molvanex writes a plain-text transcript
  COLORTERM  truecolor or 24bit: show the exact VGA colours
  ESCDELAY   milliseconds a split key sequence may take (default 25; 0: none)

Full documentation: man molvanex
)";

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
    // getopt_long works on a C argv, which it may reorder: a copy of its own.
    std::vector<std::string> words{std::string(kProgramName)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    static constexpr option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // optind 0 starts getopt afresh; opterr 0 keeps its own messages off
    // stderr. The leading "-" hands every argument back in its place (as 1),
    // so that the words are judged in their order whatever POSIXLY_CORRECT
    // says, and the first wrong one is the one named.
    optind = 0;
    opterr = 0;
    std::optional<CommandLine> answer;
    for (;;) {
        int long_index = -1;
        const int c = getopt_long(argc, argv.data(), "-hV", kLongOptions, &long_index);
        if (c == -1) break;
        switch (c) {
            case 1:
                return Error("unexpected argument '" + Shown(optarg) + "'");
            case 'h':
            case 'V':
                // One option and nothing else: a second one, even the same
                // again, is as wrong as an argument. A long option is named
                // as typed (getopt has just stepped past its word), a short
                // one by its letter, as getopt's own messages do.
                if (answer) {
                    if (long_index >= 0)
                        return Error("unexpected option '" + Shown(argv[optind - 1]) + "'");
                    return Error("unexpected option -- '" +
                                 Shown(std::string(1, static_cast<char>(c))) + "'");
                }
                answer = CommandLine{c == 'h' ? Action::ShowHelp : Action::ShowVersion, {}};
                break;
            default:
                return OptionError(optopt, argv[optind - 1]);
        }
    }
    // getopt stops at the first "--" and steps past it; every word after it
    // is an argument, however it looks. "--" alone is the empty command
    // line; after an option it is one word too many.
    if (optind < argc) return Error("unexpected argument '" + Shown(argv[optind]) + "'");
    if (answer && optind >= 2 && std::string_view(argv[optind - 1]) == "--")
        return Error("unexpected argument '--'");
    return answer.value_or(CommandLine{});
}

std::vector<std::string_view> ArgumentsOf(int argc, const char* const* argv) {
    if (argc <= 1) return {};
    return {argv + 1, argv + argc};
}

std::string_view Version() { return MOLVANEX_VERSION; }

std::string HelpText() { return std::string(kHelp); }

std::string VersionText() {
    return std::string(kProgramName) + " " + std::string(Version()) + "\n";
}

std::string UsageErrorText(std::string_view program, std::string_view message) {
    std::string text(program);
    text += ": ";
    text += message;
    text += "\nTry '";
    text += program;
    text += " --help' for more information.\n";
    return text;
}

int WriteOrReport(std::string_view program, std::string_view text, int out_fd, int err_fd) {
    const int error = WriteAll(out_fd, text);
    if (error == 0) return 0;
    // Nothing is left to report a failure to write the report to.
    WriteAll(err_fd, std::string(program) + ": write error: " + std::strerror(error) + "\n");
    return kExitWriteError;
}

std::optional<int> AnswerCommandLine(const CommandLine& command, int out_fd, int err_fd) {
    switch (command.action) {
        case Action::Run:
            return std::nullopt;
        case Action::ShowHelp:
            return WriteOrReport(kProgramName, HelpText(), out_fd, err_fd);
        case Action::ShowVersion:
            return WriteOrReport(kProgramName, VersionText(), out_fd, err_fd);
        case Action::UsageError:
            WriteAll(err_fd, UsageErrorText(kProgramName, command.message));
            return kExitUsage;
    }
    return kExitUsage;
}

}  // namespace molvanex
