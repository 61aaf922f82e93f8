// The real program run with no terminal at all: standard input a pipe that
// holds the keys (written and closed before the start), standard output a
// pipe, closed or /dev/full, standard error a pipe -- as a script runs it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace molvanex::testing {

enum class Output {
    Pipe,    // read back by the test
    Closed,  // no descriptor 1 at all
    Full,    // /dev/full: every write fails with ENOSPC
    Append,  // PipedRun::append_to, opened for appending (as `>>` does)
};

struct PipedRun {
    std::vector<std::string> args;
    std::filesystem::path cwd;
    // All of it is in the pipe before the program starts, then the pipe ends.
    std::string input;
    Output output = Output::Pipe;
    // For Output::Append: the file, relative to `cwd` or absolute.
    std::filesystem::path append_to;
    // Added to (or overriding) the inherited environment. The locale is
    // LANG=C.UTF-8, whatever the tests' own: inherited LC_ALL, LC_CTYPE and
    // LANG are dropped unless set here.
    std::vector<std::pair<std::string, std::string>> env;
};

struct Outcome {
    // The exit status, or 128 + the signal that ended the process.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `binary` as `run` says and returns when it has ended, with all it
// wrote. Throws std::system_error when it cannot be started.
Outcome RunPiped(const char* binary, const PipedRun& run);

}  // namespace molvanex::testing
