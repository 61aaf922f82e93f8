// The Windows backend's wait, clock and control events, on the real Win32
// calls (under wine in CI). A control event is delivered by calling the
// installed handler from a thread of its own, as Windows does: wine cannot
// raise one with GenerateConsoleCtrlEvent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/windows/ctrl_events.hpp"
#include "platform/windows/wait.hpp"
#include "platform/windows/windows_clock.hpp"

namespace molvanex {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The handler called as Windows calls it: on another thread, `delay` from now.
std::thread RaiseLater(DWORD type, std::chrono::milliseconds delay) {
    return std::thread([type, delay] {
        std::this_thread::sleep_for(delay);
        CtrlEventHandler()(type);
    });
}

class CtrlWaitTest : public ::testing::Test {
protected:
    CtrlEventGuard guard_;
};

TEST_F(CtrlWaitTest, TheWaitEndsAtItsDeadlineAndNotBefore) {
    for (const auto timeout : {0ms, 20ms, 120ms}) {
        const auto start = SteadyClock::now();
        EXPECT_EQ(WaitForInputOrCtrl(nullptr, timeout), Woke::Deadline);
        const auto waited = SteadyClock::now() - start;
        EXPECT_GE(waited, timeout);
        EXPECT_LT(waited, timeout + 1s);
    }
    // A timeout of a fraction of a millisecond is rounded up, not down to a
    // zero wait that would spin.
    const auto start = SteadyClock::now();
    EXPECT_EQ(WaitForInputOrCtrl(nullptr, 300us), Woke::Deadline);
    EXPECT_GE(SteadyClock::now() - start, 300us);
}

TEST_F(CtrlWaitTest, CtrlBreakWakesTheWaitAndCountsAsABreak) {
    EXPECT_EQ(TakeBreakRequests(), 0);
    std::thread raise = RaiseLater(CTRL_BREAK_EVENT, 50ms);
    const auto start = SteadyClock::now();
    EXPECT_EQ(WaitForInputOrCtrl(nullptr, 10s), Woke::Signal);
    EXPECT_LT(SteadyClock::now() - start, 5s);
    raise.join();
    EXPECT_TRUE(AnyCtrlFlagSet());
    EXPECT_EQ(TakeBreakRequests(), 1);
    EXPECT_EQ(TakeBreakRequests(), 0);
    EXPECT_EQ(PendingTermination(), 0);
}

TEST_F(CtrlWaitTest, AnEventBeforeTheWaitEndsItAtOnce) {
    CtrlEventHandler()(CTRL_C_EVENT);
    CtrlEventHandler()(CTRL_BREAK_EVENT);
    EXPECT_EQ(WaitForInputOrCtrl(nullptr, 10s), Woke::Signal);
    EXPECT_EQ(TakeBreakRequests(), 2);
    // The wake was taken with it: the next wait runs to its deadline.
    EXPECT_EQ(WaitForInputOrCtrl(nullptr, 10ms), Woke::Deadline);
}

TEST_F(CtrlWaitTest, ThePauseLastsItsLengthOnTheMonotonicClock) {
    WindowsClock clock;
    const auto start = clock.Now();
    clock.SleepUntil(start + 150ms);
    const auto slept = clock.Now() - start;
    EXPECT_GE(slept, 150ms);
    EXPECT_LT(slept, 2s);
}

TEST_F(CtrlWaitTest, ABreakEndsThePauseWhenTheWakeHookSaysSo) {
    WindowsClock clock;
    int wakes = 0;
    clock.OnWakeDuringSleep([&] {
        ++wakes;
        return TakeBreakRequests() > 0;
    });
    std::thread raise = RaiseLater(CTRL_BREAK_EVENT, 50ms);
    const auto start = clock.Now();
    clock.SleepUntil(start + 10s);
    raise.join();
    EXPECT_LT(clock.Now() - start, 5s);
    EXPECT_GE(wakes, 1);
}

TEST_F(CtrlWaitTest, TheWindowClosingEndsThePauseAndStaysPending) {
    WindowsClock clock;
    // The handler holds a close back until the program's end (the guard's
    // destructor); this guard ends first, so it returns at once.
    std::thread raise;
    {
        CtrlEventGuard inner;
        raise = RaiseLater(CTRL_CLOSE_EVENT, 50ms);
        const auto start = clock.Now();
        clock.SleepUntil(start + 10s);
        EXPECT_LT(clock.Now() - start, 5s);
        EXPECT_EQ(PendingTermination(), static_cast<int>(CTRL_CLOSE_EVENT) + 1);
    }
    raise.join();
    // The program's end is done: a later event returns at once, and a
    // logoff does not replace the first end.
    CtrlEventHandler()(CTRL_LOGOFF_EVENT);
    EXPECT_EQ(PendingTermination(), static_cast<int>(CTRL_CLOSE_EVENT) + 1);
    const auto start = SteadyClock::now();
    clock.SleepUntil(clock.Now() + 10s);  // pending: returns at once
    EXPECT_LT(SteadyClock::now() - start, 1s);
}

}  // namespace
}  // namespace molvanex
