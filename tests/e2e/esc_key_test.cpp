// The Esc key on the real program, typed as a person types it: a lone Esc
// clears the line and the key typed next is that key, however soon it
// follows -- on a terminal of its own, and through tmux and GNU screen at
// their default escape waits, which hand a person's Esc on together with the
// next key typed within them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.hpp"

namespace molvanex::e2e {
namespace {

using namespace std::chrono_literals;

// The program named `name` on the PATH, if there is one.
std::optional<std::filesystem::path> OnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

// At the prompt on `row`: types "9.99", clears it with Esc, and types `rate`
// `gap` later. The row then shows `rate` alone, and nothing beeped (an Esc
// taken with the next key as an Alt chord would beep and leave "9.99.250").
void ClearWithEscAndRetype(TerminalSession& s, int row, std::string_view prompt,
                           std::chrono::milliseconds gap, std::string_view rate) {
    SCOPED_TRACE("Esc, then the next key " + std::to_string(gap.count()) + " ms later");
    s.Send("9.99");
    ASSERT_TRUE(s.WaitForRow(row, Echo(prompt, "9.99"))) << s.ScreenText();
    const int bells = s.BellCount();
    s.Send(kEsc);
    s.Pump(gap);
    s.Send(rate);
    ASSERT_TRUE(s.WaitForRow(row, Echo(prompt, rate), 3s)) << s.ScreenText();
    EXPECT_EQ(s.BellCount(), bells) << "a key was refused";
}

// The two prompts, each cleared with Esc and typed again `gaps` later.
void EnterBothRatesAfterEsc(TerminalSession& s,
                            std::pair<std::chrono::milliseconds, std::chrono::milliseconds> gaps) {
    ASSERT_TRUE(s.WaitForRow(kLowPromptRow, Trimmed(kLowPrompt), kPauseWait)) << s.ScreenText();
    ASSERT_NO_FATAL_FAILURE(
        ClearWithEscAndRetype(s, kLowPromptRow, kLowPrompt, gaps.first, "0.250"));
    s.Send("\r");
    ASSERT_TRUE(s.WaitForRow(kHighPromptRow, Trimmed(kHighPrompt))) << s.ScreenText();
    ASSERT_NO_FATAL_FAILURE(
        ClearWithEscAndRetype(s, kHighPromptRow, kHighPrompt, gaps.second, "0.380"));
}

TEST(EscKey, TheKeyTypedSoonAfterEscIsThatKeyOnTheTerminal) {
    RunFolder folder;
    auto session = Start(folder);
    TerminalSession& s = *session;
    ASSERT_NO_FATAL_FAILURE(EnterBothRatesAfterEsc(s, {50ms, 300ms}));
    s.Send("\r");
    ASSERT_TRUE(s.WaitForText(kReviewQuestion, kPauseWait)) << s.ScreenText();
    EXPECT_EQ(s.Row(9), std::string(kLowReviewLabel) + "0.250");
    EXPECT_EQ(s.Row(11), std::string(kHighReviewLabel) + "0.380");
    s.Send("y");
    ASSERT_TRUE(s.WaitForText(kCustomized, kPauseWait)) << s.ScreenText();
    const auto status = s.WaitExit();
    ASSERT_TRUE(status.has_value()) << s.ScreenText();
    EXPECT_EQ(*status, 0);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
}

// A multiplexer that runs the program in the run folder, with its own
// configuration, and is shut down with everything in it at the end.
struct Multiplexer {
    std::string name;
    std::vector<std::string> args;  // argv[1..] that start it running molvanex
    std::string config;             // its configuration file's text
    std::string shutdown;           // a shell command that ends its server
};

void RunThrough(const Multiplexer& m, const std::filesystem::path& program) {
    RunFolder folder;
    ScratchDir config_dir;
    const std::filesystem::path config = config_dir / "config";
    {
        std::FILE* file = std::fopen(config.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(m.config.c_str(), file);
        std::fclose(file);
    }
    struct Shutdown {
        std::string command;
        ~Shutdown() { (void)std::system((command + " >/dev/null 2>&1").c_str()); }
    } shutdown{m.shutdown};

    testing::SessionOptions options;
    options.program = program;
    options.cwd = folder.path();
    for (const std::string& arg : m.args) {
        options.args.push_back(arg == "CONFIG" ? config.string() : arg);
    }
    // Started afresh, not nested in a multiplexer the tests may run in.
    options.env = {{"TMUX", ""}, {"STY", ""}};
    TerminalSession s(options);
    // tmux waits 500 ms for the rest of an Esc and screen 300 ms: a key typed
    // within that comes joined to the Esc, and one typed later apart from it.
    ASSERT_NO_FATAL_FAILURE(EnterBothRatesAfterEsc(s, {50ms, 300ms}));
    // Past the multiplexer's wait the Esc comes alone, the key apart from it.
    s.Send("\x15");  // Ctrl-U
    ASSERT_TRUE(s.WaitForRow(kHighPromptRow, Trimmed(kHighPrompt))) << s.ScreenText();
    ASSERT_NO_FATAL_FAILURE(ClearWithEscAndRetype(s, kHighPromptRow, kHighPrompt, 600ms, "0.380"));
}

TEST(EscKey, TheKeyTypedSoonAfterEscIsThatKeyThroughTmuxAndScreen) {
    const std::string tag = "molvanex-esc-" + std::to_string(::getpid());
    const Multiplexer multiplexers[] = {
        // Default escape-time (500 ms); no status line, so the pane is the
        // whole 80 x 25 window.
        {"tmux",
         {"-L", tag, "-f", "CONFIG", "new-session", MOLVANEX_BINARY},
         "set -g status off\n",
         "tmux -L " + tag + " kill-server"},
        // Default maptimeout (300 ms); no start-up page to dismiss.
        {"screen",
         {"-S", tag, "-c", "CONFIG", MOLVANEX_BINARY},
         "startup_message off\n",
         "screen -S " + tag + " -X quit"},
    };
    int ran = 0;
    for (const Multiplexer& m : multiplexers) {
        SCOPED_TRACE(m.name);
        const auto program = OnPath(m.name);
        if (!program) continue;
        ++ran;
        RunThrough(m, *program);
    }
    if (ran == 0)
        GTEST_SKIP() << "neither tmux nor screen is installed (scripts/install-deps.sh --tests)";
}

}  // namespace
}  // namespace molvanex::e2e
