/*
 * Turns the hand customization into a list of commands and runs them without a shell.
 * HandPatchCommands builds cp, two dd writes at the template layout's rate-field offsets, sync and
 * mv. ShellLine renders any of them as a person types it. RunHandPatch starts each in turn with
 * posix_spawnp in the given folder, feeding a command's input bytes through a pipe, reaps it with
 * wait4 and adds its CPU and peak memory to the totals. A command that fails throws, and the
 * commands after it are not run.
 */
#include "bench/hand_patch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "run/template_layout.hpp"

extern char** environ;

namespace molvanex::bench {

namespace {

// Wraps an error number, from errno or returned by a posix_spawn call, in a system_error naming
// the failed step.
[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// posix_spawn's file actions, destroyed on every path.
class SpawnActions {
public:
    // Throws when init fails, so the destructor only runs on initialized actions; copying is
    // deleted, so they are destroyed exactly once.
    SpawnActions() {
        if (const int error = ::posix_spawn_file_actions_init(&actions_); error != 0) {
            ThrowErrno(error, "posix_spawn_file_actions_init");
        }
    }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// bs=1 makes seek and count byte counts, and conv=notrunc keeps the rest of the file: "0.135" at
// offset N becomes seek=N count=5.
Command PatchField(std::int64_t offset, std::string_view rate) {
    return Command{{"dd", "of=ZIRVO.BIN", "bs=1", "seek=" + std::to_string(offset),
                    "count=" + std::to_string(rate.size()), "conv=notrunc", "status=none"},
                   std::string(rate)};
}

}  // namespace

std::vector<Command> HandPatchCommands(std::string_view high_rate, std::string_view low_rate) {
    return {
        Command{{"cp", "-p", "ZIRVO20.BIN", "ZIRVO.BIN"}, std::nullopt},
        PatchField(layout::kHighSpeedRateField.byte_offset(), high_rate),
        PatchField(layout::kLowSpeedRateField.byte_offset(), low_rate),
        Command{{"sync"}, std::nullopt},
        Command{{"mv", "-n", "ZIRVO.BIN", "ZIRVO.EXE"}, std::nullopt},
    };
}

std::string ShellLine(const Command& command) {
    std::string line;
    // The input follows printf unquoted, as the rates' digits and point need no quoting.
    if (command.input) line = "printf " + *command.input + " | ";
    for (std::size_t i = 0; i < command.argv.size(); ++i) {
        if (i > 0) line += ' ';
        line += command.argv[i];
    }
    return line;
}

HandPatchUsage RunHandPatch(const std::vector<Command>& commands,
                            const std::filesystem::path& folder) {
    HandPatchUsage usage;
    const std::string folder_name = folder.string();
    for (const Command& command : commands) {
        SpawnActions actions;
        // The chdir action makes the child start in the folder while this process keeps its own
        // working directory.
        if (const int error =
                ::posix_spawn_file_actions_addchdir_np(actions.get(), folder_name.c_str());
            error != 0) {
            ThrowErrno(error, "posix_spawn_file_actions_addchdir_np");
        }
        UniqueFd input_read;
        if (command.input) {
            int ends[2];
            // Both ends are close-on-exec, so no other child inherits them. The write end closes
            // at the end of this block, before the spawn, so dd reads the bytes and then end of
            // file.
            if (::pipe2(ends, O_CLOEXEC) < 0) ThrowErrno(errno, "pipe2");
            input_read = UniqueFd(ends[0]);
            UniqueFd input_write(ends[1]);
            // A few bytes: the pipe holds them all, so nobody waits here.
            const std::string& bytes = *command.input;
            if (::write(input_write.get(), bytes.data(), bytes.size()) !=
                static_cast<ssize_t>(bytes.size())) {
                ThrowErrno(errno, "write to the pipe of " + command.argv[0]);
            }
            // dup2 clears close-on-exec on the copy the command reads.
            if (const int error =
                    ::posix_spawn_file_actions_adddup2(actions.get(), input_read.get(), 0);
                error != 0) {
                ThrowErrno(error, "posix_spawn_file_actions_adddup2");
            }
        }
        std::vector<char*> argv;
        for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        pid_t pid = -1;
        if (const int error =
                ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
            error != 0) {
            ThrowErrno(error, "cannot start " + command.argv[0]);
        }
        // Closes the parent's read end once the child holds its own copy.
        input_read.reset();

        int status = 0;
        struct rusage child {};
        // Retried on EINTR; wait4 fills in the resource use of this child alone.
        while (::wait4(pid, &status, 0, &child) < 0) {
            if (errno != EINTR) ThrowErrno(errno, "wait4");
        }
        // A death by signal fails as well as a nonzero exit.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("\"" + ShellLine(command) + "\" failed");
        }
        const auto seconds = [](const timeval& t) {
            return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
        };
        usage.cpu += seconds(child.ru_utime) + seconds(child.ru_stime);
        // ru_maxrss is in kilobytes; only the largest over the processes is kept.
        usage.largest_max_rss_kib = std::max(usage.largest_max_rss_kib, child.ru_maxrss);
        ++usage.processes;
    }
    return usage;
}

}  // namespace molvanex::bench
