#include "run/command_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/unique_fd.hpp"
#include "run/template_layout.hpp"

#ifndef MOLVANEX_EXPECTED_VERSION
#error "MOLVANEX_EXPECTED_VERSION: the project's version, as tests/CMakeLists.txt passes it"
#endif

namespace molvanex {

// Failure messages name the outcome rather than printing its bytes.
void PrintTo(const CommandLine& command, std::ostream* os) {
    static constexpr const char* kNames[] = {"Run", "ShowHelp", "ShowVersion", "UsageError"};
    *os << kNames[static_cast<int>(command.action)];
    if (!command.message.empty()) *os << "{\"" << command.message << "\"}";
}

namespace {

CommandLine HelpCommand() { return {Action::ShowHelp, {}}; }
CommandLine VersionCommand() { return {Action::ShowVersion, {}}; }
CommandLine ErrorCommand(std::string message) { return {Action::UsageError, std::move(message)}; }

std::string Joined(const std::vector<std::string_view>& args) {
    std::string joined;
    for (const std::string_view arg : args) {
        joined += joined.empty() ? "" : " ";
        joined += "[" + std::string(arg) + "]";
    }
    return joined;
}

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
        // The first option decides.
        {{"--help", "--version"}, HelpCommand()},
        {{"--version", "--help"}, VersionCommand()},
        {{"-hV"}, HelpCommand()},
        {{"-Vh"}, VersionCommand()},
        {{"-hx"}, HelpCommand()},
        {{"--help", "--x"}, HelpCommand()},
        {{"--x", "--help"}, ErrorCommand("unrecognized option '--x'")},
        {{"-x", "-V"}, ErrorCommand("invalid option -- 'x'")},
        {{"-xV"}, ErrorCommand("invalid option -- 'x'")},
        // Arguments are judged after every option.
        {{"x", "--help"}, HelpCommand()},
        {{"x", "-V"}, VersionCommand()},
        {{"x", "--x"}, ErrorCommand("unrecognized option '--x'")},
        {{"x"}, ErrorCommand("unexpected argument 'x'")},
        {{"x", "y"}, ErrorCommand("unexpected argument 'x'")},
        {{""}, ErrorCommand("unexpected argument ''")},
        {{"-"}, ErrorCommand("unexpected argument '-'")},
        // "--" ends the options: what follows is an argument, however it looks.
        {{"--"}, {}},
        {{"--", "--help"}, ErrorCommand("unexpected argument '--help'")},
        {{"--", "-V"}, ErrorCommand("unexpected argument '-V'")},
        {{"--", "--"}, ErrorCommand("unexpected argument '--'")},
        {{"--help", "--", "x"}, HelpCommand()},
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
    for (const Case& c : cases) EXPECT_EQ(ParseCommandLine(c.args), c.expected) << Joined(c.args);
    // The same with POSIXLY_CORRECT set, which would end getopt's options at
    // the first argument.
    ::setenv("POSIXLY_CORRECT", "1", 1);
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandLine(c.args), c.expected) << "POSIXLY_CORRECT" << Joined(c.args);
    ::unsetenv("POSIXLY_CORRECT");
}

TEST(ArgumentsOf, DropsTheProgramName) {
    const char* const argv[] = {"molvanex", "--help", "x", nullptr};
    EXPECT_EQ(ArgumentsOf(3, argv), (std::vector<std::string_view>{"--help", "x"}));
    EXPECT_EQ(ArgumentsOf(1, argv), std::vector<std::string_view>{});
    // execve may pass no argv[0] at all.
    EXPECT_EQ(ArgumentsOf(0, argv), std::vector<std::string_view>{});
}

TEST(CommandLineTexts, VersionIsTheProjectsOne) {
    EXPECT_EQ(Version(), MOLVANEX_EXPECTED_VERSION);
    EXPECT_EQ(VersionText(), "molvanex " MOLVANEX_EXPECTED_VERSION "\n");
}

TEST(CommandLineTexts, UsageErrorNamesTheProgramAndHintsAtHelp) {
    EXPECT_EQ(UsageErrorText("molvanex", "unexpected argument 'x'"),
              "molvanex: unexpected argument 'x'\n"
              "Try 'molvanex --help' for more information.\n");
    EXPECT_EQ(UsageErrorText("make-sample-template", "m"),
              "make-sample-template: m\n"
              "Try 'make-sample-template --help' for more information.\n");
}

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
        "Ctrl-L", "Ctrl-Z",
        // The exit statuses.
        "\n  0 ", "\n  1 ", "\n  2 ", "\n  N ", "\n  130 ", "\n  128+N ", "SIGTERM", "SIGHUP",
        // The environment.
        "\n  TERM ", "dumb", "\n  COLORTERM ", "truecolor", "24bit", "\n  ESCDELAY ",
        // Where to read more.
        "man molvanex"};
    for (const std::string_view mention : mentions)
        EXPECT_TRUE(help.find(mention) != std::string::npos) << "missing: \"" << mention << "\"";
}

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
}

// A pipe whose read end is drained after the writes.
struct Pipe {
    UniqueFd read;
    UniqueFd write;

    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    // Everything written so far; closes the write end.
    std::string Drain() {
        write.reset();
        std::string bytes;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(read.get(), buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        return bytes;
    }
};

TEST(AnswerCommandLine, WritesEachAnswerToItsStream) {
    struct Case {
        CommandLine command;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {HelpCommand(), 0, HelpText(), ""},
        {VersionCommand(), 0, "molvanex " MOLVANEX_EXPECTED_VERSION "\n", ""},
        {ErrorCommand("unrecognized option '--x'"), kExitUsage, "",
         "molvanex: unrecognized option '--x'\nTry 'molvanex --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        Pipe out;
        Pipe err;
        const auto status = AnswerCommandLine(c.command, out.write.get(), err.write.get());
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.status) << ::testing::PrintToString(c.command);
        EXPECT_EQ(out.Drain(), c.out) << ::testing::PrintToString(c.command);
        EXPECT_EQ(err.Drain(), c.err) << ::testing::PrintToString(c.command);
    }
}

TEST(AnswerCommandLine, LeavesARunToTheCallerWithoutWriting) {
    Pipe out;
    Pipe err;
    EXPECT_EQ(AnswerCommandLine({}, out.write.get(), err.write.get()), std::nullopt);
    EXPECT_EQ(out.Drain(), "");
    EXPECT_EQ(err.Drain(), "");
}

TEST(AnswerCommandLine, AFullOutputIsAFailureThatSaysWhy) {
    for (const CommandLine& command : {HelpCommand(), VersionCommand()}) {
        const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(full) << "/dev/full: " << std::strerror(errno);
        Pipe err;
        EXPECT_EQ(AnswerCommandLine(command, full.get(), err.write.get()), kExitWriteError)
            << ::testing::PrintToString(command);
        EXPECT_EQ(err.Drain(), "molvanex: write error: No space left on device\n");
    }
}

}  // namespace
}  // namespace molvanex
