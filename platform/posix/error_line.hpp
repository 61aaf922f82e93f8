// The program's one line on standard error at its end, written so that it
// can never hold the end up.
#pragma once

#include <chrono>
#include <string_view>

namespace molvanex {

// Writes `line` to standard error, giving a destination that does not take
// it (a terminal nobody reads, a full pipe) at most `patience` in all; what
// is not taken by then is dropped. A program asked to end by a signal ends
// even when its terminal has stalled.
void WriteErrorLine(std::string_view line,
                    std::chrono::milliseconds patience = std::chrono::milliseconds(200));

}  // namespace molvanex
