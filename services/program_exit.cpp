#include "services/program_exit.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "services/error_numbers.hpp"

namespace molvanex {

namespace {

// Lets a key that was still bouncing when the break came arrive before the
// prompt discards waiting keys, so it cannot answer the prompt unseen.
constexpr auto kPromptSettle = std::chrono::milliseconds(150);

void WriteUntrappedReport(Console& console, const UntrappedError& error) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", error.step.stage, error.step.index);
    std::string_view message = ErrorMessageText(error.number);
    if (message.empty()) message = "Unprintable error";
    console.LineEnd();
    console.WriteText(message);
    console.WriteText(" in ");
    console.WriteText("line ");
    console.WriteText("0");
    console.WriteText(" of ");
    console.WriteText("module ");
    console.WriteText("MOLVANEX");
    console.WriteText(" at address ");
    console.WriteText(address);
    console.LineEnd();
}

int EndSequence(Console& console, FileServices& files, ErrorTrap& trap, bool key_prompt,
                int exit_status) {
    trap.BeginEnding();
    try {
        files.CloseAll();
    } catch (const TrappedError& error) {
        // The channel is freed all the same; the failure is reported as an
        // error that could not be delivered, and the end goes on.
        const UntrappedError untrapped{error.number(), trap.current_step(), error.call()};
        WriteUntrappedReport(console, untrapped);
        key_prompt = true;
        exit_status = error.number();
    }
    if (key_prompt && console.IsInteractive()) {
        console.LineEnd();
        console.WriteText("Hit any key to return to system");
        std::this_thread::sleep_for(kPromptSettle);
        console.DiscardPendingKeys();
        console.WaitKey();
        console.LineEnd();
    }
    console.HandBack();
    return exit_status;
}

}  // namespace

int FinishProgram(const ProgramEnd& end, Console& console, FileServices& files, ErrorTrap& trap) {
    switch (end.kind) {
        case EndKind::Normal:
            return EndSequence(console, files, trap, false, end.exit_status);
        case EndKind::Break:
            return EndSequence(console, files, trap, true, end.exit_status);
        case EndKind::Signal:
        case EndKind::TerminalLost:
            // Nobody to ask: close what is open and leave at once.
            trap.BeginEnding();
            try {
                files.CloseAll();
            } catch (const TrappedError&) {
            }
            if (end.kind == EndKind::Signal) console.HandBack();
            return end.exit_status;
    }
    return end.exit_status;
}

int FinishUntrapped(const UntrappedError& error, Console& console, FileServices& files,
                    ErrorTrap& trap) {
    trap.BeginEnding();
    WriteUntrappedReport(console, error);
    return EndSequence(console, files, trap, true, error.number);
}

}  // namespace molvanex
