// molvanex_compare: the figures a user would compare, side by side in one
// run. Run by hand (BENCHMARKS.md says how); not part of the tests.
//
//   molvanex_compare [--runs N] [--program PATH]
//
// Every figure is measured here, on the real program on a pseudo-terminal
// of its own (80 x 25, TERM=xterm-256color), and on the same customization
// done by hand with cp, dd, sync and mv. Each measurement is repeated N times
// (5 unless told) and printed as its median with the smallest and largest
// value. Progress goes to stderr, the report to stdout. Exit status: 0; 1
// when a run did not go as scripted or the two ZIRVO.EXE differ; 2 for a bad
// command line.
#include <sys/resource.h>
#include <sys/utsname.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/hand_patch.hpp"
#include "bench/process_cpu.hpp"
#include "bench/screens_drawn.hpp"
#include "support/delay.hpp"
#include "tests/harness/run_folder.hpp"
#include "tests/harness/scratch.hpp"
#include "tests/harness/terminal_session.hpp"
#include "tools/sample_template.hpp"

namespace molvanex::bench {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::RunFolder;
using testing::TerminalSession;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Upper bound for every wait on the program: a hang guard, not a measurement.
constexpr auto kHangGuard = 20s;
// How long the user is taken to think at the overwrite question.
constexpr auto kPromptWait = 5s;

// The rates typed: different from the shipped ones, so the patch shows.
constexpr std::string_view kLowRate = "2.468";   // 1200/2400 baud, asked first
constexpr std::string_view kHighRate = "0.135";  // 9600 baud

// Texts that mark where the run is, as the screen shows them.
constexpr std::string_view kStartScreenLast =
    "version of ZIRVO may result in permanent damage to your disk!";
constexpr std::string_view kStepOne = "Step One:  Creating unmodified copy of ZIRVO V 2.0";
constexpr std::string_view kRateScreen = "Step Two: Customization of Per Minute Costs";
constexpr std::string_view kChecking = "Checking for valid information, please wait...";
constexpr std::string_view kReviewScreen = "Ready to complete customization!";
constexpr std::string_view kCustomized = "ZIRVO.EXE has been customized properly!";
// Matched as the last text of the overwrite question, so a wait for it ends only once the whole
// question has been drawn.
constexpr std::string_view kOverwriteQuestionEnd = "aborted and the old copy kept intact.";

// Formats printf-style into a std::string in two passes: the first vsnprintf, given no buffer,
// only measures the text, and the second writes it. Each pass needs its own va_list, hence the
// va_copy taken before the first pass consumes the arguments. A negative length from a formatting
// error is clamped to 0, which yields an empty string.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more than the text, for the terminator vsnprintf always writes; the resize below
    // drops it again, so "%d" of 42 gives a buffer of 3 and a string of 2.
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// Converts any span to fractional milliseconds, so 1500000 ns becomes 1.5.
double Ms(std::chrono::nanoseconds span) { return Milliseconds(span).count(); }

// One figure over the runs.
class Series {
public:
    void Add(double value) { values_.push_back(value); }

    // Sorts a copy, so the values keep their order of arrival. With an odd count the middle value
    // is taken, with an even count the mean of the two middle ones: {4, 1, 3, 2} sorts to {1, 2,
    // 3, 4} and gives (2 + 3) / 2 = 2.5. An empty series gives 0.
    double Median() const {
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        if (n == 0) return 0;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    // Both dereference the result of a search over the values, so they are called only on a series
    // with at least one value; Text checks that first.
    double Min() const { return *std::min_element(values_.begin(), values_.end()); }
    double Max() const { return *std::max_element(values_.begin(), values_.end()); }

    // "median unit (min–max)", with `decimals` decimals throughout.
    std::string Text(int decimals, std::string_view unit) const {
        // A figure that was never measured prints as a single dash.
        if (values_.empty()) return "-";
        // The unit goes through "%.*s" with its length because a string_view need not end in a
        // terminator, and the blank before it is left out when the unit is empty: Text(1, "ms") of
        // {12.0, 11.9, 13.04} gives "12.0 ms (11.9–13.0)".
        return Format("%.*f%s%.*s (%.*f–%.*f)", decimals, Median(), unit.empty() ? "" : " ",
                      static_cast<int>(unit.size()), unit.data(), decimals, Min(), decimals, Max());
    }

private:
    std::vector<double> values_;
};

// What went wrong in a scripted run, with the screen as it stood.
[[noreturn]] void RunFailed(std::string_view what, const TerminalSession& session) {
    std::string message(what);
    message += "; the screen showed:\n";
    // All 25 rows of the emulated screen, counted from 1, each indented behind a bar; main catches
    // the exception and prints the whole message.
    for (int row = 1; row <= 25; ++row) message += "  |" + session.Row(row) + "\n";
    throw std::runtime_error(message);
}

// Waits until the process sleeps in the kernel (state S in /proc/PID/stat):
// once a screen has been read, the program may still be finishing the work
// that follows its write; CPU read after this is its waiting cost alone.
void WaitUntilAsleep(pid_t pid) {
    // The stat file is read afresh on each pass, since it gives the process state at the moment of
    // reading.
    const std::string file = "/proc/" + std::to_string(pid) + "/stat";
    const auto deadline = Clock::now() + kHangGuard;
    for (;;) {
        std::ifstream stat(file);
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state follows the command name, which ends at the last ')'.
        const std::size_t name_end = text.rfind(')');
        // For a line such as "1234 (prog) S 1 ...", rfind finds the ')', one blank follows, and
        // the state letter sits two places after it. Searching from the end keeps a ')' inside the
        // command name from misleading the parse. A short or empty read, as when the file cannot
        // be opened, counts as not yet asleep.
        if (name_end != std::string::npos && name_end + 2 < text.size() &&
            text[name_end + 2] == 'S') {
            return;
        }
        // Past the hang guard the whole stat line goes into the error; until then the file is
        // polled again every 200 microseconds.
        if (Clock::now() >= deadline) throw std::runtime_error("the program never slept: " + text);
        std::this_thread::sleep_for(200us);
    }
}

// The program on a pseudo-terminal of its own (80 x 25, TERM=xterm-256color),
// its screens read back as they come.
class ScriptedRun {
public:
    // The program starts when the object is built, and the session lives as long as the object.
    ScriptedRun(const std::filesystem::path& program, const std::filesystem::path& folder)
        : session_(Options(program, folder)) {}

    // Waits until the screen shows `text`; returns when that read came in.
    Clock::time_point WaitFor(std::string_view text) {
        // The time is taken right after the read that showed the text and before the failure
        // check, so it marks when this command saw the screen change.
        const bool shown = session_.WaitForText(text, kHangGuard);
        const auto now = Clock::now();
        if (!shown) RunFailed("\"" + std::string(text) + "\" did not appear", session_);
        return now;
    }

    void Send(std::string_view keys) { session_.Send(keys); }

    // Waits for the end and reads the rest of the output; the exit status
    // must be 0.
    void WaitExit() {
        // An empty status means the program was still running when the hang guard ran out;
        // comparing the optional with 0 catches both that case and a nonzero exit.
        const auto status = session_.WaitExit(kHangGuard);
        if (status != 0) {
            RunFailed(status ? "the program ended with status " + std::to_string(*status)
                             : std::string("the program did not end"),
                      session_);
        }
    }

    TerminalSession& session() { return session_; }

private:
    // Only the program and the working folder are set; every other setting keeps the session's
    // default.
    static testing::SessionOptions Options(const std::filesystem::path& program,
                                           const std::filesystem::path& folder) {
        testing::SessionOptions options;
        options.program = program;
        options.cwd = folder;
        return options;
    }

    TerminalSession session_;
};

// Everything one whole customization yields; MeasureWholeRun fills it and Main folds it into
// series and ranges.
struct WholeRunFigures {
    double cpu_ms = 0;
    double max_rss_mib = 0;
    double first_screen_ms = 0;
    double copy_pause_ms = 0;
    double check_pause_ms = 0;
    double check_pause_cpu_ms = 0;
    std::size_t bytes = 0;
    std::size_t blanks = 0;  // of those bytes, spaces: no escape sequence holds one
    std::size_t characters = 0;
    int screens = 0;
    // Whether OPOST was set on the pty's slave side at the Step One line; when set, some of the
    // counted bytes may be the terminal's.
    bool output_processing = true;
    std::string result;  // the ZIRVO.EXE it made
};

// A whole customization: the rates typed ahead as soon as the copy starts
// (the program reads them after its pause), Y once the review is drawn.
WholeRunFigures MeasureWholeRun(const std::filesystem::path& program) {
    const RunFolder folder;
    ScriptedRun run(program, folder.path());
    WholeRunFigures figures;

    // The first screen counts as drawn once its last warning line shows, timed from the session's
    // own start mark.
    const auto first_screen = run.WaitFor(kStartScreenLast);
    figures.first_screen_ms = Ms(first_screen - run.session().StartedAt());

    const auto step_one = run.WaitFor(kStepOne);
    figures.output_processing = (run.session().SlaveTermios().c_oflag & OPOST) != 0;
    // The low rate is sent first because the program asks for it first; both wait in the input
    // until the rate screen reads them.
    run.Send(std::string(kLowRate) + "\r" + std::string(kHighRate) + "\r");
    const auto rate_screen = run.WaitFor(kRateScreen);
    // From the Step One line to the rate screen: the template copy plus the first pause.
    figures.copy_pause_ms = Ms(rate_screen - step_one);

    const auto checking = run.WaitFor(kChecking);
    // Each CPU reading waits until the program sleeps, so the work following a screen write has
    // finished. The difference between the two readings is then the end of the pause, the drawing
    // of the review and the start of the wait for a key.
    WaitUntilAsleep(run.session().pid());
    const auto cpu_at_checking = CpuTime(run.session().pid());
    const auto review = run.WaitFor(kReviewScreen);
    WaitUntilAsleep(run.session().pid());
    const auto cpu_at_review = CpuTime(run.session().pid());
    figures.check_pause_ms = Ms(review - checking);
    figures.check_pause_cpu_ms = Ms(cpu_at_review - cpu_at_checking);

    run.Send("y");
    run.WaitFor(kCustomized);
    run.WaitExit();

    // Usage is read only after WaitExit has returned with status 0, once the process has ended.
    const struct rusage& usage = *run.session().Usage();
    const auto seconds = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    // ru_utime and ru_stime each come as seconds plus microseconds; the lambda joins each into one
    // duration before the sum is turned into milliseconds.
    figures.cpu_ms = Ms(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    // ru_maxrss is counted in kilobytes on Linux, so dividing by 1024 gives MiB: 4096 becomes
    // 4.00.
    figures.max_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const std::string& output = run.session().RawOutput();
    figures.bytes = output.size();
    figures.blanks = static_cast<std::size_t>(std::count(output.begin(), output.end(), ' '));
    // The screens and their characters come from replaying the same raw output; Main divides the
    // bytes by these characters.
    const ScreensDrawn drawn = CountScreensDrawn(output);
    figures.characters = drawn.characters;
    figures.screens = drawn.screens;
    // Kept whole so Main can compare it byte for byte with the hand patch's file.
    figures.result = ReadFile(folder.path() / "ZIRVO.EXE");
    return figures;
}

struct HandFigures {
    double cpu_ms = 0;
    double largest_max_rss_mib = 0;
    int processes = 0;
    std::string result;
};

// Each hand patch runs in a fresh folder of its own. It returns the summed CPU, the largest peak
// memory in MiB (kilobytes divided by 1024), the process count and the ZIRVO.EXE it left.
HandFigures MeasureHandPatch(const std::vector<Command>& commands) {
    const RunFolder folder;
    const HandPatchUsage usage = RunHandPatch(commands, folder.path());
    return HandFigures{Ms(usage.cpu), static_cast<double>(usage.largest_max_rss_kib) / 1024.0,
                       usage.processes, ReadFile(folder.path() / "ZIRVO.EXE")};
}

struct PromptFigures {
    double cpu_ms = 0;
    double wall_ms = 0;
};

// The overwrite question, left unanswered for kPromptWait, then N.
PromptFigures MeasurePromptWait(const std::filesystem::path& program) {
    RunFolder folder;
    // An old ZIRVO.EXE in the folder is what makes the program ask the overwrite question.
    folder.AddOldProgram();
    ScriptedRun run(program, folder.path());
    run.WaitFor(kOverwriteQuestionEnd);
    WaitUntilAsleep(run.session().pid());
    // The CPU clock is read once the program sleeps at the question, and again after kPromptWait
    // of this command's own sleep. The wall span between the two readings is returned too, so the
    // report shows what span the CPU figure covers.
    const auto cpu_before = CpuTime(run.session().pid());
    const auto before = Clock::now();
    std::this_thread::sleep_for(kPromptWait);
    const auto cpu_after = CpuTime(run.session().pid());
    const auto after = Clock::now();
    // N answers the question; the run must still end with status 0, or RunFailed throws.
    run.Send("n");
    run.WaitExit();
    return PromptFigures{Ms(cpu_after - cpu_before), Ms(after - before)};
}

// Returns the value of the first line beginning with `key`: the text after its first colon, with
// leading blanks and tabs cut. A matching line without a colon is passed over. No match, or
// nothing after the colon, gives "".
std::string FirstLineWith(const std::filesystem::path& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 can only match at the start, so this is a prefix test.
        if (line.rfind(key, 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                const auto start = line.find_first_not_of(" \t", colon + 1);
                return start == std::string::npos ? "" : line.substr(start);
            }
        }
    }
    return "";
}

// Reads only the first field of /proc/loadavg, the one-minute average, and gives "?" when nothing
// could be read.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

std::string MachineLine() {
    // hardware_concurrency may report 0 when the count is unknown. The model name, and the kernel
    // name and release, are appended only when they can be read.
    std::string line = Format("%u CPUs", std::thread::hardware_concurrency());
    const std::string model = FirstLineWith("/proc/cpuinfo", "model name");
    if (!model.empty()) line += ", " + model;
    struct utsname names {};
    if (::uname(&names) == 0) line += Format(", %s %s", names.sysname, names.release);
    return line;
}

// `text` padded with blanks to `width` characters (UTF-8 counted as
// characters, not bytes, so that "–" takes one column).
std::string Padded(std::string text, std::size_t width) {
    // Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "–" is
    // one lead byte and two continuation bytes, so it counts once. Text already at or past `width`
    // is left as it is, never cut.
    const auto characters =
        static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }));
    if (characters < width) text.append(width - characters, ' ');
    return text;
}

void PrintLine(std::string line) {
    // Cuts the trailing blanks left by padding. On an all-blank line find_last_not_of returns
    // npos, and npos + 1 wraps to 0, so the line prints empty.
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
}

// A row of the table: a label and one or two columns.
void PrintRow(std::string_view label, const std::string& left, const std::string& right = "") {
    // After a two-blank indent, the label fills 40 columns and the left value 30; the right column
    // is not padded, since PrintLine trims the end anyway.
    PrintLine("  " + Padded(std::string(label), 40) + " " + Padded(left, 30) + " " + right);
}

struct Options {
    int runs = 5;
    // MOLVANEX_BINARY is a macro supplied by the build, naming this build's own program.
    std::filesystem::path program = MOLVANEX_BINARY;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A flag whose value is missing falls through to the else branch and counts as a bad
        // command line.
        if (arg == "--runs" && i + 1 < argc) {
            char* end = nullptr;
            const long runs = std::strtol(argv[++i], &end, 10);
            // The count must be the whole argument in base 10 and lie from 1 to 100. "7x" leaves
            // end on 'x', and "0" is under the range, so both are refused; an empty value reads as
            // 0 and is refused too.
            if (*end != '\0' || runs < 1 || runs > 100) return std::nullopt;
            options.runs = static_cast<int>(runs);
        } else if (arg == "--program" && i + 1 < argc) {
            // Made absolute against this command's working directory at parse time, since each run
            // starts the program in a fresh folder.
            options.program = std::filesystem::absolute(argv[++i]);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

int Main(int argc, char** argv) {
    const auto parsed = ParseOptions(argc, argv);
    if (!parsed) {
        std::fprintf(stderr,
                     "usage: %s [--runs N] [--program PATH]\n"
                     "  N: 1 to 100 runs of each measurement (5 unless told)\n"
                     "  PATH: the molvanex to measure (this build's unless told)\n",
                     argv[0]);
        // Status 2 marks a bad command line, apart from the 1 of a failed or differing run.
        return 2;
    }
    const Options& options = *parsed;
    // Built only so the header can report the template's size.
    const std::string image = sample::MakeSampleTemplate();
    // Built once and reused by every run, high rate first, in the order HandPatchCommands takes
    // its arguments.
    const std::vector<Command> hand_commands = HandPatchCommands(kHighRate, kLowRate);
    const std::string load_at_start = LoadAverage();

    Series whole_cpu, whole_rss, first_screen, copy_pause, check_pause, check_pause_cpu;
    Series bytes_per_character, hand_cpu, hand_rss, prompt_cpu, prompt_wall;
    std::size_t bytes_low = 0, bytes_high = 0, characters_low = 0, characters_high = 0;
    std::size_t blanks_low = 0, blanks_high = 0;
    // identical counts the runs whose two ZIRVO.EXE files matched, and it decides the exit status.
    int screens_low = 0, screens_high = 0, hand_processes = 0, identical = 0;
    bool output_processing_seen = false;
    std::size_t result_size = 0;

    // Each pass runs the three measurements in turn, so molvanex and hand figures are interleaved
    // over the same stretch of machine load. A failed run throws out of the loop and ends the
    // command before any report is printed.
    for (int run = 1; run <= options.runs; ++run) {
        std::fprintf(stderr, "run %d of %d: whole customization (about 8 s)...\n", run,
                     options.runs);
        const WholeRunFigures whole = MeasureWholeRun(options.program);
        whole_cpu.Add(whole.cpu_ms);
        whole_rss.Add(whole.max_rss_mib);
        first_screen.Add(whole.first_screen_ms);
        copy_pause.Add(whole.copy_pause_ms);
        check_pause.Add(whole.check_pause_ms);
        check_pause_cpu.Add(whole.check_pause_cpu_ms);
        // characters is floored at 1, so a run with nothing drawn gives its byte count as the
        // ratio instead of dividing by zero.
        bytes_per_character.Add(static_cast<double>(whole.bytes) /
                                static_cast<double>(std::max<std::size_t>(whole.characters, 1)));
        // The first run seeds each low and high; later runs can only widen them.
        if (run == 1 || whole.bytes < bytes_low) bytes_low = whole.bytes;
        if (run == 1 || whole.bytes > bytes_high) bytes_high = whole.bytes;
        if (run == 1 || whole.blanks < blanks_low) blanks_low = whole.blanks;
        if (run == 1 || whole.blanks > blanks_high) blanks_high = whole.blanks;
        if (run == 1 || whole.characters < characters_low) characters_low = whole.characters;
        if (run == 1 || whole.characters > characters_high) characters_high = whole.characters;
        if (run == 1 || whole.screens < screens_low) screens_low = whole.screens;
        if (run == 1 || whole.screens > screens_high) screens_high = whole.screens;
        // Once any run had output processing on, this stays true, and the explanation below
        // changes with it.
        output_processing_seen = output_processing_seen || whole.output_processing;

        std::fprintf(stderr, "run %d of %d: hand patch...\n", run, options.runs);
        const HandFigures hand = MeasureHandPatch(hand_commands);
        hand_cpu.Add(hand.cpu_ms);
        hand_rss.Add(hand.largest_max_rss_mib);
        // The process count and the result size are taken from the last run.
        hand_processes = hand.processes;
        if (hand.result == whole.result) ++identical;
        result_size = whole.result.size();

        std::fprintf(stderr, "run %d of %d: unanswered key prompt (5 s)...\n", run, options.runs);
        const PromptFigures prompt = MeasurePromptWait(options.program);
        // Milliseconds times 1000 gives microseconds, the unit that row prints.
        prompt_cpu.Add(prompt.cpu_ms * 1000.0);
        prompt_wall.Add(prompt.wall_ms);
    }
    const std::string load_at_end = LoadAverage();

    // Prints one value when both ends agree and "low–high" otherwise: 3012 and 3012 give "3012",
    // 3012 and 3040 give "3012–3040". The lambda is generic, so it takes size_t and int alike,
    // with the matching format.
    const auto range = [](auto low, auto high, const char* format) {
        return low == high ? Format(format, low) : Format(format, low) + "–" + Format(format, high);
    };

    std::printf("molvanex compare: %d run%s of each measurement; median (min–max)\n", options.runs,
                options.runs == 1 ? "" : "s");
    std::printf("  program   %s (%s build)\n", options.program.c_str(), MOLVANEX_BUILD_TYPE);
    std::printf("  machine   %s; load average %s at the start, %s at the end\n",
                MachineLine().c_str(), load_at_start.c_str(), load_at_end.c_str());
    std::printf(
        "  template  synthetic, %zu bytes; rates typed: %.*s (1200/2400 baud), %.*s "
        "(9600 baud)\n",
        image.size(), static_cast<int>(kLowRate.size()), kLowRate.data(),
        static_cast<int>(kHighRate.size()), kHighRate.data());
    std::printf("  folders   fresh ones under %s\n",
                std::filesystem::temp_directory_path().c_str());
    std::printf("\n");

    PrintRow("Whole customization", "molvanex", "hand patch (cp, dd, dd, sync, mv)");
    PrintRow("CPU, user+sys", whole_cpu.Text(3, "ms"),
             hand_cpu.Text(3, "ms") + Format(", %d processes", hand_processes));
    PrintRow("peak memory (max RSS)", whole_rss.Text(2, "MiB"),
             hand_rss.Text(2, "MiB") + ", the largest process");
    PrintRow("ZIRVO.EXE", Format("byte-identical in %d of %d runs (%zu bytes)", identical,
                                 options.runs, result_size));
    std::printf("\n");
    PrintRow("molvanex alone", "");
    PrintRow("CPU while it waits 5 s at a key prompt",
             prompt_cpu.Text(1, "µs") + Format(" over %.0f ms", prompt_wall.Median()));
    PrintRow("CPU across the rate-check pause", check_pause_cpu.Text(3, "ms"));
    PrintRow("time to the first screen", first_screen.Text(1, "ms"));
    PrintRow("bytes sent per character shown", bytes_per_character.Text(2, ""),
             range(bytes_low, bytes_high, "%zu") + " bytes (" +
                 range(blanks_low, blanks_high, "%zu") + " blanks) / " +
                 range(characters_low, characters_high, "%zu") + " characters on " +
                 range(screens_low, screens_high, "%d") + " screens");
    // Shows the design length of a pause of `seconds` from DelayLength and its tick count, then
    // the measured median minus that length with an explicit sign, so a figure longer than
    // designed shows a plus.
    const auto design = [](std::uint16_t seconds, const Series& measured) {
        const double length = Ms(DelayLength(seconds));
        return Format("design %.3f ms (%u ticks of %.3f ms): %+.1f ms", length,
                      static_cast<unsigned>(seconds * kTicksPerSecond), Ms(kTickLength),
                      measured.Median() - length);
    };
    PrintRow("pause after the copy", copy_pause.Text(1, "ms"), design(3, copy_pause));
    PrintRow("pause after the rate check", check_pause.Text(1, "ms"), design(5, check_pause));

    std::printf("\nWhat the figures are\n");
    const auto say = [](std::string_view text) { PrintLine("  " + std::string(text)); };
    say("Every molvanex run is the real program on a pseudo-terminal of its own, 80 x 25,");
    say("TERM=xterm-256color, in a fresh folder holding only the template.");
    say("");
    say("CPU, user+sys -- molvanex: what the kernel accounted to the program from exec to");
    say("  exit (wait4), over a whole customization: the two rates are typed ahead as soon as");
    say("  the Step One line shows, while the copy and its pause run, and Y is sent when the");
    say("  review shows, so no person is waited for. The two pauses sleep in the kernel and");
    say("  cost no CPU (the rate-check row below measures one), so the figure is the work");
    say("  alone: checks, copy, screens, patch, syncfs and rename.");
    say("CPU, user+sys -- hand patch: the same, summed over the processes of");
    // The command lines come from the same list that was run.
    for (const Command& command : hand_commands) say("    " + ShellLine(command));
    say("  run in that order in a fresh folder, each started without a shell and reaped");
    say("  with wait4. This program writes the rates into dd's pipe, as a shell's built-in");
    say("  printf would. sync flushes every file system of the machine, not only the folder's.");
    say("peak memory: ru_maxrss of molvanex over its whole run; for the hand patch, the");
    say("  largest ru_maxrss of its processes.");
    say("ZIRVO.EXE: the file molvanex made and the file the hand patch made, compared byte for");
    say("  byte in every run.");
    say("CPU while it waits 5 s at a key prompt: an old ZIRVO.EXE is in the folder; the");
    say("  program's CPU clock (clock_getcpuclockid) is read once its overwrite question is");
    say("  drawn and the program sleeps (state S in /proc), and again 5 s later; then N is");
    say("  sent and it ends.");
    say("CPU across the rate-check pause: the CPU clock read once \"Checking for valid");
    say("  information\" shows and the program sleeps in its pause, and again once the review");
    say("  shows and it sleeps waiting for the key: the end of the 5 s pause, the drawing of");
    say("  the review and the start of the wait.");
    say("time to the first screen: from just before the fork that starts the program (the");
    say("  child execs it at once) to the read after which the start screen's last warning");
    say("  line shows.");
    say("bytes sent per character shown: every byte read from the pty over the whole run,");
    say("  divided by the printable non-blank characters on the screens the program drew.");
    // The note's wording depends on whether OPOST was on in any run.
    if (output_processing_seen) {
        say("  The pty's output processing (OPOST) was on in at least one run: some of those");
        say("  bytes may be the terminal's, not the program's. The characters are read back");
    } else {
        say("  The bytes are those the program wrote: the pty's output processing (OPOST) was");
        say("  off, checked at the Step One line of every run. The characters are read back");
    }
    say("  through libvterm: every cell holding a character other than a space or a no-break");
    say("  space, on each screen as it stood just before the next full erase (ESC [2J), on");
    say("  the last as it stood at exit, and on any line scrolled off the top. The blanks are");
    say("  the space bytes among all those sent.");
    say("pauses: wall time from the read that shows the Step One line to the one that shows");
    say("  the rate screen (the copy of the template runs first, then the pause), and from the");
    say("  one that shows \"Checking for valid information\" to the one that shows the review.");
    say("  Both ends are the moments this command read the text: a late read at the start");
    say("  shortens a figure, one at the end lengthens it. The design lengths are");
    say(Format("  %u ticks of the PC clock (%.3f ms) per second of pause.", kTicksPerSecond,
               Ms(kTickLength)));
    say("Medians are of runs interleaved on one machine; a shared machine's other work");
    say("  shows in the spread.");
    std::fflush(stdout);
    // Exits 0 only when every run's two files matched byte for byte; a run that broke its script
    // has already thrown.
    return identical == options.runs ? 0 : 1;
}

}  // namespace
}  // namespace molvanex::bench

int main(int argc, char** argv) {
    try {
        return molvanex::bench::Main(argc, argv);
    } catch (const std::exception& error) {
        // Flushed first, so report lines already printed come out before the error on stderr; any
        // exception, including a failed script with its screen, ends with status 1.
        std::fflush(stdout);
        std::fprintf(stderr, "molvanex_compare: %s\n", error.what());
        return 1;
    }
}
