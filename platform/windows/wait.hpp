// The one wait of the program on Windows: for input on the console's input
// handle, a deadline, or a control event (ctrl_events.hpp), whichever comes
// first -- as posix/wait.hpp waits in ppoll. The key waits and the pauses
// both wait here; what each wake means is theirs to decide.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

namespace molvanex {

enum class Woke {
    Input,     // the input handle is signalled: events wait to be read
    Signal,    // a control event arrived (or one that came before the wait)
    Deadline,  // the timeout passed
    Failed,    // the handle cannot be waited on (no use waiting on it again)
};

// Blocks, without spinning, until input on `input` (none when null or
// INVALID_HANDLE_VALUE), the timeout (none when nullopt; a negative one is
// 0; rounded up to whole milliseconds, so the wait never ends early), or a
// control event. A control event that came since the last wait ends this one
// at once.
Woke WaitForInputOrCtrl(HANDLE input, std::optional<std::chrono::nanoseconds> timeout);

}  // namespace molvanex
