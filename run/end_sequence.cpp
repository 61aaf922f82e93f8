#include "run/end_sequence.hpp"

#include <cstdio>
#include <string>

#include "platform/clock.hpp"
#include "services/console/console.hpp"
#include "services/errors/error_trap.hpp"
#include "services/errors/errors.hpp"
#include "services/errors/program_end.hpp"
#include "services/files/file_services.hpp"

namespace molvanex {

namespace {

// Lets a key that was still bouncing when the break came arrive before the
// prompt discards waiting keys, so it cannot answer the prompt unseen.
constexpr auto kPromptSettle = std::chrono::milliseconds(150);

// "Disk not ready in line 0 of module MOLVANEX at address 0005:0003". The
// run has no line numbers; the address is the failed step's id.
std::string UntrappedReport(const UntrappedError& error) {
    std::string_view message = ErrorMessageText(error.number);
    if (message.empty()) message = "Unprintable error";
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", error.step.stage, error.step.index);
    return std::string(message) + " in line 0 of module MOLVANEX at address " + address;
}

class Ending {
public:
    Ending(Console& console, FileServices& files, ErrorTrap& trap, Clock& clock)
        : console_(console), files_(files), trap_(trap), clock_(clock) {}

    EndReport Finish(const ProgramEnd& end) {
        switch (end.kind) {
            case EndKind::Normal:
                return Sequence(false, {end.exit_status, end.reason});
            case EndKind::Break:
                return Sequence(true, {end.exit_status, end.reason});
            case EndKind::Signal:
            case EndKind::TerminalLost:
                break;
        }
        // Nobody to ask: close what is open and leave at once.
        trap_.BeginEnding();
        try {
            files_.CloseAll();
        } catch (const TrappedError&) {
        }
        if (end.kind == EndKind::Signal) HandBackQuietly();
        return {end.exit_status, end.reason};
    }

    EndReport FinishUntrapped(const UntrappedError& error) {
        trap_.BeginEnding();
        console_.WriteOnNewLine(UntrappedReport(error), true);
        return Sequence(true, {error.number, ErrorReason(error.number, error.context)});
    }

private:
    // The common tail of every end that can still talk to the user.
    EndReport Sequence(bool key_prompt, EndReport report) {
        trap_.BeginEnding();
        try {
            files_.CloseAll();
        } catch (const TrappedError& error) {
            // The channel is freed all the same; the failure is reported as
            // an error that could not be delivered, and the end goes on.
            console_.WriteOnNewLine(UntrappedReport({error.number(), trap_.current_step(),
                                                     error.call(), error.context()}),
                                    true);
            key_prompt = true;
            report = {error.number(), ErrorReason(error.number(), error.context())};
        }
        if (key_prompt && console_.IsInteractive()) {
            console_.WriteOnNewLine("Hit any key to return to system", false);
            clock_.SleepUntil(clock_.Now() + kPromptSettle);
            console_.DiscardPendingKeys();
            console_.WaitKey();
            console_.LineEnd();
        }
        HandBackQuietly();
        return report;
    }

public:
    void HandBackQuietly() {
        try {
            console_.HandBack();
        } catch (const ProgramEnd&) {
            // The terminal is gone; there is nobody left to hand it to.
        }
    }

private:
    Console& console_;
    FileServices& files_;
    ErrorTrap& trap_;
    Clock& clock_;
};

// A success says nothing; any other end says why, if only by its status.
EndReport Reported(EndReport report) {
    if (report.exit_status == kExitUserChoice)
        report.reason.clear();
    else if (report.reason.empty())
        report.reason = "ended with exit status " + std::to_string(report.exit_status);
    return report;
}

EndReport RunAndFinish(const std::function<void()>& run, Ending& ending, ErrorTrap& trap) {
    try {
        try {
            run();
        } catch (const ProgramEnd& end) {
            return ending.Finish(end);
        } catch (const UntrappedError& error) {
            return ending.FinishUntrapped(error);
        } catch (const TrappedError& error) {
            // Raised outside every step: nothing could take it either.
            return ending.FinishUntrapped(
                {error.number(), trap.current_step(), error.call(), error.context()});
        }
        // `run` must leave by an end; returning is a fault of the program.
        return ending.FinishUntrapped({err::kIllegalFunctionCall, trap.current_step(), "run", {}});
    } catch (const ProgramEnd& cut_short) {
        // The end itself was cut short: a signal during its key prompt, or
        // the terminal gone. Leave with what that end says.
        if (cut_short.kind == EndKind::Signal) ending.HandBackQuietly();
        return {cut_short.exit_status, cut_short.reason};
    }
}

}  // namespace

EndReport RunToEnd(const std::function<void()>& run, Console& console, FileServices& files,
                   ErrorTrap& trap, Clock& clock) {
    Ending ending(console, files, trap, clock);
    return Reported(RunAndFinish(run, ending, trap));
}

}  // namespace molvanex
