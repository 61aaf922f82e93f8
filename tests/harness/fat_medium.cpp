#include "tests/harness/fat_medium.hpp"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_program.hpp"

namespace molvanex::testing {
namespace fs = std::filesystem;

namespace {

// How long fusefat may take to answer its first call before the mount is
// given up as failed. Only a bound against a hang: a working server answers
// in milliseconds.
constexpr auto kMountBound = std::chrono::seconds(20);

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

fs::path Installed(const std::string& name) {
    if (std::optional<fs::path> program = FindProgram(name)) return *program;
    throw std::runtime_error("FatMedium: " + name +
                             " is not installed (scripts/install-deps.sh --tests installs "
                             "dosfstools and fusefat)");
}

pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log) {
    try {
        return SpawnLogged(argv, log);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("FatMedium: ") + e.what());
    }
}

bool IsMountPoint(const fs::path& dir) {
    struct stat here {};
    struct stat parent {};
    return ::stat(dir.c_str(), &here) == 0 && ::stat(dir.parent_path().c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

}  // namespace

FatMedium::FatMedium(fs::path image, fs::path mountpoint, std::uint64_t size_bytes)
    : image_(std::move(image)), mountpoint_(std::move(mountpoint)) {
    server_log_ = image_;
    server_log_ += ".log";
    {
        std::ofstream create(image_, std::ios::binary);
        if (!create) throw std::runtime_error(Errno("FatMedium: cannot create " + image_.string()));
    }
    if (::truncate(image_.c_str(), static_cast<off_t>(size_bytes)) != 0)
        throw std::runtime_error(Errno("FatMedium: cannot size " + image_.string()));
    const fs::path mkfs = Installed("mkfs.vfat");
    if (WaitFor(Spawn({mkfs.string(), image_.string()}, server_log_)) != 0) {
        throw std::runtime_error("FatMedium: mkfs.vfat " + image_.string() + " failed:\n" +
                                 ReadLog(server_log_));
    }
    Mount();
}

FatMedium::~FatMedium() { Unmount(); }

void FatMedium::Mount() {
    const fs::path fusefat = Installed("fusefat");
    // In the foreground (-f), so that the server is this object's child to
    // wait for; single-threaded (-s); "rw+" is fusefat's read-write mode.
    server_ =
        Spawn({fusefat.string(), "-f", "-s", "-o", "rw+", image_.string(), mountpoint_.string()},
              server_log_);
    const auto bound = std::chrono::steady_clock::now() + kMountBound;
    while (!IsMountPoint(mountpoint_)) {
        int status = 0;
        if (::waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            throw std::runtime_error("FatMedium: fusefat ended without mounting " +
                                     mountpoint_.string() + ":\n" + ReadLog(server_log_));
        }
        if (std::chrono::steady_clock::now() > bound) {
            ::kill(server_, SIGTERM);
            WaitFor(server_);
            server_ = -1;
            throw std::runtime_error("FatMedium: fusefat did not mount " + mountpoint_.string() +
                                     ":\n" + ReadLog(server_log_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool FatMedium::Unmount() {
    if (server_ < 0) return true;
    bool clean = true;
    if (::umount2(mountpoint_.c_str(), 0) != 0) {
        // Busy: detach it, and end the server, which would otherwise serve
        // the detached mount for as long as anything holds it.
        clean = false;
        ::umount2(mountpoint_.c_str(), MNT_DETACH);
        ::kill(server_, SIGTERM);
    }
    // With the connection gone the server leaves its loop, writes what it
    // holds to the image and ends.
    WaitFor(server_);
    server_ = -1;
    return clean;
}

void FatMedium::Remount() {
    if (!Unmount()) {
        throw std::runtime_error("FatMedium: " + mountpoint_.string() +
                                 " was busy; it is detached and no longer served");
    }
    Mount();
}

}  // namespace molvanex::testing
