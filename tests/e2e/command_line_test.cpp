// The real programs' command lines, with no terminal at all: standard input,
// output and error are pipes (or a closed or full output), as in a script.
// molvanex runs in a folder that holds a template, so that a command line
// taken for a run would leave its mark there; the input would even carry a
// whole customization through.
#include "run/command_line.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tests/harness/piped_run.hpp"
#include "tests/harness/run_folder.hpp"
#include "tests/harness/scratch.hpp"
#include "tools/sample_template.hpp"

#ifndef MOLVANEX_EXPECTED_VERSION
#error "MOLVANEX_EXPECTED_VERSION: the project's version, as tests/CMakeLists.txt passes it"
#endif
#ifndef MAKE_SAMPLE_TEMPLATE_BINARY
#error "MAKE_SAMPLE_TEMPLATE_BINARY: the tool's path, as tests/CMakeLists.txt passes it"
#endif

namespace molvanex::e2e {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::Output;
using testing::RunFolder;
using testing::ScratchDir;

// Keys that would customize the template if the program took its command
// line for a run: a rate, Enter for the other, and Y at the review.
constexpr std::string_view kWholeRunTypedAhead = "0.250\n\ny";

// Runs `binary` with `args` in `cwd` with no terminal; the input would carry
// a whole customization through.
testing::Outcome Spawn(const char* binary, const std::vector<std::string_view>& args,
                       const fs::path& cwd, testing::Output output = testing::Output::Pipe) {
    // The typed-ahead input goes in with every spawn, so a command line wrongly taken for a run
    // would carry a customization through and leave files that the folder checks catch.
    testing::PipedRun run;
    run.args.assign(args.begin(), args.end());
    run.cwd = cwd;
    run.input = std::string(kWholeRunTypedAhead);
    run.output = output;
    return testing::RunPiped(binary, run);
}

// Each argument is put in brackets, so an empty one or one with spaces shows in a trace: {"--x",
// "--help"} gives " [--x] [--help]".
std::string Joined(const std::vector<std::string_view>& args) {
    std::string joined;
    for (const std::string_view arg : args) joined += " [" + std::string(arg) + "]";
    return joined;
}

// Every entry of the folder, files or not.
std::set<std::string> Entries(const fs::path& folder) {
    // A set, so the comparison ignores the order the directory lists its entries in; folders,
    // links and FIFOs count as well as files.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The folder holds the template alone, with its bytes and its stamp.
void ExpectUntouched(const RunFolder& folder) {
    // Any extra entry a run would leave fails here, even when status and streams matched.
    EXPECT_EQ(Entries(folder.path()), std::set<std::string>{std::string(testing::kTemplateName)});
    folder.ExpectFiles({});
}

// The last line of every usage error, on standard error after the message.
const std::string kHint = "Try 'molvanex --help' for more information.\n";

TEST(CommandLine, AnswersOnTheRightStreamAndLeavesTheFolderAlone) {
    struct Case {
        std::vector<std::string_view> args;
        int status;
        std::string out;
        std::string err;
    };
    // The macro must expand to a string literal, since it is joined to its neighbouring literals
    // at compile time.
    const std::string version = "molvanex " MOLVANEX_EXPECTED_VERSION "\n";
    // Usage errors exit 2 with nothing on standard output. The first bad argument is the one
    // reported, so "--x --help" prints no help; "--vers" counts as --version; after "--" every
    // word is an argument; help and version take nothing after them; and an escape byte is echoed
    // as the text \x1b, not sent raw.
    const Case cases[] = {
        {{"--help"}, 0, HelpText(), ""},
        {{"-h"}, 0, HelpText(), ""},
        {{"--version"}, 0, version, ""},
        {{"-V"}, 0, version, ""},
        {{"--vers"}, 0, version, ""},
        {{"--x"}, 2, "", "molvanex: unrecognized option '--x'\n" + kHint},
        {{"--x", "--help"}, 2, "", "molvanex: unrecognized option '--x'\n" + kHint},
        {{"-x"}, 2, "", "molvanex: invalid option -- 'x'\n" + kHint},
        {{"--help=1"}, 2, "", "molvanex: option '--help' doesn't allow an argument\n" + kHint},
        {{"x"}, 2, "", "molvanex: unexpected argument 'x'\n" + kHint},
        {{"ZIRVO20.BIN"}, 2, "", "molvanex: unexpected argument 'ZIRVO20.BIN'\n" + kHint},
        {{"--", "--help"}, 2, "", "molvanex: unexpected argument '--help'\n" + kHint},
        // One option and nothing after it, as the manual page says.
        {{"--help", "extra"}, 2, "", "molvanex: unexpected argument 'extra'\n" + kHint},
        {{"x", "--help"}, 2, "", "molvanex: unexpected argument 'x'\n" + kHint},
        {{"--version", "ZIRVO20.BIN"},
         2,
         "",
         "molvanex: unexpected argument 'ZIRVO20.BIN'\n" + kHint},
        {{"--help", "--version"}, 2, "", "molvanex: unexpected option '--version'\n" + kHint},
        {{"-hV"}, 2, "", "molvanex: unexpected option -- 'V'\n" + kHint},
        {{"--help", "--"}, 2, "", "molvanex: unexpected argument '--'\n" + kHint},
        {{"-V", "a\x1b[2Jb"}, 2, "", "molvanex: unexpected argument 'a\\x1b[2Jb'\n" + kHint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("molvanex" + Joined(c.args));
        // A new folder for each case, so nothing one case leaves can hide or cause a failure in
        // the next.
        const RunFolder folder;
        const Outcome outcome = Spawn(MOLVANEX_BINARY, c.args, folder.path());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        // Checked for the successful cases too: answering help or version must not start a run.
        ExpectUntouched(folder);
    }
}

TEST(CommandLine, HelpOrVersionThatCannotBeWrittenFailsAndSaysWhy) {
    struct Case {
        std::vector<std::string_view> args;
        Output output;
        std::string err;
    };
    // A closed standard output gives EBADF's text, and one that refuses every byte gives ENOSPC's;
    // both are reported on standard error rather than lost.
    const Case cases[] = {
        {{"--help"}, Output::Closed, "molvanex: write error: Bad file descriptor\n"},
        {{"--version"}, Output::Closed, "molvanex: write error: Bad file descriptor\n"},
        {{"--help"}, Output::Full, "molvanex: write error: No space left on device\n"},
        {{"-V"}, Output::Full, "molvanex: write error: No space left on device\n"},
    };
    for (const Case& c : cases) {
        // The output mode is part of the trace, since the arguments repeat across cases.
        SCOPED_TRACE("molvanex" + Joined(c.args) +
                     (c.output == Output::Closed ? ", stdout closed" : ", stdout /dev/full"));
        const RunFolder folder;
        const Outcome outcome = Spawn(MOLVANEX_BINARY, c.args, folder.path(), c.output);
        // A valid option still fails when its answer cannot be written, with the write-error
        // status.
        EXPECT_EQ(outcome.status, kExitWriteError);
        EXPECT_EQ(outcome.err, c.err);
        ExpectUntouched(folder);
    }
}

const std::string kToolHint = "Try 'make-sample-template --help' for more information.\n";

TEST(CommandLine, SampleTemplateToolFollowsTheSameConventions) {
    struct Case {
        std::vector<std::string_view> args;
        int status;
        std::string out_start;  // the start of its standard output
        std::string err;
    };
    // Unlike molvanex, the tool takes an OUTPUT operand: help wins over a given operand ("-h T"),
    // the operand may come before options, and "--seed=-1" is refused as a number rather than read
    // as an option.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: make-sample-template [OPTION]... OUTPUT\n", ""},
        {{"-h", "T"}, 0, "Usage: make-sample-template [OPTION]... OUTPUT\n", ""},
        {{"--version"}, 0, "make-sample-template (molvanex) " MOLVANEX_EXPECTED_VERSION "\n", ""},
        {{"-V"}, 0, "make-sample-template (molvanex) " MOLVANEX_EXPECTED_VERSION "\n", ""},
        {{"--x", "T"}, 2, "", "make-sample-template: unrecognized option '--x'\n" + kToolHint},
        {{"-x", "T"}, 2, "", "make-sample-template: invalid option -- 'x'\n" + kToolHint},
        {{}, 2, "", "make-sample-template: missing OUTPUT\n" + kToolHint},
        {{"T", "U"}, 2, "", "make-sample-template: unexpected argument 'U'\n" + kToolHint},
        {{"T", "--size"},
         2,
         "",
         "make-sample-template: option '--size' requires an argument\n" + kToolHint},
        {{"--size", "ten", "T"},
         2,
         "",
         "make-sample-template: invalid number 'ten' for '--size'\n" + kToolHint},
        {{"--seed=-1", "T"},
         2,
         "",
         "make-sample-template: invalid number '-1' for '--seed'\n" + kToolHint},
        {{"--break", "rates", "T"},
         2,
         "",
         "make-sample-template: invalid field 'rates' for '--break'\n" + kToolHint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("make-sample-template" + Joined(c.args));
        // ScratchDir, not RunFolder: the tool needs no template, so the folder starts empty.
        const ScratchDir dir;
        const Outcome outcome = Spawn(MAKE_SAMPLE_TEMPLATE_BINARY, c.args, dir.path());
        EXPECT_EQ(outcome.status, c.status);
        // starts_with an empty prefix always holds, hence the exact check below for the error
        // cases.
        EXPECT_TRUE(outcome.out.starts_with(c.out_start)) << outcome.out;
        if (c.out_start.empty()) {
            EXPECT_EQ(outcome.out, "");
        }
        EXPECT_EQ(outcome.err, c.err);
        // No case here may create a file, not even when OUTPUT is named alongside help.
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
    }
}

TEST(CommandLine, SampleTemplateToolKeepsItsOptions) {
    using sample::Broken;
    struct Case {
        std::vector<std::string_view> args;
        std::string file;
        sample::TemplateOptions options;
    };
    // Options may come after OUTPUT, "--break none" is the default, and "--" lets a name starting
    // with a dash be OUTPUT; the designated fields leave the others at their defaults.
    const Case cases[] = {
        {{"T"}, "T", {}},
        {{"--size", "100", "T"}, "T", {.size = 100}},
        {{"--size=100", "--seed=7", "T"}, "T", {.size = 100, .seed = 7}},
        {{"T", "--seed", "7"}, "T", {.seed = 7}},
        {{"--break", "signature", "T"}, "T", {.broken = Broken::Signature}},
        {{"--break=zero-mark", "T"}, "T", {.broken = Broken::ZeroMark}},
        {{"--break", "none", "--size", "300", "T"}, "T", {.size = 300}},
        {{"--", "-T"}, "-T", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("make-sample-template" + Joined(c.args));
        const ScratchDir dir;
        const Outcome outcome = Spawn(MAKE_SAMPLE_TEMPLATE_BINARY, c.args, dir.path());
        // A successful make is silent on both streams.
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
        // ASSERT, so a wrong or missing name stops the case before the file is read.
        ASSERT_EQ(Entries(dir.path()), std::set<std::string>{c.file});
        // The file must equal what the library makes for the same options, so the tool's parsing
        // is checked against the generator itself.
        EXPECT_TRUE(testing::SameBytes(testing::ReadFile(dir / c.file),
                                       sample::MakeSampleTemplate(c.options)));
    }
}

}  // namespace
}  // namespace molvanex::e2e
