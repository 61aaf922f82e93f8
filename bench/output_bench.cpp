// molvanex_output: what the program sends to the terminal, and what that
// costs on a slow line. Run by hand (BENCHMARKS.md says how); not part of
// the tests.
//
//   molvanex_output [--program PATH]
//
// Two figures, on the real program on a pseudo-terminal (TERM=xterm-256color),
// its screen read back through libvterm (tests/harness):
//
//   bytes of a whole run   every byte the program wrote over one scripted
//                          customization (the rates typed once the rate
//                          screen asks, Y at the review), on a window of
//                          80 x 25 and one of 80 x 24; the blanks (space
//                          bytes) among them.
//   9600 baud              the same start on 80 x 25, its output relayed to
//                          a second emulated terminal at 960 bytes a second
//                          (a 9600-baud serial line: 10 bits a byte): the
//                          time from the start of the program until that
//                          terminal shows the start screen's warning, and
//                          the bytes sent by then.
//
// Exit status: 0; 1 when a run did not go as scripted; 2 for a bad command
// line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tests/harness/run_folder.hpp"
#include "tests/harness/run_texts.hpp"
#include "tests/harness/screen_emulator.hpp"
#include "tests/harness/terminal_session.hpp"

namespace molvanex::bench {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::RunFolder;
using testing::ScreenEmulator;
using testing::SessionOptions;
using testing::TerminalSession;

// Longer than the run's two pauses (3 s and 5 s): a hang guard.
constexpr auto kStageWait = 15s;
// 9600 baud, 8 data bits with a start and a stop bit.
constexpr double kLineBytesPerSecond = 960.0;

struct WholeRun {
    bool refused = false;  // the program asked for a larger window
    std::size_t bytes = 0;
    std::size_t blanks = 0;
};

SessionOptions Options(const std::filesystem::path& program, const RunFolder& folder, int rows) {
    SessionOptions options;
    if (!program.empty()) options.program = program;
    options.cwd = folder.path();
    options.rows = rows;
    options.env = {{"TERM", "xterm-256color"}};
    return options;
}

void Expect(bool ok, std::string_view what, const TerminalSession& session) {
    if (!ok) {
        throw std::runtime_error("the run did not go as scripted: " + std::string(what) +
                                 "\nscreen:\n" + session.ScreenText());
    }
}

WholeRun MeasureWholeRun(const std::filesystem::path& program, int rows) {
    RunFolder folder;
    TerminalSession s(Options(program, folder, rows));
    Expect(s.WaitFor(
               [&] {
                   const std::string screen = s.ScreenText();
                   return screen.find(testing::kStepTwo) != std::string::npos ||
                          screen.find("needs a window") != std::string::npos;
               },
               kStageWait),
           "no rate screen", s);
    if (s.ScreenText().find("needs a window") != std::string::npos) return WholeRun{true};
    Expect(s.WaitForText(testing::kLowPrompt.substr(0, 30), kStageWait), "no rate prompt", s);
    s.Send("2.468\r0.135\r");
    Expect(s.WaitForText("Ready to complete customization!", kStageWait), "no review", s);
    s.Send("y");
    const std::optional<int> status = s.WaitExit(kStageWait);
    Expect(status == 0, "no exit with status 0", s);
    Expect(s.WaitForText(testing::kCustomized, 0ms), "not customized", s);
    WholeRun run;
    run.bytes = s.RawOutput().size();
    run.blanks =
        static_cast<std::size_t>(std::count(s.RawOutput().begin(), s.RawOutput().end(), ' '));
    return run;
}

struct SlowLine {
    double warning_seconds = 0;  // from the start until the warning shows
    std::size_t bytes = 0;       // sent over the line by then
};

// The program's output, as it reads it from the pty, goes over a line of
// kLineBytesPerSecond: byte i arrives 1/960 s after byte i-1 has arrived or
// after it was written, whichever is later. The far terminal is fed what has
// arrived, as time passes, until it shows the warning.
SlowLine MeasureSlowLine(const std::filesystem::path& program) {
    RunFolder folder;
    const SteadyClock::time_point start = SteadyClock::now();
    TerminalSession s(Options(program, folder, 25));
    ScreenEmulator far_end(25, 80);
    const auto byte_time = std::chrono::duration<double>(1.0 / kLineBytesPerSecond);
    std::size_t queued = 0;     // bytes read from the program
    std::size_t delivered = 0;  // bytes arrived at the far end
    // When the line finishes the bytes queued so far.
    std::chrono::duration<double> line_free{0};
    std::string line;  // read, not yet arrived
    std::vector<std::chrono::duration<double>> arrivals;
    while (SteadyClock::now() - start < kStageWait) {
        s.Pump(1ms);
        const std::chrono::duration<double> now = SteadyClock::now() - start;
        const std::string& raw = s.RawOutput();
        for (; queued < raw.size(); ++queued) {
            line_free = std::max(line_free, now) + byte_time;
            arrivals.push_back(line_free);
        }
        std::size_t arrived = delivered;
        while (arrived < arrivals.size() && arrivals[arrived] <= now) ++arrived;
        if (arrived > delivered) {
            far_end.Feed(std::string_view(raw).substr(delivered, arrived - delivered));
            delivered = arrived;
            if (far_end.RowText(3) == testing::kWarningRow) {
                return SlowLine{std::chrono::duration<double>(arrivals[delivered - 1]).count(),
                                delivered};
            }
        }
    }
    throw std::runtime_error("the warning never showed at the far end:\n" + far_end.ScreenText());
}

int Main(int argc, char** argv) {
    std::filesystem::path program;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::fprintf(stderr, "usage: molvanex_output [--program PATH]\n");
            return 2;
        }
    }
    const std::string shown = program.empty() ? std::string(MOLVANEX_BINARY) : program.string();
    std::printf("molvanex output: %s, TERM=xterm-256color\n", shown.c_str());
    for (const int rows : {25, 24}) {
        std::fprintf(stderr, "whole run on 80 x %d...\n", rows);
        const WholeRun run = MeasureWholeRun(program, rows);
        if (run.refused) {
            std::printf("  bytes of a whole run, 80 x %d   none: the window is refused\n", rows);
            continue;
        }
        std::printf("  bytes of a whole run, 80 x %d   %zu bytes (%zu blanks)\n", rows, run.bytes,
                    run.blanks);
    }
    std::fprintf(stderr, "start screen over a 9600-baud line...\n");
    const SlowLine slow = MeasureSlowLine(program);
    std::printf(
        "  9600 baud (960 bytes/s), 80 x 25  warning shown %.2f s after the start, %zu bytes\n",
        slow.warning_seconds, slow.bytes);
    return 0;
}

}  // namespace
}  // namespace molvanex::bench

int main(int argc, char** argv) {
    try {
        return molvanex::bench::Main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "molvanex_output: %s\n", error.what());
        return 1;
    }
}
