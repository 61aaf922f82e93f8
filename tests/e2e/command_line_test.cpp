// The real programs' command lines, with no terminal at all: standard input,
// output and error are pipes (or a closed or full output), as in a script.
// molvanex runs in a folder that holds a template, so that a command line
// taken for a run would leave its mark there; the input would even carry a
// whole customization through.
#include "run/command_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include "services/unique_fd.hpp"
#include "tests/harness/run_folder.hpp"
#include "tests/harness/scratch.hpp"
#include "tools/sample_template.hpp"

#ifndef MOLVANEX_EXPECTED_VERSION
#error "MOLVANEX_EXPECTED_VERSION: the project's version, as tests/CMakeLists.txt passes it"
#endif
#ifndef MAKE_SAMPLE_TEMPLATE_BINARY
#error "MAKE_SAMPLE_TEMPLATE_BINARY: the tool's path, as tests/CMakeLists.txt passes it"
#endif

extern char** environ;

namespace molvanex::e2e {
namespace {

namespace fs = std::filesystem;
using testing::RunFolder;
using testing::ScratchDir;

// Keys that would customize the template if the program took its command
// line for a run: a rate, Enter for the other, and Y at the review.
constexpr std::string_view kWholeRunTypedAhead = "0.250\n\ny";

enum class Output {
    Pipe,    // read back by the test
    Closed,  // no descriptor 1 at all
    Full,    // /dev/full: every write fails with ENOSPC
};

struct Outcome {
    // The exit status, or 128 + the signal that ended the process.
    int status = -1;
    std::string out;
    std::string err;
};

// Both ends with close-on-exec: the child keeps only what it is given as 0,
// 1 and 2.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Reads both pipes to their ends at once, so that neither writer can block
// on a full pipe while the other is read.
void ReadBoth(UniqueFd& out_fd, std::string& out, UniqueFd& err_fd, std::string& err) {
    struct Source {
        UniqueFd& fd;
        std::string& bytes;
    };
    Source sources[] = {{out_fd, out}, {err_fd, err}};
    while (out_fd || err_fd) {
        pollfd polled[2];
        nfds_t count = 0;
        for (const Source& source : sources)
            if (source.fd) polled[count++] = {source.fd.get(), POLLIN, 0};
        if (::poll(polled, count, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (Source& source : sources) {
            if (!source.fd) continue;
            char buffer[4096];
            const ssize_t got = ::read(source.fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                source.bytes.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                source.fd.reset();
            }
        }
    }
}

// Runs `binary` with `args` in `cwd`, `input` waiting on its standard input
// (a pipe, written and closed before the start), standard error a pipe, and
// standard output as `output` says. Returns when the program has ended.
Outcome Spawn(const char* binary, const std::vector<std::string_view>& args, const fs::path& cwd,
              Output output = Output::Pipe, std::string_view input = kWholeRunTypedAhead) {
    // All of the input fits in the pipe, so the test never waits on it and
    // never meets SIGPIPE when the program leaves it unread.
    Pipe in = MakePipe();
    if (WriteAll(in.write.get(), input) != 0)
        throw std::system_error(errno, std::generic_category(), "stdin");
    in.write.reset();
    Pipe out = MakePipe();
    Pipe err = MakePipe();

    // The read ends are non-blocking, so a pipe poll() calls readable is
    // read without waiting.
    for (const UniqueFd* fd : {&out.read, &err.read})
        ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
    switch (output) {
        case Output::Pipe:
            posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
            break;
        case Output::Closed:
            posix_spawn_file_actions_addclose(actions.get(), STDOUT_FILENO);
            break;
        case Output::Full:
            posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/full", O_WRONLY,
                                             0);
            break;
    }
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
    const std::string dir = cwd.string();
    posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());

    std::vector<std::string> strings{binary};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, binary, actions.get(), nullptr, argv.data(), environ))
        throw std::system_error(error, std::generic_category(), binary);
    // Only the child holds the write ends now: the pipes end when it does.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    Outcome outcome;
    ReadBoth(out.read, outcome.out, err.read, outcome.err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::string Joined(const std::vector<std::string_view>& args) {
    std::string joined;
    for (const std::string_view arg : args) joined += " [" + std::string(arg) + "]";
    return joined;
}

// Every entry of the folder, files or not.
std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The folder holds the template alone, with its bytes and its stamp.
void ExpectUntouched(const RunFolder& folder) {
    EXPECT_EQ(Entries(folder.path()), std::set<std::string>{std::string(testing::kTemplateName)});
    folder.ExpectFiles({});
}

const std::string kHint = "Try 'molvanex --help' for more information.\n";

TEST(CommandLine, AnswersOnTheRightStreamAndLeavesTheFolderAlone) {
    struct Case {
        std::vector<std::string_view> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string version = "molvanex " MOLVANEX_EXPECTED_VERSION "\n";
    const Case cases[] = {
        {{"--help"}, 0, HelpText(), ""},
        {{"-h"}, 0, HelpText(), ""},
        {{"--version"}, 0, version, ""},
        {{"-V"}, 0, version, ""},
        {{"--vers"}, 0, version, ""},
        {{"x", "--help"}, 0, HelpText(), ""},
        {{"--x"}, 2, "", "molvanex: unrecognized option '--x'\n" + kHint},
        {{"--x", "--help"}, 2, "", "molvanex: unrecognized option '--x'\n" + kHint},
        {{"-x"}, 2, "", "molvanex: invalid option -- 'x'\n" + kHint},
        {{"--help=1"}, 2, "", "molvanex: option '--help' doesn't allow an argument\n" + kHint},
        {{"x"}, 2, "", "molvanex: unexpected argument 'x'\n" + kHint},
        {{"ZIRVO20.BIN"}, 2, "", "molvanex: unexpected argument 'ZIRVO20.BIN'\n" + kHint},
        {{"--", "--help"}, 2, "", "molvanex: unexpected argument '--help'\n" + kHint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("molvanex" + Joined(c.args));
        const RunFolder folder;
        const Outcome outcome = Spawn(MOLVANEX_BINARY, c.args, folder.path());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        ExpectUntouched(folder);
    }
}

TEST(CommandLine, HelpOrVersionThatCannotBeWrittenFailsAndSaysWhy) {
    struct Case {
        std::vector<std::string_view> args;
        Output output;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, Output::Closed, "molvanex: write error: Bad file descriptor\n"},
        {{"--version"}, Output::Closed, "molvanex: write error: Bad file descriptor\n"},
        {{"--help"}, Output::Full, "molvanex: write error: No space left on device\n"},
        {{"-V"}, Output::Full, "molvanex: write error: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("molvanex" + Joined(c.args) +
                     (c.output == Output::Closed ? ", stdout closed" : ", stdout /dev/full"));
        const RunFolder folder;
        const Outcome outcome = Spawn(MOLVANEX_BINARY, c.args, folder.path(), c.output);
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
        const ScratchDir dir;
        const Outcome outcome = Spawn(MAKE_SAMPLE_TEMPLATE_BINARY, c.args, dir.path());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.out.starts_with(c.out_start)) << outcome.out;
        if (c.out_start.empty()) {
            EXPECT_EQ(outcome.out, "");
        }
        EXPECT_EQ(outcome.err, c.err);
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
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
        ASSERT_EQ(Entries(dir.path()), std::set<std::string>{c.file});
        EXPECT_TRUE(testing::SameBytes(testing::ReadFile(dir / c.file),
                                       sample::MakeSampleTemplate(c.options)));
    }
}

}  // namespace
}  // namespace molvanex::e2e
