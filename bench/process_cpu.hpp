// The CPU time a running process has used so far, read from outside it: what
// the benchmarks charge the program for while it waits.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace molvanex::bench {

// User plus system CPU time the process has used so far, from
// /proc/PID/stat, in clock ticks (sysconf(_SC_CLK_TCK) a second). Throws
// std::runtime_error when the process cannot be read.
long CpuTicks(pid_t pid);

// User plus system CPU time the process has used so far, from its CPU-time
// clock (clock_getcpuclockid), to the nanosecond. Throws std::system_error
// when the clock cannot be read (the process is gone).
std::chrono::nanoseconds CpuTime(pid_t pid);

}  // namespace molvanex::bench
