/*
 * Writes a whole buffer through short and interrupted writes, returning the errno of the first
 * failing write.
 */
#include "platform/retry.hpp"

#include <unistd.h>

namespace molvanex {

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            RetryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0) return errno;
        // A write that takes nothing would loop for ever, so it counts as a full medium.
        if (written == 0) return ENOSPC;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace molvanex
