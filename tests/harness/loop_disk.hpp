// A small ext4 disk in an image file, mounted through a loop device: the
// disk whose power a test can cut.
//
// The loop device writes into the image file's page cache, so a copy of the
// image file (Picture) holds exactly the blocks that have reached the
// "disk" -- what ext4 has written out, through a journal commit, an fsync
// or writeback -- and nothing of what ext4 still holds in memory: the disk
// as a power cut at that instant would leave it. Mounting a picture replays
// its journal, as the next boot would.
//
// For a picture to be a single instant, nothing may reach the disk on its
// own while the test runs: the disk is formatted with its inode tables and
// journal written out in full (no lazy initialisation thread), mounted with
// a journal commit interval far longer than any test (so only an fsync or a
// sync commits), and without the delayed-allocation flush that a close or
// rename of a truncated file would start behind the program's back. What is
// on the disk then changes only inside a system call of the program, and a
// picture taken between two of its calls is exact.
//
// Needs root, /dev/loop-control and mkfs.ext4 (e2fsprogs; scripts/install-
// deps.sh --tests installs it). Unavailable() says whether they are here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace molvanex::testing {

class LoopDisk {
public:
    static constexpr std::uint64_t kDefaultSize = std::uint64_t{8} * 1024 * 1024;

    // Why no such disk can be made here, or nullopt when it can.
    static std::optional<std::string> Unavailable();

    // Creates `image` (`size_bytes` long), formats it ext4 and mounts it at
    // `mountpoint`, an existing empty folder. Throws std::runtime_error
    // naming the step that failed.
    static LoopDisk Format(std::filesystem::path image, std::filesystem::path mountpoint,
                           std::uint64_t size_bytes = kDefaultSize);
    // Mounts an existing image -- a picture -- at `mountpoint`; ext4 replays
    // its journal. Throws std::runtime_error when the mount fails.
    static LoopDisk Mount(std::filesystem::path image, std::filesystem::path mountpoint);

    // Unmounts (lazily when still busy); the loop device is released with
    // the mount.
    ~LoopDisk();
    LoopDisk(LoopDisk&& other) noexcept;
    LoopDisk& operator=(LoopDisk&&) = delete;
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    const std::filesystem::path& image() const { return image_; }
    const std::filesystem::path& mountpoint() const { return mountpoint_; }

    // Writes everything the file system holds in memory out to the disk
    // (syncfs), as a disk that has long been idle. Throws std::system_error.
    void Sync() const;
    // Copies the image file to `to` (created; holes kept as holes): the
    // disk as a power cut now would leave it. Throws std::system_error.
    void Picture(const std::filesystem::path& to) const;

private:
    LoopDisk(std::filesystem::path image, std::filesystem::path mountpoint);

    std::filesystem::path image_;
    std::filesystem::path mountpoint_;
    bool mounted_ = false;
};

}  // namespace molvanex::testing
