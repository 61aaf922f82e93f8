/*
 * Turns an optional nanosecond timeout into the milliseconds of WaitForMultipleObjects and waits
 * on the control wake event and, when there is one, the console input handle.
 */
#include "platform/windows/wait.hpp"

#include <algorithm>

#include "platform/windows/ctrl_events.hpp"

namespace molvanex {

Woke WaitForInputOrCtrl(HANDLE input, std::optional<std::chrono::nanoseconds> timeout) {
    DWORD milliseconds = INFINITE;
    if (timeout) {
        // Rounding up keeps the wait from ending early: 1.2 ms waits 2 ms, and a negative timeout
        // becomes 0, a poll.
        const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(*timeout, std::chrono::nanoseconds::zero()));
        // INFINITE is the largest DWORD: anything longer waits just short of it.
        milliseconds = static_cast<DWORD>(
            std::min<long long>(rounded.count(), static_cast<long long>(INFINITE) - 1));
    }
    // The wake event sits at index 0, so when it and the input are both signalled, the control
    // event is reported.
    HANDLE handles[2] = {CtrlWakeEvent(), input};
    const bool with_input = input != nullptr && input != INVALID_HANDLE_VALUE;
    const DWORD count = with_input ? 2 : 1;
    switch (WaitForMultipleObjects(count, handles, FALSE, milliseconds)) {
        case WAIT_OBJECT_0:
            return Woke::Signal;
        case WAIT_OBJECT_0 + 1:
            return Woke::Input;
        case WAIT_TIMEOUT:
            return Woke::Deadline;
        // WAIT_FAILED and any other result end up here.
        default:
            return Woke::Failed;
    }
}

}  // namespace molvanex
