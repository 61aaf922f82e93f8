// How long the pauses last, and what the program costs while a person reads
// the screen. Run by hand (build/bench/molvanex_bench); not part of the tests.
//
//   BM_DelaySeconds/3, /5   wall time of one pause (18 ticks of 54.925 ms a second)
//   BM_IdleAtKeyPrompt      CPU the real program uses while it waits for a key
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/delay.hpp"
#include "tests/harness/scratch.hpp"
#include "tests/harness/terminal_session.hpp"
#include "tools/sample_template.hpp"

namespace {

void BM_DelaySeconds(benchmark::State& state) {
    const auto seconds = static_cast<std::uint16_t>(state.range(0));
    molvanex::MonotonicClock clock;
    for (auto _ : state) molvanex::DelaySeconds(clock, seconds);
    state.counters["expected_ms"] =
        std::chrono::duration<double, std::milli>(molvanex::DelayLength(seconds)).count();
}
BENCHMARK(BM_DelaySeconds)->Arg(3)->Arg(5)->Iterations(3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// User plus system time of a process so far, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

void BM_IdleAtKeyPrompt(benchmark::State& state) {
    using namespace std::chrono_literals;
    const auto idle = 2s;
    double cpu_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        molvanex::testing::ScratchDir dir;
        molvanex::sample::WriteSampleTemplate(dir / "ZIRVO20.BIN");
        molvanex::testing::WriteFile(dir / "ZIRVO.EXE", "old program");
        molvanex::testing::SessionOptions options;
        options.cwd = dir.path();
        molvanex::testing::TerminalSession session(options);
        if (!session.WaitForText("aborted and the old copy kept intact.")) {
            state.SkipWithError("the overwrite question did not appear");
            return;
        }
        const long before = CpuTicks(session.pid());
        state.ResumeTiming();
        std::this_thread::sleep_for(idle);
        state.PauseTiming();
        const long after = CpuTicks(session.pid());
        cpu_ms += 1000.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
        session.Send("n");
        session.WaitExit();
        state.ResumeTiming();
    }
    state.counters["cpu_ms_per_idle_s"] =
        cpu_ms / static_cast<double>(state.iterations()) / std::chrono::duration<double>(idle).count();
}
BENCHMARK(BM_IdleAtKeyPrompt)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
