/*
 * Tests how the program reads its arguments, the help, version and usage-error texts, the manual
 * page's agreement with the help, and how each outcome is answered on two file descriptors.
 * ParseCommandLine turns the words into a CommandLine, an action and a message, and
 * AnswerCommandLine writes the matching text to the out or err descriptor and returns an exit
 * status, or nothing for a run. The Pipe helper captures what was written, and /dev/full makes
 * every write fail. The help test and the manual page test both check the error numbers listed in
 * kShownErrorNumbers.
 */
#include "run/command_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"
#include "run/template_layout.hpp"
#include "services/errors/errors.hpp"
#include "tests/harness/case_names.hpp"

#ifndef MOLVANEX_EXPECTED_VERSION
#error "MOLVANEX_EXPECTED_VERSION: the project's version, as tests/CMakeLists.txt passes it"
#endif
#ifndef MOLVANEX_MAN_PAGE
#error "MOLVANEX_MAN_PAGE: doc/molvanex.1's path, as tests/CMakeLists.txt passes it"
#endif

namespace molvanex {

// Failure messages name the outcome rather than printing its bytes.
void PrintTo(const CommandLine& command, std::ostream* os) {
    // Indexed by the action's underlying value, so this list must keep the order of Action's
    // enumerators; a UsageError with a message prints as UsageError{"invalid option -- 'x'"}.
    static constexpr const char* kNames[] = {"Run", "ShowHelp", "ShowVersion", "UsageError"};
    *os << kNames[static_cast<int>(command.action)];
    // The message is printed only when it is non-empty, so Run, ShowHelp and ShowVersion print as
    // their bare names.
    if (!command.message.empty()) *os << "{\"" << command.message << "\"}";
}

namespace {

// Help and version carry an empty message, so a parsed result equals these only if the parser also
// leaves the message empty.
CommandLine HelpCommand() { return {Action::ShowHelp, {}}; }
CommandLine VersionCommand() { return {Action::ShowVersion, {}}; }
CommandLine ErrorCommand(std::string message) { return {Action::UsageError, std::move(message)}; }

// Brackets make empty and blank words visible in a failure message: {"--help", ""} prints as
// "[--help] []".
std::string Joined(const std::vector<std::string_view>& args) {
    std::string joined;
    for (const std::string_view arg : args) {
        joined += joined.empty() ? "" : " ";
        joined += "[" + std::string(arg) + "]";
    }
    return joined;
}

// Each expected value {} is a value-initialized CommandLine, which the cases below treat as the
// run outcome.
TEST(ParseCommandLine, ReadsTheArgumentsAsGetoptLongDoes) {
    struct Case {
        std::vector<std::string_view> args;
        CommandLine expected;
    };
    const Case cases[] = {
        // Only an empty command line runs.
        {{}, {}},
        {{"--help"}, HelpCommand()},
        {{"-h"}, HelpCommand()},
        {{"--version"}, VersionCommand()},
        {{"-V"}, VersionCommand()},
        // Unambiguous prefixes of a long option name it.
        {{"--h"}, HelpCommand()},
        {{"--hel"}, HelpCommand()},
        {{"--v"}, VersionCommand()},
        {{"--vers"}, VersionCommand()},
        // One option and nothing else: a second option, even the same one,
        // is an error, named as typed (a long one) or by its letter.
        {{"--help", "--version"}, ErrorCommand("unexpected option '--version'")},
        {{"--version", "--help"}, ErrorCommand("unexpected option '--help'")},
        {{"--help", "--help"}, ErrorCommand("unexpected option '--help'")},
        {{"--v", "--he"}, ErrorCommand("unexpected option '--he'")},
        {{"--help", "-V"}, ErrorCommand("unexpected option -- 'V'")},
        {{"-h", "-h"}, ErrorCommand("unexpected option -- 'h'")},
        {{"-hV"}, ErrorCommand("unexpected option -- 'V'")},
        {{"-Vh"}, ErrorCommand("unexpected option -- 'h'")},
        // So is any argument after an option.
        {{"--help", "extra"}, ErrorCommand("unexpected argument 'extra'")},
        {{"-h", "extra"}, ErrorCommand("unexpected argument 'extra'")},
        {{"--version", "x", "y"}, ErrorCommand("unexpected argument 'x'")},
        {{"-V", "-"}, ErrorCommand("unexpected argument '-'")},
        {{"--help", ""}, ErrorCommand("unexpected argument ''")},
        {{"--help", "--"}, ErrorCommand("unexpected argument '--'")},
        {{"--help", "--", "x"}, ErrorCommand("unexpected argument 'x'")},
        {{"-V", "--", "--"}, ErrorCommand("unexpected argument '--'")},
        {{"--help", "\x1b]0;t\x07"}, ErrorCommand("unexpected argument '\\x1b]0;t\\x07'")},
        // The words are judged in their order: the first wrong one is named.
        {{"-hx"}, ErrorCommand("invalid option -- 'x'")},
        {{"--help", "--x"}, ErrorCommand("unrecognized option '--x'")},
        {{"--help", "--help=1"}, ErrorCommand("option '--help' doesn't allow an argument")},
        {{"--x", "--help"}, ErrorCommand("unrecognized option '--x'")},
        {{"-x", "-V"}, ErrorCommand("invalid option -- 'x'")},
        {{"-xV"}, ErrorCommand("invalid option -- 'x'")},
        {{"x", "--help"}, ErrorCommand("unexpected argument 'x'")},
        {{"x", "-V"}, ErrorCommand("unexpected argument 'x'")},
        {{"x", "--x"}, ErrorCommand("unexpected argument 'x'")},
        {{"--help", "x", "--x"}, ErrorCommand("unexpected argument 'x'")},
        // The program takes no argument.
        {{"x"}, ErrorCommand("unexpected argument 'x'")},
        {{"x", "y"}, ErrorCommand("unexpected argument 'x'")},
        {{""}, ErrorCommand("unexpected argument ''")},
        {{"-"}, ErrorCommand("unexpected argument '-'")},
        // "--" ends the options: what follows is an argument, however it looks.
        {{"--"}, {}},
        {{"--", "--help"}, ErrorCommand("unexpected argument '--help'")},
        {{"--", "-V"}, ErrorCommand("unexpected argument '-V'")},
        {{"--", "--"}, ErrorCommand("unexpected argument '--'")},
        // Unknown options, and options given a value.
        {{"--x"}, ErrorCommand("unrecognized option '--x'")},
        {{"--helpx"}, ErrorCommand("unrecognized option '--helpx'")},
        {{"--Help"}, ErrorCommand("unrecognized option '--Help'")},
        {{"--x=1"}, ErrorCommand("unrecognized option '--x=1'")},
        {{"--=1"}, ErrorCommand("unrecognized option '--=1'")},
        {{"---help"}, ErrorCommand("unrecognized option '---help'")},
        {{"--help=yes"}, ErrorCommand("option '--help' doesn't allow an argument")},
        {{"--vers="}, ErrorCommand("option '--version' doesn't allow an argument")},
        {{"-H"}, ErrorCommand("invalid option -- 'H'")},
        {{"-v"}, ErrorCommand("invalid option -- 'v'")},
        {{"-=", "x"}, ErrorCommand("invalid option -- '='")},
        // Control characters are never echoed raw.
        {{"--\x1b[2J"}, ErrorCommand("unrecognized option '--\\x1b[2J'")},
        {{"a\nb"}, ErrorCommand("unexpected argument 'a\\x0ab'")},
        {{"-\x7f"}, ErrorCommand("invalid option -- '\\x7f'")},
    };
    // This pass runs with the environment the test process inherited.
    for (const Case& c : cases) EXPECT_EQ(ParseCommandLine(c.args), c.expected) << Joined(c.args);
    // The same with POSIXLY_CORRECT set, which would end getopt's options at
    // the first argument.
    ::setenv("POSIXLY_CORRECT", "1", 1);
    // The same table must hold with POSIXLY_CORRECT set. Otherwise an argument such as "x" before
    // "--help" could end option scanning and change which word is named first.
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandLine(c.args), c.expected) << "POSIXLY_CORRECT" << Joined(c.args);
    ::unsetenv("POSIXLY_CORRECT");
}

// ArgumentsOf skips argv[0] and takes argc as the count, so the nullptr at the end of argv is
// never read as an argument.
TEST(ArgumentsOf, DropsTheProgramName) {
    const char* const argv[] = {"molvanex", "--help", "x", nullptr};
    EXPECT_EQ(ArgumentsOf(3, argv), (std::vector<std::string_view>{"--help", "x"}));
    EXPECT_EQ(ArgumentsOf(1, argv), std::vector<std::string_view>{});
    // execve may pass no argv[0] at all.
    EXPECT_EQ(ArgumentsOf(0, argv), std::vector<std::string_view>{});
}

// The expected version comes from the build as a string literal. It is joined at compile time into
// the text "molvanex <version>\n".
TEST(CommandLineTexts, VersionIsTheProjectsOne) {
    EXPECT_EQ(Version(), MOLVANEX_EXPECTED_VERSION);
    EXPECT_EQ(VersionText(), "molvanex " MOLVANEX_EXPECTED_VERSION "\n");
}

// The program name is a parameter, so any program name gives the same two-line message: the error
// on the first line, then the hint to run --help.
TEST(CommandLineTexts, UsageErrorNamesTheProgramAndHintsAtHelp) {
    EXPECT_EQ(UsageErrorText("molvanex", "unexpected argument 'x'"),
              "molvanex: unexpected argument 'x'\n"
              "Try 'molvanex --help' for more information.\n");
    EXPECT_EQ(UsageErrorText("make-sample-template", "m"),
              "make-sample-template: m\n"
              "Try 'make-sample-template --help' for more information.\n");
}

// Entries such as "\n  0 " fix an item to the start of a line with a two-space indent. A bare "0"
// would also match a digit anywhere else in the text.
TEST(CommandLineTexts, HelpSaysWhatTheProgramNeedsAndDoes) {
    const std::string help = HelpText();
    EXPECT_TRUE(help.starts_with("Usage: molvanex [OPTION]\n")) << help;
    const std::string_view mentions[] = {
        // The folder, the files it makes, the defaults.
        "current folder", "ZIRVO20.BIN", "ZIRVO.BIN", "ZIRVO.EXE", layout::kDefaultLowSpeedRate,
        layout::kDefaultHighSpeedRate, "N.NNN",
        // The options.
        "-h, --help", "-V, --version",
        // The keys.
        "Home", "End", "Left", "Right", "Backspace", "Del", "Ins", "Esc", "\n  Y ", "Ctrl-C",
        "Ctrl-L", "Ctrl-Z", "Ctrl-A", "Ctrl-E", "Ctrl-B", "Ctrl-F", "Ctrl-H", "Ctrl-U", "Ctrl-K",
        "Ctrl-W", "Tab",
        // The exit statuses.
        "\n  0 ", "\n  1 ", "\n  2 ", "\n  N ", "\n  130 ", "\n  128+N ", "SIGTERM", "SIGHUP",
        "SIGQUIT", "\n  250 ", "250:0001", "250:0002", "250:0003",
        // The environment.
        "\n  TERM ", "dumb", "\n  COLORTERM ", "truecolor", "24bit", "\n  ESCDELAY ",
        // Where to read more.
        "man molvanex"};
    for (const std::string_view mention : mentions)
        EXPECT_TRUE(help.find(mention) != std::string::npos) << "missing: \"" << mention << "\"";
}

// Every error number a screen can show, as a fatal error or in the report of
// an error met while ending: the exit status it becomes is documented.
const ErrorNumber kShownErrorNumbers[] = {err::kIllegalFunctionCall, err::kDeviceTimeout,
                                          err::kBadFileNameOrNumber, err::kFileNotFound,
                                          err::kFileAlreadyOpen,     err::kDeviceIoError,
                                          err::kFileAlreadyExists,   err::kDiskFull,
                                          err::kBadRecordNumber,     err::kBadFileName,
                                          err::kTooManyFiles,        err::kDeviceUnavailable,
                                          err::kPermissionDenied,    err::kDiskNotReady,
                                          err::kDiskMediaError,      err::kRenameAcrossDisks,
                                          err::kPathFileAccessError, err::kPathNotFound,
                                          err::kTemplateCheckFailed};

// `number` standing alone in `text`: not a part of another number.
bool MentionsNumber(const std::string& text, unsigned number) {
    // The digit guards on either side stop a shorter number from matching inside a longer one. For
    // 25, "exit 25 here" matches but "250" does not. to_string gives only digits, so the pattern
    // needs no escaping.
    return std::regex_search(text,
                             std::regex("(^|[^0-9])" + std::to_string(number) + "([^0-9]|$)"));
}

// The search is limited to the exit-status section, so a number mentioned elsewhere in the help
// does not count.
TEST(CommandLineTexts, HelpNamesEveryErrorNumberOfTheScreens) {
    // The exit statuses column, from "Exit status:" to the next heading.
    const std::string help = HelpText();
    const std::size_t start = help.find("\nExit status:\n");
    ASSERT_NE(start, std::string::npos) << help;
    // If no blank line follows the heading, find returns npos. The length npos - start is then
    // huge, and substr takes everything up to the end.
    const std::string statuses = help.substr(start, help.find("\n\n", start + 1) - start);
    for (const ErrorNumber number : kShownErrorNumbers)
        EXPECT_TRUE(MentionsNumber(statuses, number)) << "missing: " << number << "\n" << statuses;
}

// What --help names, the manual page describes too: the lines of a man page
// are read for the roff words (\- is a hyphen).
TEST(CommandLineTexts, ManPageDescribesWhatHelpNames) {
    // The manual page's path is supplied by the build. The stream fails if the file is missing,
    // and the ASSERT then stops this test.
    std::ifstream in(MOLVANEX_MAN_PAGE);
    ASSERT_TRUE(in) << MOLVANEX_MAN_PAGE;
    std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Each roff "\-" becomes "-", so "\-\-help" turns into "-\-help" and then "--help". The search
    // resumes at the replaced position, which now holds a plain hyphen and cannot match again.
    for (std::size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;)
        page.replace(at, 2, "-");
    const std::size_t start = page.find(".SH EXIT STATUS\n");
    ASSERT_NE(start, std::string::npos);
    // The section runs from the EXIT STATUS heading to the next ".SH" line, or to the end of the
    // page if none follows.
    const std::string statuses = page.substr(start, page.find("\n.SH ", start + 1) - start);
    for (const ErrorNumber number : kShownErrorNumbers)
        EXPECT_TRUE(MentionsNumber(statuses, number)) << "missing: " << number;
    // Only fragments are required here, such as ":0001" instead of "250:0001", so the page may
    // write the prefix in its own way.
    for (const std::string_view mention :
         {":0001", ":0002", ":0003", "130", "128+", "SIGTERM", "SIGHUP", "SIGQUIT"})
        EXPECT_NE(statuses.find(mention), std::string::npos) << "missing: " << mention;
    const std::string_view mentions[] = {
        // The options, and what is wrong with a command line.
        "--help", "--version", "molvanex --help extra",
        // The keys.
        "Home", "End", "Left", "Right", "Backspace", "Del", "Ins", "Esc", "Ctrl-A", "Ctrl-E",
        "Ctrl-B", "Ctrl-F", "Ctrl-H", "Ctrl-U", "Ctrl-K", "Ctrl-W", "Tab", "Ctrl-C", "Ctrl-L",
        "Ctrl-Z",
        // The environment.
        ".B TERM\n", ".B COLORTERM\n", ".B ESCDELAY\n", ".B NO_COLOR\n"};
    for (const std::string_view mention : mentions)
        EXPECT_NE(page.find(mention), std::string::npos) << "missing: \"" << mention << "\"";
}

// Every line must be at most 79 characters, with no tab and no trailing space. The text must end
// with a newline, since getline strips it and would otherwise hide an unterminated last line.
TEST(CommandLineTexts, HelpFitsAnEightyColumnTerminal) {
    const std::string help = HelpText();
    ASSERT_TRUE(help.ends_with("\n"));
    std::istringstream lines(help);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        EXPECT_LE(line.size(), 79u) << "line " << number << ": " << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << "line " << number;
        EXPECT_FALSE(line.ends_with(" ")) << "line " << number << ": " << line;
    }
    // Two screens of a 25-row terminal at most: the manual page has the rest.
    EXPECT_LE(number, 50);
}

// A pipe whose read end is drained after the writes.
struct Pipe {
    UniqueFd read;
    UniqueFd write;

    // O_CLOEXEC keeps both ends from leaking into any process started during the test.
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    // Everything written so far; closes the write end.
    std::string Drain() {
        // The write end is closed first so read returns 0 at end of data instead of blocking. All
        // writes happen before this, so the whole answer must fit in the pipe's buffer or the
        // writer would block.
        write.reset();
        std::string bytes;
        char buffer[4096];
        ssize_t got;
        // The loop stops at end of data (0) or at an error (-1). Whatever was read before that is
        // kept.
        while ((got = ::read(read.get(), buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        return bytes;
    }
};

// `what` names each instance through NameFromWhat. `status`, `out` and `err` are the exit status
// and the exact bytes expected on each stream.
struct AnswerCase {
    const char* what;
    CommandLine command;
    int status;
    std::string out;
    std::string err;
};
// These cases are built during static initialization, so HelpText() runs before any test starts.
const AnswerCase kAnswerCases[] = {
    {"help", HelpCommand(), 0, HelpText(), ""},
    {"version", VersionCommand(), 0, "molvanex " MOLVANEX_EXPECTED_VERSION "\n", ""},
    {"a usage error", ErrorCommand("unrecognized option '--x'"), kExitUsage, "",
     "molvanex: unrecognized option '--x'\nTry 'molvanex --help' for more information.\n"},
};

class AnswerCommandLineTo : public ::testing::TestWithParam<AnswerCase> {};

// Only the chosen stream may receive text. The other must drain empty, which checks that help and
// version never touch err and errors never touch out.
TEST_P(AnswerCommandLineTo, WritesTheAnswerToItsStream) {
    const AnswerCase& c = GetParam();
    Pipe out;
    Pipe err;
    const auto status = AnswerCommandLine(c.command, out.write.get(), err.write.get());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status) << ::testing::PrintToString(c.command);
    EXPECT_EQ(out.Drain(), c.out) << ::testing::PrintToString(c.command);
    EXPECT_EQ(err.Drain(), c.err) << ::testing::PrintToString(c.command);
}

INSTANTIATE_TEST_SUITE_P(AnswerCommandLine, AnswerCommandLineTo, ::testing::ValuesIn(kAnswerCases),
                         testing::NameFromWhat());

// A run command is left to the caller: no status is returned and neither descriptor gets any
// bytes.
TEST(AnswerCommandLine, LeavesARunToTheCallerWithoutWriting) {
    Pipe out;
    Pipe err;
    EXPECT_EQ(AnswerCommandLine({}, out.write.get(), err.write.get()), std::nullopt);
    EXPECT_EQ(out.Drain(), "");
    EXPECT_EQ(err.Drain(), "");
}

struct FullOutputCase {
    const char* what;
    CommandLine command;
};
const FullOutputCase kFullOutputCases[] = {
    {"help", HelpCommand()},
    {"version", VersionCommand()},
};

class AFullOutput : public ::testing::TestWithParam<FullOutputCase> {};

// Every write to /dev/full fails with ENOSPC. The answer must then return kExitWriteError and
// report the failure on err, using the C library's text for that error.
TEST_P(AFullOutput, IsAFailureThatSaysWhy) {
    const CommandLine& command = GetParam().command;
    // UniqueFd owns the descriptor and tests as false when open fails, so the ASSERT reports errno
    // right away.
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full) << "/dev/full: " << std::strerror(errno);
    Pipe err;
    EXPECT_EQ(AnswerCommandLine(command, full.get(), err.write.get()), kExitWriteError)
        << ::testing::PrintToString(command);
    EXPECT_EQ(err.Drain(), "molvanex: write error: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(AnswerCommandLine, AFullOutput, ::testing::ValuesIn(kFullOutputCases),
                         testing::NameFromWhat());

}  // namespace
}  // namespace molvanex
