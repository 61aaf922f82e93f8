// The real program killed with SIGKILL in the middle of a run, on the FUSE
// test drive: just before a file-system call (the drive sends the kill when
// the call arrives and fails the call, so it never takes effect), and at
// random instants. Three kinds of run, with the keys piped ahead: a
// customization, a decline at the review, and a run over an old ZIRVO.EXE
// confirmed with Y.
//
// Every call of those runs is covered in-process, where a kill before call k
// is the backing folder as call k arrives (tests/scenario/
// fault_points_test.cpp, CrashAtEveryCall). Here the kills are of the real
// process, at calls sampled evenly over each run and at random instants, to
// show that what a killed program leaves is what the in-process pictures
// say. The program pauses 3 s after the copy and 5 s after the rates, so the
// runs go side by side, each on a drive of its own.
//
// After each kill: the template byte-identical with its stamp; ZIRVO.EXE
// absent, the old one, exactly the template, or exactly the template with
// both rates; no other file but a working ZIRVO.BIN; and a second run of the
// real program in that folder, keys piped, ends customized byte-exact.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/harness/fault_drive.hpp"
#include "tests/harness/piped_run.hpp"
#include "tests/harness/run_kinds.hpp"

namespace molvanex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CallVerdict;
using testing::DriveOp;
using testing::FaultDrive;

constexpr std::string_view kTarget = "ZIRVO.EXE";
constexpr std::string_view kWorking = "ZIRVO.BIN";
constexpr std::string_view kLowRate = "1.111";
constexpr std::string_view kHighRate = "2.222";
// Kill points sampled per kind of run, and kills at random instants.
constexpr std::size_t kSampledCalls = 7;
constexpr int kRandomInstants = 6;
// The random instants fall within this much of a run's start: a whole run
// lasts a little over 8 s, its two pauses.
constexpr int kRunLengthMs = 8500;

using Kind = testing::RunKind;
using testing::Name;

std::string Keys(Kind kind) { return testing::PipedKeys(kind, kLowRate, kHighRate); }

// When a run is killed: at its k-th counted call, or after a delay.
struct KillPoint {
    std::optional<std::size_t> call;
    std::optional<std::chrono::milliseconds> after;
};

// One run of the real program inside a drive of its own.
struct KilledRun {
    KilledRun(Kind k, KillPoint point) : kind(k), at(point) {}
    Kind kind;
    KillPoint at;
    ScratchDir dir;
    std::optional<RunFolder> medium;
    int status = -1;
    std::size_t counted = 0;        // counted calls the drive saw
    std::optional<DriveOp> killed;  // the call the kill came at
};

// Starts the program in `folder` with `keys` on a pipe and its output
// thrown away; the child waits for `go` to be written before it enters the
// folder, so that its pid is known before its first call.
pid_t Spawn(const fs::path& folder, const std::string& keys, int go_read) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    UniqueFd in_read(in[0]), in_write(in[1]);
    const std::string dir = folder.string();
    const pid_t pid = fork();
    if (pid != 0) {
        in_read.Close();
        if (pid > 0) {
            // Keys are few: the pipe takes them all at once.
            (void)!write(in_write.get(), keys.data(), keys.size());
        }
        return pid;
    }
    char token;
    if (read(go_read, &token, 1) != 1) _exit(120);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(in_read.get(), 0) != 0 || dup2(null, 1) != 1 || dup2(null, 2) != 2)
        _exit(121);
    if (chdir(dir.c_str()) != 0) _exit(122);
    execl(MOLVANEX_BINARY, MOLVANEX_BINARY, static_cast<char*>(nullptr));
    _exit(127);
}

// Runs `run` to its end (or its kill).
void Perform(KilledRun& run) {
    fs::create_directory(run.dir / "backing");
    fs::create_directory(run.dir / "mnt");
    run.medium.emplace(RunFolder::In(run.dir / "backing"));
    if (testing::HasOldProgram(run.kind)) run.medium->AddOldProgram();
    FaultDrive drive(run.medium->path(), run.dir / "mnt");

    struct Shared {
        std::mutex mu;
        pid_t pid = 0;
        std::size_t seen = 0;
        std::optional<DriveOp> killed;
    };
    auto shared = std::make_shared<Shared>();
    const std::optional<std::size_t> kill_call = run.at.call;
    drive.DecideEachCall([shared, kill_call](const DriveOp& call) {
        if (!testing::MadeByTheProgram(call)) return CallVerdict{};
        std::lock_guard lock(shared->mu);
        if (shared->killed || !kill_call || shared->seen++ != *kill_call) return CallVerdict{};
        shared->killed = call;
        ::kill(shared->pid, SIGKILL);
        // The call fails, so it leaves nothing; the program never sees it.
        CallVerdict verdict;
        verdict.err = EIO;
        return verdict;
    });
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) return;
    UniqueFd go_read(go[0]), go_write(go[1]);
    const pid_t pid = Spawn(run.dir / "mnt", Keys(run.kind), go_read.get());
    if (pid <= 0) return;
    {
        std::lock_guard lock(shared->mu);
        shared->pid = pid;
    }
    (void)!write(go_write.get(), "g", 1);
    std::thread timer;
    std::atomic<bool> ended{false};
    if (run.at.after) {
        timer = std::thread([&, after = *run.at.after] {
            const auto until = std::chrono::steady_clock::now() + after;
            while (!ended && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            if (!ended) ::kill(pid, SIGKILL);
        });
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ended = true;
    if (timer.joinable()) timer.join();
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    drive.ClearFaults();
    std::lock_guard lock(shared->mu);
    run.counted = shared->seen;
    run.killed = shared->killed;
    for (const DriveOp& call : drive.Log())
        if (testing::MadeByTheProgram(call) && !kill_call) ++run.counted;
}

// Runs every run side by side and returns when all have ended.
void PerformAll(std::vector<std::unique_ptr<KilledRun>>& runs) {
    std::vector<std::thread> threads;
    for (auto& run : runs) threads.emplace_back([&run] { Perform(*run); });
    for (std::thread& thread : threads) thread.join();
}

std::string Customized(const std::string& image) {
    return WithRates(image, std::string(kHighRate), std::string(kLowRate));
}

TEST(CrashOfTheRealProgram, KilledAtSampledCallsAndInstantsASecondRunFinishes) {
    if (::geteuid() != 0 || !fs::exists("/dev/fuse"))
        GTEST_SKIP() << "needs root and /dev/fuse to mount the fault drive";
    const auto started = std::chrono::steady_clock::now();
    const Kind kinds[] = {Kind::Customize, Kind::Decline, Kind::Overwrite};

    // The fault-free runs: how many calls each kind makes.
    std::vector<std::unique_ptr<KilledRun>> clean;
    for (Kind kind : kinds) clean.push_back(std::make_unique<KilledRun>(kind, KillPoint{}));
    PerformAll(clean);
    std::map<Kind, std::size_t> calls;
    for (const auto& run : clean) {
        ASSERT_EQ(run->status, 0) << Name(run->kind);
        ASSERT_GE(run->counted, 20u) << Name(run->kind);
        calls[run->kind] = run->counted;
    }

    // Kill points: calls spread evenly from the first to the last, and
    // random instants (a fixed seed, so a failure can be run again).
    std::vector<std::unique_ptr<KilledRun>> runs;
    for (Kind kind : kinds) {
        const std::size_t n = calls[kind];
        for (std::size_t i = 0; i < kSampledCalls; ++i) {
            const std::size_t k = i * (n - 1) / (kSampledCalls - 1);
            runs.push_back(std::make_unique<KilledRun>(kind, KillPoint{k, std::nullopt}));
        }
    }
    std::mt19937 random(20240607);
    for (int i = 0; i < kRandomInstants; ++i) {
        const Kind kind = kinds[static_cast<std::size_t>(i) % std::size(kinds)];
        const auto after =
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kRunLengthMs)(random));
        runs.push_back(std::make_unique<KilledRun>(kind, KillPoint{std::nullopt, after}));
    }
    PerformAll(runs);

    // What each kill left, then a second run in each folder.
    std::vector<testing::Outcome> second(runs.size());
    std::vector<std::string> states(runs.size());
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const RunFolder& folder = *runs[i]->medium;
            const bool has_target = fs::exists(folder / kTarget);
            testing::PipedRun piped;
            piped.cwd = folder.path();
            piped.input = (has_target ? "y" : "") + Keys(Kind::Customize);
            // Judged before the second run changes the folder.
            const std::map<std::string, std::string> left = folder.Files();
            std::ostringstream why;
            folder.ExpectTemplateKept();
            if (const auto target = left.find(std::string(kTarget)); target != left.end()) {
                const std::string& bytes = target->second;
                const std::string& image = folder.image();
                const bool known =
                    (runs[i]->kind == Kind::Overwrite && bytes == folder.old_program()) ||
                    bytes == image ||
                    (runs[i]->kind != Kind::Decline && bytes == Customized(image));
                states[i] = bytes == folder.old_program() ? "the old ZIRVO.EXE"
                            : bytes == image              ? "ZIRVO.EXE = the template"
                                                          : "ZIRVO.EXE = customized";
                EXPECT_TRUE(known) << "ZIRVO.EXE holds something else, run " << i;
            } else {
                states[i] = "no ZIRVO.EXE";
            }
            for (const auto& [name, bytes] : left) {
                EXPECT_TRUE(name == testing::kTemplateName || name == kTarget || name == kWorking)
                    << "an unexpected file " << name << ", run " << i;
            }
            if (left.contains(std::string(kWorking))) states[i] += ", ZIRVO.BIN";
            threads.emplace_back(
                [&second, i, piped] { second[i] = testing::RunPiped(MOLVANEX_BINARY, piped); });
        }
        for (std::thread& thread : threads) thread.join();
    }

    std::set<std::string> seen_states;
    std::set<std::string> killed_at;
    int killed = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const KilledRun& run = *runs[i];
        SCOPED_TRACE(std::string(Name(run.kind)) + " run " + std::to_string(i) + ", killed " +
                     (run.killed ? "at " + (std::ostringstream() << *run.killed).str()
                                 : std::string("at an instant")));
        if (run.at.call) {
            ASSERT_TRUE(run.killed) << "the run never reached call " << *run.at.call;
            EXPECT_EQ(run.status, 128 + SIGKILL);
            killed_at.insert(run.killed->op + " " + run.killed->name);
        }
        if (run.status == 128 + SIGKILL) ++killed;
        seen_states.insert(states[i]);
        EXPECT_EQ(second[i].status, 0) << second[i].out << second[i].err;
        run.medium->ExpectFiles({{std::string(kTarget), Customized(run.medium->image())}});
    }
    std::ostringstream summary;
    summary << "[ coverage ] " << runs.size() << " runs killed (" << killed
            << " by SIGKILL, the rest ended first), " << runs.size() + clean.size() << " + "
            << runs.size() << " real runs in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count()
            << " ms; killed before:";
    for (const std::string& call : killed_at) summary << " [" << call << "]";
    summary << "; states left:";
    for (const std::string& state : seen_states) summary << " [" << state << "]";
    std::cout << summary.str() << '\n';
}

}  // namespace
}  // namespace molvanex::e2e
