#include "tests/harness/piped_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "run/command_line.hpp"

extern char** environ;

namespace molvanex::testing {

namespace {

// The inherited environment with `changes` made, its locale LANG=C.UTF-8
// unless `changes` sets one: the inherited LC_ALL, LC_CTYPE and LANG are
// left out.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
    auto changed = [&](std::string_view name) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const auto& change) { return change.first == name; });
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (name == "LC_ALL" || name == "LC_CTYPE" || name == "LANG" || changed(name)) continue;
        env.emplace_back(text);
    }
    if (!changed("LANG")) env.emplace_back("LANG=C.UTF-8");
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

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
}  // namespace

Outcome RunPiped(const char* binary, const PipedRun& run) {
    const std::string_view input = run.input;
    const Output output = run.output;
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
        case Output::Append:
            posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO,
                                             (run.cwd / run.append_to).c_str(),
                                             O_WRONLY | O_APPEND | O_CREAT, 0644);
            break;
    }
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
    const std::string dir = run.cwd.string();
    posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());

    std::vector<std::string> strings{binary};
    strings.insert(strings.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    std::vector<std::string> env_strings = Environment(run.env);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (const int error =
            posix_spawn(&pid, binary, actions.get(), nullptr, argv.data(), envp.data()))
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

}  // namespace molvanex::testing
