/*
 * Provides file-system fixtures for tests: a scratch folder under /tmp that deletes its own tree,
 * a size-capped tmpfs and a read-only bind mount that undo themselves in their destructors, and
 * whole-file read, write and time-stamp helpers. Setup failures throw, while teardown ignores
 * every error so destructors never throw. Tree removal checks each subfolder for a mount root
 * before descending, so a mount made inside a ScratchDir is skipped rather than emptied.
 */
#include "tests/harness/scratch.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

#ifndef STATX_ATTR_MOUNT_ROOT
// Supplies the statx attribute bit when the system headers lack it, so the mount-root test still
// builds.
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace molvanex::testing {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// True when `p` is the root of a mount (other than the scratch folder's
// own). AT_STATX_DONT_SYNC keeps a network or FUSE mount from being asked.
bool IsMountRoot(const fs::path& p) {
    struct statx stx {};
    if (statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0, &stx) != 0) {
        return false;
    }
    // The mask says whether the file system reports this attribute at all; one that does not, or a
    // failed statx, counts as no mount root.
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Removes `p` and everything below it, best effort. Folders are made
// writable and searchable first so that a test which locked one down does
// not leave it behind; mounts found inside are left alone, so removal never
// deletes what another file system holds.
void RemoveTree(const fs::path& p, bool is_top) {
    // lstat rather than stat, so a symbolic link is unlinked itself and its target, even a folder
    // elsewhere, is never entered.
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return;
    // Only children are tested, so the folder whose removal was asked for is emptied even when it
    // is a mount root itself.
    if (!is_top && S_ISDIR(st.st_mode) && IsMountRoot(p)) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(p.c_str());
        return;
    }
    // Adds owner read, write and search to the bits the folder had, e.g. 0500 becomes 0700, so its
    // entries can be listed and unlinked.
    chmod(p.c_str(), (st.st_mode & 07777) | S_IRWXU);
    // Names are gathered before any is removed, so nothing is deleted under a live iterator; a
    // listing error just ends the list early.
    std::vector<fs::path> children;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        children.push_back(it->path());
    }
    for (const fs::path& child : children) RemoveTree(child, false);
    rmdir(p.c_str());
}

unsigned long LockedFlags(const fs::path& where) {
    // A read-only remount must repeat the flags a user namespace may have
    // locked on the mount, or the kernel refuses it with EPERM.
    struct statvfs sv {};
    // When statvfs fails no flags are added and the remount is tried with read-only alone.
    if (statvfs(where.c_str(), &sv) != 0) return 0;
    unsigned long flags = 0;
    if (sv.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (sv.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (sv.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (sv.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (sv.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (sv.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    return flags;
}

void Unmount(const fs::path& where) {
    // A busy mount cannot be unmounted outright, so it is detached lazily and goes once its last
    // user lets go.
    if (umount2(where.c_str(), 0) != 0) umount2(where.c_str(), MNT_DETACH);
}

}  // namespace

// -------------------------------------------------------------- ScratchDir

ScratchDir::ScratchDir() {
    std::string pattern = "/tmp/molvanex-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in the writable buffer, which is then read back as the path.
    if (mkdtemp(pattern.data()) == nullptr) ThrowErrno(errno, "mkdtemp " + pattern);
    path_ = pattern;
}

ScratchDir::~ScratchDir() { RemoveTree(path_, true); }

const fs::path& ScratchDir::path() const { return path_; }

fs::path ScratchDir::operator/(std::string_view name) const { return path_ / name; }

// -------------------------------------------------------------- TmpfsMount

TmpfsMount::TmpfsMount(fs::path where, std::uint64_t size_bytes) : where_(std::move(where)) {
    std::error_code ec;
    fs::create_directories(where_, ec);
    if (ec)
        throw std::runtime_error("TmpfsMount: cannot create " + where_.string() + ": " +
                                 ec.message());
    // E.g. 65536 gives "size=65536,mode=0755": the tmpfs root gets those permissions and writes
    // beyond that size fail.
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
    if (mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        throw std::runtime_error("TmpfsMount: mount at " + where_.string() + ": " +
                                 std::strerror(errno));
    }
}

TmpfsMount::~TmpfsMount() { Unmount(where_); }

// ------------------------------------------------------- ReadOnlyBindMount

ReadOnlyBindMount::ReadOnlyBindMount(const fs::path& source, fs::path target)
    : target_(std::move(target)) {
    std::error_code ec;
    // The kernel binds only onto an existing target, and a file only onto a file, so a missing
    // target is made to match the source.
    if (!fs::exists(target_, ec)) {
        if (fs::is_directory(source, ec)) {
            fs::create_directories(target_, ec);
        } else {
            UniqueFd made(open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            if (!made) ec.assign(errno, std::generic_category());
        }
        if (ec)
            throw std::runtime_error("ReadOnlyBindMount: cannot create " + target_.string() + ": " +
                                     ec.message());
    }
    if (mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw std::runtime_error("ReadOnlyBindMount: bind " + source.string() + " -> " +
                                 target_.string() + ": " + std::strerror(errno));
    }
    // A first bind mount ignores MS_RDONLY, so read-only takes a second remount of this bind
    // alone, leaving the source's own mount writable.
    const unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | LockedFlags(target_);
    if (mount(nullptr, target_.c_str(), nullptr, flags, nullptr) != 0) {
        // errno is saved before Unmount can change it, and the bind is undone here because a
        // throwing constructor runs no destructor.
        const int err = errno;
        Unmount(target_);
        throw std::runtime_error("ReadOnlyBindMount: remount read-only " + target_.string() + ": " +
                                 std::strerror(err));
    }
}

ReadOnlyBindMount::~ReadOnlyBindMount() { Unmount(target_); }

// ----------------------------------------------------------------- helpers

void WriteFile(const fs::path& file, std::string_view bytes) {
    UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) ThrowErrno(errno, "WriteFile open " + file.string());
    while (!bytes.empty()) {
        // write may take fewer bytes than asked; the loop resumes after each partial write and
        // retries when a signal interrupts.
        const ssize_t n = write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, "WriteFile write " + file.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // A write error can surface only at close, so its result is checked rather than left to the
    // destructor.
    if (const int err = fd.Close(); err != 0) ThrowErrno(err, "WriteFile close " + file.string());
}

std::string ReadFile(const fs::path& file) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) ThrowErrno(errno, "ReadFile open " + file.string());
    std::string content;
    // Reads in 64 KiB chunks until read returns 0 at end of file; an empty file yields an empty
    // string.
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, "ReadFile read " + file.string());
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    return content;
}

struct timespec ModTime(const fs::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) ThrowErrno(errno, "ModTime " + file.string());
    return st.st_mtim;
}

void SetModTime(const fs::path& file, struct timespec mtime) {
    // The first entry is the access time, left untouched by UTIME_OMIT; flags 0 follows a symbolic
    // link to its target.
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        ThrowErrno(errno, "SetModTime " + file.string());
}

}  // namespace molvanex::testing
