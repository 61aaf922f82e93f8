// The command line, read as GNU programs read theirs (getopt_long): --help or
// --version (-h or -V) alone is answered at once, anything else is a usage
// error, and only an empty command line starts a run.
//
// Parsing changes nothing but getopt's own state, which it starts afresh on
// each call. AnswerCommandLine is the edge: it writes help or version
// to standard output (and fails loudly when that write fails, as a closed or
// full output must not pass for success) or a usage error to standard error.
// Nothing here needs a terminal, touches a file or installs a handler, so
// main answers the command line before anything else happens.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/retry.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex {

inline constexpr std::string_view kProgramName = "molvanex";

enum class Action {
    Run,          // no options, no arguments: the customization
    ShowHelp,     // -h, --help
    ShowVersion,  // -V, --version
    UsageError,   // anything else: an unknown option, an option given a
                  // value, an argument, a second option
};

struct CommandLine {
    Action action = Action::Run;
    // For UsageError, what is wrong, without the program's name:
    // "unrecognized option '--x'". Empty otherwise.
    std::string message;

    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Reads the arguments that follow the program's name with getopt_long (its
// own messages off, and every argument handed back in its place, so that
// POSIXLY_CORRECT changes nothing). The command line is either empty (a
// run, also "--" alone) or exactly one option:
// - "--help", "--version" and any unambiguous prefix of them ("--he",
//   "--v"); "-h" and "-V".
// - Anything else is a usage error: an unknown option, an option given a
//   value ("--help=x"), any argument ("x", "-", "--help x"), a second option
//   ("--help --version", "-hV") and "--" after the option.
// - The words are judged in their order and the first wrong one is named:
//   "--x --help" and "--help --x" both name '--x'; "x --help" names 'x'.
// - "--" ends the options; every word after it is an argument, however it
//   looks.
// Control characters of an argument are shown as \xHH in the message, so
// that a message never carries a terminal control sequence.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

// main's argv without the program's name; empty when argc is 0.
std::vector<std::string_view> ArgumentsOf(int argc, const char* const* argv);

// The project's version, "X.Y.Z", as the build states it.
std::string_view Version();

// The usage text --help prints: what the program does, where it works and
// what it makes, its options, keys, exit statuses and environment.
std::string HelpText();
// "molvanex X.Y.Z\n".
std::string VersionText();
// "PROGRAM: MESSAGE\nTry 'PROGRAM --help' for more information.\n".
std::string UsageErrorText(std::string_view program, std::string_view message);

// Writes `text` to `out_fd`. 0 when every byte went out; otherwise says
// "PROGRAM: write error: REASON" on `err_fd` and returns kExitWriteError.
int WriteOrReport(std::string_view program, std::string_view text, int out_fd, int err_fd);

// Carries out a command line that does not start a run: help or version to
// `out_fd` (0, or kExitWriteError when the write fails), a usage error and
// the hint to try --help to `err_fd` (kExitUsage). nullopt for Action::Run:
// the caller goes on with the run.
std::optional<int> AnswerCommandLine(const CommandLine& command, int out_fd, int err_fd);

}  // namespace molvanex
