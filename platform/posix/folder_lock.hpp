// One run per folder: an advisory lock on the folder itself.
//
// Two runs in one folder would race for the same three names (one copying
// over the other's working copy while it is patched). The lock is flock(2)
// on a descriptor of the folder: it leaves no file behind, and the kernel
// releases it when the process ends, however it ends.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace molvanex {

class FolderLock {
public:
    enum class Outcome {
        Taken,
        // Another process holds the lock: a run is going on in the folder.
        Busy,
        // The folder cannot be opened, or its file system has no locks
        // (ENOLCK, EINVAL): nothing to hold, and nothing keeps a run out.
        Unavailable,
    };

    // Tries, without waiting, to take the lock on `folder`.
    static FolderLock TryTake(const std::string& folder = ".");

    Outcome outcome() const { return outcome_; }

private:
    FolderLock(UniqueFd fd, Outcome outcome) : fd_(std::move(fd)), outcome_(outcome) {}

    UniqueFd fd_;  // holds the lock while it is open
    Outcome outcome_;
};

}  // namespace molvanex
