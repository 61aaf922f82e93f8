/*
 * Reads how much CPU a running process has used, from outside it, by two routes. CpuTicks parses
 * the kernel's per-process stat file and sums the user and system tick counts. CpuTime reads the
 * process's CPU-time clock in nanoseconds. Both throw when the process cannot be read.
 */
#include "bench/process_cpu.hpp"

#include <time.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace molvanex::bench {

long CpuTicks(pid_t pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/stat";
    std::ifstream stat(file);
    if (!stat.is_open()) throw std::runtime_error("cannot open " + file);
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The command name (field 2) may hold blanks and parentheses; every
    // field after it follows its last ')'. Field 3 comes first there.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) throw std::runtime_error("no command name in " + file);
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    // Skips fields 3 to 13, so the next two values read are fields 14 and 15, user and system
    // time; a file that ends early leaves the stream failed, and the check below throws.
    for (int number = 3; number < 14 && fields >> field; ++number) {
    }
    long utime = -1;
    long stime = -1;
    if (!(fields >> utime >> stime) || utime < 0 || stime < 0) {
        throw std::runtime_error("no CPU times in " + file);
    }
    return utime + stime;
}

std::chrono::nanoseconds CpuTime(pid_t pid) {
    clockid_t clock{};
    if (const int error = ::clock_getcpuclockid(pid, &clock); error != 0) {
        throw std::system_error(error, std::generic_category(), "clock_getcpuclockid");
    }
    timespec now{};
    if (::clock_gettime(clock, &now) < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "clock_gettime on a process CPU clock");
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace molvanex::bench
