// Other programs a test harness runs -- mkfs.vfat, fusefat, mkfs.ext4 --
// found where a test runner's PATH may not reach, started without a
// terminal, their output kept in a log for a failure message.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace molvanex::testing {

// The program's path: a search of PATH, then of the system folders (where
// the mkfs programs live); nullopt when it is nowhere.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

// Starts `argv` (argv[0] a path) with /dev/null as input and its output and
// errors appended to `log`. Throws std::runtime_error when it cannot start.
pid_t SpawnLogged(const std::vector<std::string>& argv, const std::filesystem::path& log);

// The exit status of `pid`, waited for; -1 when it did not exit normally.
int WaitFor(pid_t pid);

// The whole of a log file; empty when it cannot be read.
std::string ReadLog(const std::filesystem::path& log);

}  // namespace molvanex::testing
