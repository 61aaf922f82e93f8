// Delivery of raised errors, the retry of exactly the failed step, and the
// errors that no handler can take.
#include "services/errors/error_trap.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "services/errors/errors.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex {
namespace {

// RaiseError never returns; the thrown TrappedError carries the number as delivered. Zero and
// anything above 255 become 5, while 1 through 255 pass unchanged: 256 and 65535 give 5, 255 stays
// 255.
TEST(RaiseError, OutOfRangeNumbersBecomeIllegalFunctionCall) {
    struct Case {
        unsigned raised;
        ErrorNumber delivered;
    };
    for (const Case& c : {Case{0, 5}, Case{1, 1}, Case{71, 71}, Case{250, 250}, Case{255, 255},
                          Case{256, 5}, Case{65535, 5}}) {
        try {
            RaiseError(c.raised);
            // Reached only if RaiseError came back normally, which it must not.
            FAIL() << "RaiseError returned";
        } catch (const TrappedError& error) {
            EXPECT_EQ(error.number(), c.delivered) << "raised " << c.raised;
        }
    }
}

// A run of three steps where the middle one fails a given number of times.
struct Script {
    ErrorTrap trap;
    std::vector<std::string> events;
    int failures_left = 0;
    // The default number is what the handler reads back as 71 in the retry test below.
    ErrorNumber number = err::kDiskNotReady;
    // What the middle step's error is about.
    ErrorContext context{"ZIRVO.BIN", "cannot read", EIO};

    // Steps are numbered stage 1, index 1 to 3. Only the middle one can fail, and it fails once
    // for each remaining failures_left. A retry therefore reruns "second" alone and never "first".
    void Run() {
        trap.Step({1, 1}, [&] { events.push_back("first"); });
        trap.Step({1, 2}, [&] {
            events.push_back("second");
            if (failures_left > 0) {
                --failures_left;
                // The throw leaves the lambda at once, so the push below it never runs on a
                // failing attempt.
                RaiseError(number, "ReadField", context);
                events.push_back("after the raise");  // never reached
            }
        });
        trap.Step({1, 3}, [&] { events.push_back("third"); });
    }
};

// Three failures give four "second" events: three failed attempts and the fourth, which succeeds.
// The handler runs once per failure and sees 71 with the same context each time. After the
// successful retry the number is back to 0 and the context is empty.
TEST(ErrorTrap, RetryRunsOnlyTheFailedStepAgainAndClearsTheError) {
    Script script;
    script.failures_left = 3;
    std::vector<ErrorNumber> seen_in_handler;
    std::vector<ErrorContext> context_in_handler;
    script.trap.SetErrorTrap([&] {
        seen_in_handler.push_back(script.trap.CurrentErrorNumber());
        context_in_handler.push_back(script.trap.CurrentErrorContext());
        script.trap.RetryFailedStep();
    });
    script.Run();
    EXPECT_EQ(script.events,
              (std::vector<std::string>{"first", "second", "second", "second", "second", "third"}));
    EXPECT_EQ(seen_in_handler, (std::vector<ErrorNumber>{71, 71, 71}));
    EXPECT_EQ(context_in_handler, std::vector<ErrorContext>(3, script.context));
    EXPECT_EQ(script.trap.CurrentErrorNumber(), 0);
    EXPECT_TRUE(script.trap.CurrentErrorContext().empty()) << "a retried error is gone";
}

// EndProgram throws ProgramEnd of kind Normal carrying 250 as the exit status. The throw leaves
// Run before "third", and current_step still names stage 1, index 2.
TEST(ErrorTrap, HandlerThatEndsTheProgramStopsTheRunAtTheFailedStep) {
    Script script;
    script.failures_left = 1;
    script.number = 250;
    StepId failed{};
    script.trap.SetErrorTrap([&] {
        failed = script.trap.current_step();
        EndProgram(script.trap.CurrentErrorNumber());
    });
    try {
        script.Run();
        FAIL() << "the run went on";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.kind, EndKind::Normal);
        EXPECT_EQ(end.exit_status, 250);
    }
    EXPECT_EQ(script.events, (std::vector<std::string>{"first", "second"}));
    // At the end of the run, the fatal error's context is still there.
    EXPECT_EQ(script.trap.CurrentErrorContext(), script.context);
    EXPECT_EQ(failed.stage, 1);
    EXPECT_EQ(failed.index, 2);
}

// Three separate runs, each ending in UntrappedError instead of reaching a handler: no trap set,
// an error raised inside the handler, and a run after BeginEnding.
TEST(ErrorTrap, ErrorsThatCannotBeDeliveredBecomeUntrapped) {
    // No trap set yet.
    {
        Script script;
        script.failures_left = 1;
        try {
            script.Run();
            FAIL() << "the run went on";
        } catch (const UntrappedError& error) {
            EXPECT_EQ(error.number, 71);
            EXPECT_EQ(error.step.index, 2);
            EXPECT_EQ(error.call, "ReadField");
        }
    }
    // Raised while the handler runs: it does not come back to the handler.
    {
        Script script;
        script.failures_left = 1;
        int handler_runs = 0;
        script.trap.SetErrorTrap([&] {
            ++handler_runs;
            // This second error carries number 5 and the call "PrintLine" rather than the first
            // error's details, and the handler is not entered again.
            RaiseError(err::kIllegalFunctionCall, "PrintLine");
        });
        try {
            script.Run();
            FAIL() << "the run went on";
        } catch (const UntrappedError& error) {
            EXPECT_EQ(error.number, 5);
            EXPECT_EQ(error.call, "PrintLine");
        }
        EXPECT_EQ(handler_runs, 1);
    }
    // While the program is ending.
    {
        Script script;
        script.failures_left = 1;
        script.trap.SetErrorTrap([&] { script.trap.RetryFailedStep(); });
        // After BeginEnding even a trap that would retry does not take the error.
        script.trap.BeginEnding();
        EXPECT_THROW(script.Run(), UntrappedError);
    }
}

// The first attempt raises 57 and the handler retries, so the second attempt's 42 is what Step
// returns.
TEST(ErrorTrap, StepReturnsTheValueOfItsSuccessfulAttempt) {
    ErrorTrap trap;
    int attempts = 0;
    trap.SetErrorTrap([&] { trap.RetryFailedStep(); });
    const int value = trap.Step({2, 1}, [&] {
        if (++attempts < 2) RaiseError(57);
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace molvanex
