#include "tests/harness/loop_disk.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/unique_fd.hpp"
#include "tests/harness/child_program.hpp"

namespace molvanex::testing {
namespace fs = std::filesystem;

namespace {

// Journal commits only on an fsync or a sync (see the header), and no
// flush the program did not ask for.
constexpr const char* kMountOptions = "commit=3600,noauto_da_alloc";

// Another test may take the same free loop device between asking for it
// and binding it; the next free one is asked for again, this many times.
constexpr int kBindAttempts = 50;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("LoopDisk: " + what + ": " + std::strerror(errno));
}

// A loop device bound to `image`, open. It lets go of the image when its
// last user goes (autoclear): the mount once there is one, else this
// descriptor -- so it must stay open until the mount is made.
struct BoundDevice {
    fs::path path;
    UniqueFd fd;
};

BoundDevice BindLoopDevice(const fs::path& image) {
    UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control) Fail("cannot open /dev/loop-control");
    UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!backing) Fail("cannot open " + image.string());
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        const int n = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (n < 0) Fail("no free loop device");
        const fs::path device = "/dev/loop" + std::to_string(n);
        // A container's /dev may hold only the first few device nodes.
        if (::access(device.c_str(), F_OK) != 0 &&
            ::mknod(device.c_str(), S_IFBLK | 0600, makedev(7, n)) != 0 && errno != EEXIST)
            Fail("cannot make " + device.string());
        UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        if (!loop) Fail("cannot open " + device.string());
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(backing.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) return {device, std::move(loop)};
        if (errno != EBUSY) Fail("cannot bind " + device.string() + " to " + image.string());
    }
    Fail("every free loop device was taken first");
}

}  // namespace

std::optional<std::string> LoopDisk::Unavailable() {
    if (::geteuid() != 0) return "needs root to mount a loop device";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control here";
    if (!FindProgram("mkfs.ext4"))
        return "mkfs.ext4 is not installed (scripts/install-deps.sh --tests installs e2fsprogs)";
    return std::nullopt;
}

LoopDisk::LoopDisk(fs::path image, fs::path mountpoint)
    : image_(std::move(image)), mountpoint_(std::move(mountpoint)) {
    const BoundDevice device = BindLoopDevice(image_);
    // From here the device goes with the mount; when the mount fails, with
    // the descriptor.
    if (::mount(device.path.c_str(), mountpoint_.c_str(), "ext4", 0, kMountOptions) != 0)
        Fail("cannot mount " + image_.string() + " at " + mountpoint_.string());
    mounted_ = true;
}

LoopDisk::LoopDisk(LoopDisk&& other) noexcept
    : image_(std::move(other.image_)),
      mountpoint_(std::move(other.mountpoint_)),
      mounted_(std::exchange(other.mounted_, false)) {}

LoopDisk LoopDisk::Format(fs::path image, fs::path mountpoint, std::uint64_t size_bytes) {
    {
        UniqueFd file(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file) Fail("cannot create " + image.string());
        if (::ftruncate(file.get(), static_cast<off_t>(size_bytes)) != 0)
            Fail("cannot size " + image.string());
    }
    const std::optional<fs::path> mkfs = FindProgram("mkfs.ext4");
    if (!mkfs) throw std::runtime_error("LoopDisk: mkfs.ext4 is not installed");
    fs::path log = image;
    log += ".log";
    // Inode tables and journal written in full now, so that no kernel
    // thread writes them later, between two pictures.
    if (WaitFor(SpawnLogged({mkfs->string(), "-q", "-F", "-E",
                             "lazy_itable_init=0,lazy_journal_init=0", image.string()},
                            log)) != 0)
        throw std::runtime_error("LoopDisk: mkfs.ext4 " + image.string() + " failed:\n" +
                                 ReadLog(log));
    return LoopDisk(std::move(image), std::move(mountpoint));
}

LoopDisk LoopDisk::Mount(fs::path image, fs::path mountpoint) {
    return LoopDisk(std::move(image), std::move(mountpoint));
}

LoopDisk::~LoopDisk() {
    if (!mounted_) return;
    if (::umount2(mountpoint_.c_str(), 0) != 0) ::umount2(mountpoint_.c_str(), MNT_DETACH);
}

void LoopDisk::Sync() const {
    UniqueFd root(::open(mountpoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root || ::syncfs(root.get()) != 0)
        throw std::system_error(errno, std::generic_category(), "syncfs " + mountpoint_.string());
}

void LoopDisk::Picture(const fs::path& to) const {
    const auto fail = [](const std::string& what) {
        throw std::system_error(errno, std::generic_category(), "LoopDisk: " + what);
    };
    UniqueFd from(::open(image_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) fail("open " + image_.string());
    UniqueFd into(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!into) fail("create " + to.string());
    struct stat st {};
    if (::fstat(from.get(), &st) != 0) fail("stat " + image_.string());
    // Only the stretches that hold data are copied, in the kernel: most of
    // a fresh disk is holes, and a picture is taken at every call of a run.
    off_t at = 0;
    while (at < st.st_size) {
        const off_t data = ::lseek(from.get(), at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // holes to the end
        if (data < 0) fail("seek in " + image_.string());
        const off_t hole = ::lseek(from.get(), data, SEEK_HOLE);
        if (hole < 0) fail("seek in " + image_.string());
        off_t in = data;
        off_t out = data;
        while (in < hole) {
            const ssize_t n = ::copy_file_range(from.get(), &in, into.get(), &out,
                                                static_cast<std::size_t>(hole - in), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                fail("copy " + image_.string() + " to " + to.string());
            }
        }
        at = hole;
    }
    if (::ftruncate(into.get(), st.st_size) != 0) fail("size " + to.string());
}

}  // namespace molvanex::testing
