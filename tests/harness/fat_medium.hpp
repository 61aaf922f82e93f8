// A FAT medium: a small image file formatted with mkfs.vfat (dosfstools) and
// served by fusefat, since there may be no vfat module to mount it with. Such
// a file system has neither hard links nor the rename's no-replace flag, as
// the FAT disks of the program's own days.
//
// The medium owns its mount and its server: the constructor formats and
// mounts, the destructor unmounts and waits until fusefat has ended, so that
// every byte it was given is in the image. Remount does the same and mounts
// the image again, so that what is read afterwards comes from the image and
// not from anything fusefat held.
//
// Needs root, /dev/fuse, and the two programs (scripts/install-deps.sh
// --tests installs them).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace molvanex::testing {

class FatMedium {
public:
    static constexpr std::uint64_t kDefaultSize = std::uint64_t{2} * 1024 * 1024;

    // Creates `image` (`size_bytes` long), formats it FAT and mounts it
    // read-write at `mountpoint`, an existing empty folder. Throws
    // std::runtime_error naming the step that failed (and what fusefat said).
    FatMedium(std::filesystem::path image, std::filesystem::path mountpoint,
              std::uint64_t size_bytes = kDefaultSize);
    // Unmounts (lazily when the mount is still busy) and waits for fusefat.
    ~FatMedium();
    FatMedium(const FatMedium&) = delete;
    FatMedium& operator=(const FatMedium&) = delete;

    const std::filesystem::path& image() const { return image_; }
    const std::filesystem::path& mountpoint() const { return mountpoint_; }

    // Unmounts, waits until fusefat has ended, and mounts the image again.
    // Throws std::runtime_error when either fails; the mount must not be busy.
    void Remount();

private:
    void Mount();
    // Returns false when the mount was busy and only detached.
    bool Unmount();

    std::filesystem::path image_;
    std::filesystem::path mountpoint_;
    std::filesystem::path server_log_;
    pid_t server_ = -1;
};

}  // namespace molvanex::testing
