/*
 * Takes an exclusive flock on the folder without waiting; only a Taken result keeps the
 * descriptor, which holds the lock while the object lives.
 */
#include "platform/posix/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/retry.hpp"

namespace molvanex {

FolderLock FolderLock::TryTake(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return FolderLock(UniqueFd(), Outcome::Unavailable);
    if (RetryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0)
        return FolderLock(std::move(fd), Outcome::Taken);
    // EWOULDBLOCK means another descriptor holds the lock; any other failure leaves nothing to
    // hold.
    if (errno == EWOULDBLOCK) return FolderLock(UniqueFd(), Outcome::Busy);
    return FolderLock(UniqueFd(), Outcome::Unavailable);
}

}  // namespace molvanex
