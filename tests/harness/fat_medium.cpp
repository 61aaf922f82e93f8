#include "tests/harness/fat_medium.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace molvanex::testing {
namespace fs = std::filesystem;

namespace {

// How long fusefat may take to answer its first call before the mount is
// given up as failed. Only a bound against a hang: a working server answers
// in milliseconds.
constexpr auto kMountBound = std::chrono::seconds(20);

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The program's path: a search of PATH, then of the system folders, where
// mkfs.vfat lives and a test runner's PATH may not reach.
fs::path FindProgram(const std::string& name) {
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error("FatMedium: " + name +
                             " is not installed (scripts/install-deps.sh --tests installs "
                             "dosfstools and fusefat)");
}

std::string ReadLog(const fs::path& log) {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `argv` with no input and its output appended to `log`.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("FatMedium: cannot start " + argv[0] + ": " +
                                 std::strerror(error));
    }
    return pid;
}

// The exit status of `pid`, waited for; -1 when it did not exit normally.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    const fs::path mkfs = FindProgram("mkfs.vfat");
    if (WaitFor(Spawn({mkfs.string(), image_.string()}, server_log_)) != 0) {
        throw std::runtime_error("FatMedium: mkfs.vfat " + image_.string() + " failed:\n" +
                                 ReadLog(server_log_));
    }
    Mount();
}

FatMedium::~FatMedium() { Unmount(); }

void FatMedium::Mount() {
    const fs::path fusefat = FindProgram("fusefat");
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
