// The one wait of the program: for input on a descriptor, a deadline, or one
// of the handled signals (signals.hpp), whichever comes first. The key waits
// of the terminal and the pauses of the clock both wait here; what each
// wake means is theirs to decide.
#pragma once

#include <chrono>
#include <optional>

namespace molvanex {

enum class Woke {
    Input,     // `fd` can be read (or has hung up: the read says which)
    Signal,    // a handled signal arrived
    Deadline,  // the timeout passed
    Failed,    // the descriptor cannot be waited on (it is then no use to wait on it again)
};

// Blocks, without spinning, until input on `fd` (none when -1), the timeout
// (none when nullopt; a negative one is 0), or a handled signal. The handled
// signals are let through only for the wait itself, even where the caller
// blocks them (SignalBlock), so a signal that came just before the wait ends
// it at once.
Woke WaitForInputOrSignal(int fd, std::optional<std::chrono::nanoseconds> timeout);

}  // namespace molvanex
