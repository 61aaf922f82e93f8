// The one place where a system call that a signal interrupted (EINTR) is
// simply made again, and where "write all of these bytes" is written out.
//
// Waits that must end when a signal comes (the terminal's, the pauses') do
// not go through here: there, EINTR is news, not noise.
#pragma once

#include <cerrno>
#include <string_view>

namespace molvanex {

// Runs `call` again for as long as it fails with EINTR; returns its last
// result, with errno as that call left it.
template <typename Call>
auto RetryOnEintr(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Writes all of `bytes` to `fd`, through short writes and interrupted
// calls. 0, or the errno of the write that failed; a write that takes
// nothing at all is a full medium (ENOSPC).
int WriteAll(int fd, std::string_view bytes);

}  // namespace molvanex
