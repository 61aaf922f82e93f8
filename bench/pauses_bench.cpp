// How long the pauses last, and what the program costs while a person reads
// the screen. Run by hand (build/bench/molvanex_bench); not part of the tests.
//
//   BM_DelaySeconds/3, /5   wall time of one pause (18 ticks of 54.925 ms a second)
//   BM_IdleAtKeyPrompt      CPU the real program uses while it waits for a key
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/process_cpu.hpp"
#include "platform/posix/monotonic_clock.hpp"
#include "support/delay.hpp"
#include "tests/harness/run_folder.hpp"
#include "tests/harness/terminal_session.hpp"

namespace {

// Upper bound for every wait on the program: a hang guard, not a measurement.
constexpr std::chrono::seconds kHangGuard{10};

void BM_DelaySeconds(benchmark::State& state) {
    const auto seconds = static_cast<std::uint16_t>(state.range(0));
    molvanex::MonotonicClock clock;
    for (auto _ : state) molvanex::DelaySeconds(clock, seconds);
    state.counters["expected_ms"] =
        std::chrono::duration<double, std::milli>(molvanex::DelayLength(seconds)).count();
}
BENCHMARK(BM_DelaySeconds)
    ->Arg(3)
    ->Arg(5)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The real program at the question whether an old ZIRVO.EXE may go: it waits
// for a key there for as long as the person takes to read. The counter is
// the CPU it used per second of that wait (at the resolution of the kernel's
// clock tick, 10 ms at 100 Hz).
void BM_IdleAtKeyPrompt(benchmark::State& state) {
    using namespace std::chrono_literals;
    const auto idle = 2s;
    double cpu_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        molvanex::testing::RunFolder folder;
        folder.AddOldProgram();
        molvanex::testing::SessionOptions options;
        options.cwd = folder.path();
        molvanex::testing::TerminalSession program(options);
        if (!program.WaitForText("aborted and the old copy kept intact.", kHangGuard)) {
            state.SkipWithError("the overwrite question did not appear");
            return;
        }
        const long before = molvanex::bench::CpuTicks(program.pid());
        state.ResumeTiming();
        std::this_thread::sleep_for(idle);
        state.PauseTiming();
        const long after = molvanex::bench::CpuTicks(program.pid());
        cpu_ms += 1000.0 * static_cast<double>(after - before) /
                  static_cast<double>(sysconf(_SC_CLK_TCK));
        // Any key but Y keeps the old copy and ends the run with status 0.
        program.Send("n");
        if (program.WaitExit(kHangGuard) != 0) {
            state.SkipWithError("the program did not end with status 0 after \"n\"");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["cpu_ms_per_idle_s"] = cpu_ms / static_cast<double>(state.iterations()) /
                                          std::chrono::duration<double>(idle).count();
}
BENCHMARK(BM_IdleAtKeyPrompt)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
