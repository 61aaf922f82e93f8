// The same customization done by hand with the usual tools, for comparison:
//
//   cp -p ZIRVO20.BIN ZIRVO.BIN
//   printf HIGH | dd of=ZIRVO.BIN bs=1 seek=43304 count=5 conv=notrunc status=none
//   printf LOW | dd of=ZIRVO.BIN bs=1 seek=43314 count=5 conv=notrunc status=none
//   sync
//   mv -n ZIRVO.BIN ZIRVO.EXE
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molvanex::bench {

struct Command {
    std::vector<std::string> argv;
    // Bytes the command reads on its standard input (through a pipe), as a
    // shell's built-in printf would feed them; none: it inherits ours.
    std::optional<std::string> input;
};

// The commands above, for the 9600-baud rate `high_rate` and the
// 1200/2400-baud rate `low_rate` (five bytes each), at the offsets of the
// template layout.
std::vector<Command> HandPatchCommands(std::string_view high_rate, std::string_view low_rate);

// A command as a person types it at a shell.
std::string ShellLine(const Command& command);

struct HandPatchUsage {
    std::chrono::nanoseconds cpu{0};  // user + system, summed over every process
    long largest_max_rss_kib = 0;     // the largest peak resident set of them
    int processes = 0;
};

// Runs the commands in `folder`, one after the other, each a process of its
// own started from the PATH without a shell and reaped with wait4. Throws
// std::runtime_error (std::system_error for a system call) when one cannot
// start or does not exit with status 0.
HandPatchUsage RunHandPatch(const std::vector<Command>& commands,
                            const std::filesystem::path& folder);

}  // namespace molvanex::bench
