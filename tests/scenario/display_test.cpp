// Where the run is shown when the screen and the log part: a terminal that
// shows only what is sent (TERM=dumb) echoes the keys as they are typed, and
// a screen with a transcript kept beside it (standard output redirected
// while a person types at the terminal) logs exactly what a piped run writes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

// A transcript copy kept in memory, as standard output would get it.
class StringSink final : public TranscriptSink {
public:
    void Write(std::string_view bytes) override { text += bytes; }
    std::string text;
};

// Each key shows as it is typed, a Backspace rubs out the character before
// it, and the accepted answer is not written again: the line reads as a
// line-mode terminal would leave it.
TEST(DumbTerminal, EchoesTheKeysAsTheyAreTyped) {
    RunFolder folder;
    ConsoleOptions options;
    options.output = ConsoleOptions::Output::Transcript;
    options.transcript_on_terminal = true;
    RunDriver run(folder.path(), options);
    run.TypeAtAPersonsPace(
        "0.2\x7f"
        "250\r\ry");
    EXPECT_EQ(run.Run(), 0) << run.output();
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
    EXPECT_NE(run.output().find(std::string(kLowPrompt) + "0.2\b \b250\r\n"), std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find(Trimmed(kHighPrompt) + "\r\n"), std::string::npos) << run.output();
    // Echoed, the keys still take their pauses: somebody reads this terminal.
    EXPECT_EQ(run.pauses().size(), 2u);
}

// The same keys with the screen drawn and a log kept beside it, and piped
// with only the transcript: the log holds the piped run's text to the byte,
// and the screen shows the run as ever, with its pauses.
TEST(ScreenWithLog, TheLogIsThePipedRunsTranscript) {
    constexpr std::string_view kKeys = "0.250\r\ry";
    RunFolder piped_folder;
    ConsoleOptions transcript;
    transcript.output = ConsoleOptions::Output::Transcript;
    RunDriver piped(piped_folder.path(), transcript);
    piped.Type(kKeys);
    piped.terminal().EndInput();
    ASSERT_EQ(piped.Run(), 0);

    RunFolder folder;
    StringSink log;
    ConsoleOptions options;
    options.transcript_copy = &log;
    RunDriver run(folder.path(), options);
    run.TypeAtAPersonsPace(kKeys);
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(log.text, piped.output());
    EXPECT_NE(log.text.find(kCustomized), std::string::npos);
    EXPECT_EQ(run.output().find(std::string(kTitle) + "\n"), std::string::npos)
        << "the terminal gets the screen, not the text";
    EXPECT_NE(run.ScreenText().find(kCustomized), std::string::npos) << run.ScreenText();
    EXPECT_EQ(run.pauses().size(), 2u);
    folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.380", "0.250")}});
}

}  // namespace
}  // namespace molvanex::scenario
