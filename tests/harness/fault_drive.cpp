#include "tests/harness/fault_drive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/unique_fd.hpp"
#include "tests/harness/scratch.hpp"

namespace molvanex::testing {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNoOffset = -1;

// The base name as logged: the last path component, "/" for the root.
std::string BaseName(const char* path) {
    if (path == nullptr) return {};
    std::string_view p(path);
    if (p == "/") return "/";
    const auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The kernel's absolute path as one relative to the backing folder.
std::string Relative(const char* path) {
    std::string_view p(path);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return p.empty() ? std::string(".") : std::string(p);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](unsigned char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
    });
}

bool Matches(const Trigger& when, const DriveOp& call) {
    return call.Is(when.op, when.name, when.offset);
}

// libfuse3 keeps process-wide state that fuse_new and fuse_destroy change
// without a lock of their own: fuse_destroy frees the global list of its
// built-in modules in a loop that reads the list's head unlocked, so two
// drives destroyed at the same instant (side-by-side runs that end together)
// free the same entry twice and the test process dies in free(). Every
// fuse_new and fuse_destroy of the process goes through this lock; each is
// short, and neither waits on a program inside a mount.
std::mutex& FuseLifetimeLock() {
    static std::mutex mu;
    return mu;
}

struct FuseDeleter {
    void operator()(struct fuse* f) const {
        const std::lock_guard lock(FuseLifetimeLock());
        fuse_destroy(f);
    }
};

}  // namespace

// ------------------------------------------------------------ the log

bool DriveOp::Is(std::string_view want_op, std::string_view want_name,
                 std::optional<std::int64_t> want_offset) const {
    const bool name_matches = want_name.empty() || SameIgnoringCase(name, want_name) ||
                              (!target.empty() && SameIgnoringCase(target, want_name));
    return (want_op.empty() || op == want_op) && name_matches &&
           (!want_offset || *want_offset == offset);
}

bool MadeByTheProgram(const DriveOp& call) {
    return call.op != "release" && call.op != "releasedir" && call.op != "access";
}

std::ostream& operator<<(std::ostream& out, const DriveOp& call) {
    out << '#' << call.seq << ' ' << call.op << ' ' << call.name;
    if (!call.target.empty()) out << " -> " << call.target;
    if (call.flags != 0) out << " flags=" << call.flags;
    if (call.offset >= 0) out << " @" << call.offset << " n=" << call.size;
    if (call.op == "truncate") out << " to " << call.size;
    out << " = ";
    const char* err = call.result < 0 ? strerrorname_np(-call.result) : nullptr;
    if (err != nullptr) {
        out << '-' << err;
    } else {
        out << call.result;
    }
    return out;
}

DriveLog::DriveLog(std::vector<DriveOp> calls) : calls_(std::move(calls)) {}

DriveLog DriveLog::Where(std::string_view op, std::string_view name,
                         std::optional<std::int64_t> offset) const {
    return Where([&](const DriveOp& call) { return call.Is(op, name, offset); });
}

DriveLog DriveLog::On(std::string_view name) const { return Where("", name); }

DriveLog DriveLog::Except(std::string_view op) const {
    return Where([&](const DriveOp& call) { return call.op != op; });
}

DriveLog DriveLog::Failed() const {
    return Where([](const DriveOp& call) { return call.Failed(); });
}

DriveLog DriveLog::Succeeded() const {
    return Where([](const DriveOp& call) { return !call.Failed(); });
}

DriveLog DriveLog::Since(LogMark mark) const {
    return Where([&](const DriveOp& call) { return call.seq >= mark.seq; });
}

DriveLog DriveLog::After(const DriveOp& call) const {
    return Where([&](const DriveOp& c) { return c.seq > call.seq; });
}

DriveLog DriveLog::Before(const DriveOp& call) const {
    return Where([&](const DriveOp& c) { return c.seq < call.seq; });
}

DriveLog DriveLog::Between(const DriveOp& first, const DriveOp& last) const {
    return Where([&](const DriveOp& c) { return c.seq > first.seq && c.seq < last.seq; });
}

std::size_t DriveLog::Count(std::string_view op, std::string_view name,
                            std::optional<std::int64_t> offset) const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(),
                      [&](const DriveOp& call) { return call.Is(op, name, offset); }));
}

std::optional<DriveOp> DriveLog::First() const {
    if (calls_.empty()) return std::nullopt;
    return calls_.front();
}

std::optional<DriveOp> DriveLog::Last() const {
    if (calls_.empty()) return std::nullopt;
    return calls_.back();
}

std::string DriveLog::Describe() const {
    if (calls_.empty()) return "(no calls)\n";
    std::ostringstream out;
    for (const DriveOp& call : calls_) out << call << '\n';
    return out.str();
}

struct FaultDrive::State {
    fs::path backing;
    fs::path mountpoint;
    UniqueFd backing_fd;
    UniqueFd wake_fd;  // eventfd: tells the loop thread to stop
    std::unique_ptr<struct fuse, FuseDeleter> fuse;
    bool mounted = false;
    std::thread loop;

    // Everything below is guarded by `mu`. The loop thread holds it for the
    // whole of one call, so fault decisions, the backing I/O and the log
    // entry are one step as seen by the test.
    mutable std::mutex mu;
    mutable std::condition_variable recorded;
    bool door_open = false;
    bool write_protected = false;
    std::optional<std::uint64_t> space_left;
    bool without_links = false;
    struct Armed {
        Trigger when;
        int err;
        bool opens_door;
        bool loses_writes;
    };
    std::vector<Armed> armed;                           // oldest first
    std::function<CallVerdict(const DriveOp&)> decide;  // DecideEachCall
    struct Hook {
        Trigger when;
        std::function<void()> action;
    };
    std::vector<Hook> hooks;  // oldest first
    // What each file (by its backing inode) holds on the medium as the drive
    // models it for LoseWritesOnFsync: its bytes at its last successful
    // fsync, at its creation, or when it was first opened for writing.
    std::unordered_map<std::uint64_t, std::string> durable;
    std::vector<DriveOp> log;
    std::uint64_t calls_recorded = 0;
    struct Handle {
        UniqueFd fd;
        std::string name;  // base name at open time, for calls that come without a path
    };
    std::unordered_map<std::uint64_t, Handle> handles;
    std::uint64_t next_handle = 1;

    void RunLoop();
};

namespace {

using State = FaultDrive::State;

State& Self() { return *static_cast<State*>(fuse_get_context()->private_data); }

// One call in progress: holds the drive's lock from the first look at the
// faults until the result is logged.
class Call {
public:
    Call(State& s, const char* op, const char* path) : s_(s), lock_(s.mu) {
        entry_.op = op;
        entry_.name = BaseName(path);
        entry_.offset = kNoOffset;
        entry_.size = 0;
        entry_.result = 0;
    }

    State& drive() { return s_; }
    DriveOp& entry() { return entry_; }

    // The open file behind `fi`, or nullptr. Names the call after the file
    // when the kernel sent no path (a file unlinked while open).
    State::Handle* Handle(const struct fuse_file_info* fi) {
        if (fi == nullptr) return nullptr;
        auto it = s_.handles.find(fi->fh);
        if (it == s_.handles.end()) return nullptr;
        if (entry_.name.empty()) entry_.name = it->second.name;
        return &it->second;
    }

    // 0 when the call may go ahead, else the -errno it must fail with. Runs
    // the first action waiting for this call first.
    int Verdict(bool modifies) {
        auto hook = std::find_if(s_.hooks.begin(), s_.hooks.end(),
                                 [&](const State::Hook& h) { return Matches(h.when, entry_); });
        if (hook != s_.hooks.end()) {
            const std::function<void()> action = std::move(hook->action);
            s_.hooks.erase(hook);
            action();
        }
        if (s_.decide) {
            const CallVerdict verdict = s_.decide(entry_);
            if (verdict.opens_door) {
                s_.door_open = true;
                return -ENOMEDIUM;
            }
            if (verdict.err != 0) return -verdict.err;
            if (verdict.write_protects) s_.write_protected = true;
            if (verdict.space_limit) s_.space_left = verdict.space_limit;
        }
        if (s_.door_open) return -ENOMEDIUM;
        auto hit = std::find_if(s_.armed.begin(), s_.armed.end(),
                                [&](const State::Armed& a) { return Matches(a.when, entry_); });
        if (hit != s_.armed.end()) {
            const State::Armed fired = *hit;
            s_.armed.erase(hit);
            if (fired.opens_door) {
                s_.door_open = true;
                return -ENOMEDIUM;
            }
            loses_writes_ = fired.loses_writes;
            return -fired.err;
        }
        if (modifies && s_.write_protected) return -EROFS;
        return 0;
    }

    int Done(int result) {
        entry_.result = result;
        entry_.seq = s_.calls_recorded++;
        s_.log.push_back(entry_);
        s_.recorded.notify_all();
        return result;
    }

    // Result of a system call that returns 0 or -1 with errno.
    int DoneSys(int rc) { return Done(rc == 0 ? 0 : -errno); }

    // Whether the fault Verdict fired was armed by LoseWritesOnFsync.
    bool LosesWrites() const { return loses_writes_; }

private:
    bool loses_writes_ = false;
    State& s_;
    std::unique_lock<std::mutex> lock_;
    DriveOp entry_;
};

// Nothing may unwind into libfuse's C frames.
template <typename F>
int Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return -EIO;
    }
}

int BackingFd() { return Self().backing_fd.get(); }

// The backing file's inode, the key of State::durable; 0 when unknown.
std::uint64_t InodeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The backing file behind `fd` opened anew with `flags`: a handle may have
// been opened write-only or read-only, and the model needs both ways.
UniqueFd Reopen(int fd, int flags) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return UniqueFd(open(self.c_str(), flags | O_CLOEXEC));
}

// Every byte of the backing file behind `fd`.
std::string WholeFile(int fd) {
    const UniqueFd in = Reopen(fd, O_RDONLY);
    std::string bytes;
    if (!in) return bytes;
    char block[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(in.get(), block, sizeof block, at);
        if (n <= 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(n));
        at += n;
    }
}

// Puts back what the file held at its last durable point (State::durable):
// its writes since are lost, as on a disk that failed to write them back.
void LoseWritesSinceDurable(State& s, int fd) {
    const auto kept = s.durable.find(InodeOf(fd));
    if (kept == s.durable.end()) return;
    const std::string& bytes = kept->second;
    const UniqueFd out = Reopen(fd, O_WRONLY);
    if (!out || ftruncate(out.get(), 0) != 0) return;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            pwrite(out.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// ------------------------------------------------------------- operations

void* OpInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    // Nothing may be answered from a kernel cache, or faults would be hidden.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    // Unlinking an open file removes it at once instead of hiding it under a
    // .fuse_hidden name in the backing folder; the open descriptor stays valid.
    cfg->hard_remove = 1;
    cfg->use_ino = 1;
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    return fuse_get_context()->private_data;
}

int OpGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "getattr", path);
        State::Handle* h = call.Handle(fi);
        if (int v = call.Verdict(false)) return call.Done(v);
        if (h != nullptr) return call.DoneSys(fstat(h->fd.get(), st));
        return call.DoneSys(fstatat(BackingFd(), Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
    });
}

int OpAccess(const char* path, int mask) {
    return Guarded([&] {
        Call call(Self(), "access", path);
        if (int v = call.Verdict((mask & W_OK) != 0)) return call.Done(v);
        return call.DoneSys(faccessat(BackingFd(), Relative(path).c_str(), mask, 0));
    });
}

int OpReadlink(const char* path, char* buf, size_t size) {
    return Guarded([&] {
        Call call(Self(), "readlink", path);
        if (int v = call.Verdict(false)) return call.Done(v);
        if (size == 0) return call.Done(-EINVAL);
        const ssize_t n = readlinkat(BackingFd(), Relative(path).c_str(), buf, size - 1);
        if (n < 0) return call.Done(-errno);
        buf[n] = '\0';
        return call.Done(0);
    });
}

int OpOpendir(const char* path, struct fuse_file_info*) {
    return Guarded([&] {
        Call call(Self(), "opendir", path);
        if (int v = call.Verdict(false)) return call.Done(v);
        UniqueFd dir(
            openat(BackingFd(), Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return call.Done(dir ? 0 : -errno);
    });
}

int OpReaddir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
    return Guarded([&] {
        Call call(Self(), "readdir", path);
        if (int v = call.Verdict(false)) return call.Done(v);
        UniqueFd fd(
            openat(BackingFd(), Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return call.Done(-errno);
        std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd.get()), closedir);
        if (!dir) return call.Done(-errno);
        fd.release();  // now owned by `dir`
        errno = 0;
        while (const struct dirent* e = readdir(dir.get())) {
            struct stat st {};
            st.st_ino = e->d_ino;
            st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
            // Offset 0: libfuse collects the whole listing in one go.
            if (filler(buf, e->d_name, &st, 0, static_cast<enum fuse_fill_dir_flags>(0)) != 0)
                break;
            errno = 0;
        }
        return call.Done(errno != 0 ? -errno : 0);
    });
}

int OpReleasedir(const char* path, struct fuse_file_info*) {
    return Guarded([&] {
        Call call(Self(), "releasedir", path);
        return call.Done(call.Verdict(false));
    });
}

int OpFsyncdir(const char* path, int datasync, struct fuse_file_info*) {
    return Guarded([&] {
        Call call(Self(), "fsyncdir", path);
        if (int v = call.Verdict(false)) return call.Done(v);
        UniqueFd dir(
            openat(BackingFd(), Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return call.Done(-errno);
        return call.DoneSys(datasync != 0 ? fdatasync(dir.get()) : fsync(dir.get()));
    });
}

int AddHandle(Call& call, int fd, struct fuse_file_info* fi) {
    State& s = call.drive();
    const std::uint64_t id = s.next_handle++;
    s.handles.emplace(id, State::Handle{UniqueFd(fd), call.entry().name});
    fi->fh = id;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return call.Done(0);
}

int OpOpen(const char* path, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "open", path);
        const bool writes = (fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0;
        if (int v = call.Verdict(writes)) return call.Done(v);
        const int flags = (fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY)) | O_CLOEXEC;
        const int fd = openat(BackingFd(), Relative(path).c_str(), flags);
        if (fd < 0) return call.Done(-errno);
        // A file that was there before is on the medium as it stands.
        if (writes) call.drive().durable.try_emplace(InodeOf(fd), WholeFile(fd));
        return AddHandle(call, fd, fi);
    });
}

int OpCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "create", path);
        if (int v = call.Verdict(true)) return call.Done(v);
        const int fd =
            openat(BackingFd(), Relative(path).c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode);
        if (fd < 0) return call.Done(-errno);
        // Nothing of a new file is on the medium before its first fsync. (An
        // existing file opened through create keeps what it had.)
        call.drive().durable.try_emplace(InodeOf(fd), std::string());
        return AddHandle(call, fd, fi);
    });
}

int OpMknod(const char* path, mode_t mode, dev_t rdev) {
    return Guarded([&] {
        Call call(Self(), "mknod", path);
        if (int v = call.Verdict(true)) return call.Done(v);
        return call.DoneSys(mknodat(BackingFd(), Relative(path).c_str(), mode, rdev));
    });
}

int OpRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "read", path);
        call.entry().offset = offset;
        call.entry().size = size;
        State::Handle* h = call.Handle(fi);
        if (int v = call.Verdict(false)) return call.Done(v);
        if (h == nullptr) return call.Done(-EBADF);
        const ssize_t n = pread(h->fd.get(), buf, size, offset);
        return call.Done(n < 0 ? -errno : static_cast<int>(n));
    });
}

int OpWrite(const char* path, const char* buf, size_t size, off_t offset,
            struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "write", path);
        call.entry().offset = offset;
        call.entry().size = size;
        State::Handle* h = call.Handle(fi);
        if (int v = call.Verdict(true)) return call.Done(v);
        if (h == nullptr) return call.Done(-EBADF);
        std::optional<std::uint64_t>& left = call.drive().space_left;
        std::size_t n = size;
        if (left) {
            if (*left == 0 && size > 0) return call.Done(-ENOSPC);
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *left));
        }
        const ssize_t written = pwrite(h->fd.get(), buf, n, offset);
        if (written < 0) return call.Done(-errno);
        if (left) *left -= static_cast<std::uint64_t>(written);
        return call.Done(static_cast<int>(written));
    });
}

int OpFlush(const char* path, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "flush", path);
        call.Handle(fi);
        return call.Done(call.Verdict(false));
    });
}

int OpFsync(const char* path, int datasync, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "fsync", path);
        State::Handle* h = call.Handle(fi);
        if (int v = call.Verdict(false)) {
            if (call.LosesWrites() && h != nullptr)
                LoseWritesSinceDurable(call.drive(), h->fd.get());
            return call.Done(v);
        }
        if (h == nullptr) return call.Done(-EBADF);
        if ((datasync != 0 ? fdatasync(h->fd.get()) : fsync(h->fd.get())) != 0)
            return call.Done(-errno);
        call.drive().durable[InodeOf(h->fd.get())] = WholeFile(h->fd.get());
        return call.Done(0);
    });
}

int OpRelease(const char* path, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "release", path);
        State::Handle* h = call.Handle(fi);
        const int verdict = call.Verdict(false);
        // The backing file is closed whatever the verdict: the kernel has
        // already forgotten the handle.
        int closed = 0;
        if (h != nullptr) {
            closed = -h->fd.Close();  // Close() gives a positive errno
            call.drive().handles.erase(fi->fh);
        }
        return call.Done(verdict != 0 ? verdict : closed);
    });
}

int OpTruncate(const char* path, off_t length, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "truncate", path);
        call.entry().size = static_cast<std::uint64_t>(length);
        State::Handle* h = call.Handle(fi);
        if (int v = call.Verdict(true)) return call.Done(v);
        if (h != nullptr) return call.DoneSys(ftruncate(h->fd.get(), length));
        UniqueFd fd(openat(BackingFd(), Relative(path).c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd) return call.Done(-errno);
        return call.DoneSys(ftruncate(fd.get(), length));
    });
}

int OpUtimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "utimens", path);
        State::Handle* h = call.Handle(fi);
        if (int v = call.Verdict(true)) return call.Done(v);
        if (h != nullptr) return call.DoneSys(futimens(h->fd.get(), tv));
        return call.DoneSys(
            utimensat(BackingFd(), Relative(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
    });
}

int OpChmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "chmod", path);
        State::Handle* h = call.Handle(fi);
        if (int v = call.Verdict(true)) return call.Done(v);
        if (h != nullptr) return call.DoneSys(fchmod(h->fd.get(), mode));
        return call.DoneSys(fchmodat(BackingFd(), Relative(path).c_str(), mode, 0));
    });
}

int OpChown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    return Guarded([&] {
        Call call(Self(), "chown", path);
        State::Handle* h = call.Handle(fi);
        if (int v = call.Verdict(true)) return call.Done(v);
        if (h != nullptr) return call.DoneSys(fchown(h->fd.get(), uid, gid));
        return call.DoneSys(
            fchownat(BackingFd(), Relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
    });
}

int OpUnlink(const char* path) {
    return Guarded([&] {
        Call call(Self(), "unlink", path);
        if (int v = call.Verdict(true)) return call.Done(v);
        return call.DoneSys(unlinkat(BackingFd(), Relative(path).c_str(), 0));
    });
}

int OpRename(const char* from, const char* to, unsigned int flags) {
    return Guarded([&] {
        Call call(Self(), "rename", from);
        call.entry().target = BaseName(to);
        call.entry().flags = flags;
        if (int v = call.Verdict(true)) return call.Done(v);
        if (call.drive().without_links && (flags & RENAME_NOREPLACE) != 0)
            return call.Done(-EINVAL);
        return call.DoneSys(renameat2(BackingFd(), Relative(from).c_str(), BackingFd(),
                                      Relative(to).c_str(), flags));
    });
}

int OpLink(const char* from, const char* to) {
    return Guarded([&] {
        Call call(Self(), "link", from);
        call.entry().target = BaseName(to);
        if (int v = call.Verdict(true)) return call.Done(v);
        if (call.drive().without_links) return call.Done(-EPERM);
        return call.DoneSys(
            linkat(BackingFd(), Relative(from).c_str(), BackingFd(), Relative(to).c_str(), 0));
    });
}

int OpSymlink(const char* link_text, const char* path) {
    return Guarded([&] {
        Call call(Self(), "symlink", path);
        if (int v = call.Verdict(true)) return call.Done(v);
        return call.DoneSys(symlinkat(link_text, BackingFd(), Relative(path).c_str()));
    });
}

int OpMkdir(const char* path, mode_t mode) {
    return Guarded([&] {
        Call call(Self(), "mkdir", path);
        if (int v = call.Verdict(true)) return call.Done(v);
        return call.DoneSys(mkdirat(BackingFd(), Relative(path).c_str(), mode));
    });
}

int OpRmdir(const char* path) {
    return Guarded([&] {
        Call call(Self(), "rmdir", path);
        if (int v = call.Verdict(true)) return call.Done(v);
        return call.DoneSys(unlinkat(BackingFd(), Relative(path).c_str(), AT_REMOVEDIR));
    });
}

int OpStatfs(const char* path, struct statvfs* sv) {
    return Guarded([&] {
        Call call(Self(), "statfs", path);
        if (int v = call.Verdict(false)) return call.Done(v);
        return call.DoneSys(fstatvfs(BackingFd(), sv));
    });
}

struct fuse_operations MakeOperations() {
    struct fuse_operations ops {};
    ops.init = OpInit;
    ops.getattr = OpGetattr;
    ops.access = OpAccess;
    ops.readlink = OpReadlink;
    ops.opendir = OpOpendir;
    ops.readdir = OpReaddir;
    ops.releasedir = OpReleasedir;
    ops.fsyncdir = OpFsyncdir;
    ops.open = OpOpen;
    ops.create = OpCreate;
    ops.mknod = OpMknod;
    ops.read = OpRead;
    ops.write = OpWrite;
    ops.flush = OpFlush;
    ops.fsync = OpFsync;
    ops.release = OpRelease;
    ops.truncate = OpTruncate;
    ops.utimens = OpUtimens;
    ops.chmod = OpChmod;
    ops.chown = OpChown;
    ops.unlink = OpUnlink;
    ops.rename = OpRename;
    ops.link = OpLink;
    ops.symlink = OpSymlink;
    ops.mkdir = OpMkdir;
    ops.rmdir = OpRmdir;
    ops.statfs = OpStatfs;
    return ops;
}

}  // namespace

// Serves requests until told to stop through `wake_fd` or until the
// connection goes away. This is libfuse's single-threaded session loop
// with one addition: it also waits on the eventfd, so stopping never
// depends on the kernel sending one more request.
//
// Told to stop, it still serves every request already queued, and leaves
// once the device has none: the kernel sends the releases of handles the
// run has just closed after the close itself returns, and libfuse frees a
// handle only when it serves its release. The eventfd is never read, so it
// stays readable and each poll returns at once from then on.
void FaultDrive::State::RunLoop() {
    struct fuse_session* se = fuse_get_session(fuse.get());
    const int dev = fuse_session_fd(se);
    struct fuse_buf buf {};
    while (!fuse_session_exited(se)) {
        struct pollfd fds[2] = {{dev, POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Nothing to read: woken with nothing queued, or POLLERR/POLLHUP
        // (the connection aborted).
        if ((fds[0].revents & POLLIN) == 0) break;
        const int res = fuse_session_receive_buf(se, &buf);
        if (res == -EINTR) continue;  // the request was interrupted meanwhile
        if (res <= 0) break;
        fuse_session_process_buf(se, &buf);
    }
    std::free(buf.mem);
}

FaultDrive::FaultDrive(fs::path backing, fs::path mountpoint) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.backing = std::move(backing);
    s.mountpoint = std::move(mountpoint);
    s.backing_fd = UniqueFd(open(s.backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!s.backing_fd) {
        throw std::runtime_error("FaultDrive: cannot open " + s.backing.string() + ": " +
                                 std::strerror(errno));
    }
    s.wake_fd = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!s.wake_fd)
        throw std::runtime_error(std::string("FaultDrive: eventfd: ") + std::strerror(errno));

    std::string prog = "molvanex-fault-drive";
    std::string dash_o = "-o";
    std::string options = "fsname=molvanex-fault-drive,subtype=faultdrive";
    char* argv[] = {prog.data(), dash_o.data(), options.data(), nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    const struct fuse_operations ops = MakeOperations();
    struct fuse* made = nullptr;
    {
        const std::lock_guard lock(FuseLifetimeLock());
        made = fuse_new(&args, &ops, sizeof ops, &s);
    }
    s.fuse.reset(made);
    fuse_opt_free_args(&args);
    if (!s.fuse) throw std::runtime_error("FaultDrive: fuse_new failed");
    if (fuse_mount(s.fuse.get(), s.mountpoint.c_str()) != 0) {
        throw std::runtime_error("FaultDrive: cannot mount at " + s.mountpoint.string());
    }
    s.mounted = true;
    // The loop thread takes no signals, so none meant for the test (or its
    // child watching) is spent interrupting the drive. It inherits the mask.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        s.loop = std::thread([&s] { s.RunLoop(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        fuse_unmount(s.fuse.get());
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

FaultDrive::~FaultDrive() {
    State& s = *state_;
    ClearFaults();
    const std::uint64_t one = 1;
    if (write(s.wake_fd.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        // Cannot happen for a fresh eventfd; fall back to the session flag,
        // which the loop sees after its next request.
        fuse_exit(s.fuse.get());
    }
    if (s.loop.joinable()) s.loop.join();
    // Closing the device aborts the connection, so requests still queued by
    // a program inside the mount fail instead of waiting; the unmount itself
    // is lazy (libfuse uses MNT_DETACH when running as root).
    if (s.mounted) fuse_unmount(s.fuse.get());
    s.fuse.reset();
}

const fs::path& FaultDrive::backing() const { return state_->backing; }
const fs::path& FaultDrive::mountpoint() const { return state_->mountpoint; }

void FaultDrive::SetDoorOpen(bool open) {
    std::lock_guard lock(state_->mu);
    state_->door_open = open;
}

bool FaultDrive::DoorOpen() const {
    std::lock_guard lock(state_->mu);
    return state_->door_open;
}

void FaultDrive::SetWriteProtected(bool on) {
    std::lock_guard lock(state_->mu);
    state_->write_protected = on;
}

void FaultDrive::SetSpaceLimit(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(state_->mu);
    state_->space_left = bytes;
}

std::optional<std::uint64_t> FaultDrive::SpaceLeft() const {
    std::lock_guard lock(state_->mu);
    return state_->space_left;
}

void FaultDrive::FailOnce(Trigger when, int err) {
    std::lock_guard lock(state_->mu);
    state_->armed.push_back({std::move(when), err, false, false});
}

void FaultDrive::OpenDoorOn(Trigger when) {
    std::lock_guard lock(state_->mu);
    state_->armed.push_back({std::move(when), ENOMEDIUM, true, false});
}

void FaultDrive::LoseWritesOnFsync(Trigger when) {
    std::lock_guard lock(state_->mu);
    when.op = "fsync";
    state_->armed.push_back({std::move(when), EIO, false, true});
}

void FaultDrive::OnCall(Trigger when, std::function<void()> action) {
    std::lock_guard lock(state_->mu);
    state_->hooks.push_back({std::move(when), std::move(action)});
}

void FaultDrive::DecideEachCall(std::function<CallVerdict(const DriveOp&)> decide) {
    std::lock_guard lock(state_->mu);
    state_->decide = std::move(decide);
}

void FaultDrive::ClearFaults() {
    std::lock_guard lock(state_->mu);
    state_->door_open = false;
    state_->write_protected = false;
    state_->space_left.reset();
    state_->armed.clear();
    state_->decide = nullptr;
    state_->hooks.clear();
}

void FaultDrive::SetWithoutLinksOrNoReplace(bool on) {
    std::lock_guard lock(state_->mu);
    state_->without_links = on;
}

DriveLog FaultDrive::Log() const {
    std::lock_guard lock(state_->mu);
    return DriveLog(state_->log);
}

LogMark FaultDrive::Mark() const {
    std::lock_guard lock(state_->mu);
    return LogMark{state_->calls_recorded};
}

void FaultDrive::ClearLog() {
    std::lock_guard lock(state_->mu);
    state_->log.clear();
}

std::size_t FaultDrive::Count(std::string_view op, std::string_view name,
                              std::optional<std::int64_t> offset) const {
    std::lock_guard lock(state_->mu);
    return static_cast<std::size_t>(
        std::count_if(state_->log.begin(), state_->log.end(),
                      [&](const DriveOp& call) { return call.Is(op, name, offset); }));
}

bool FaultDrive::WaitUntil(const std::function<bool()>& pred,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(state_->mu);
    for (;;) {
        const std::uint64_t seen = state_->calls_recorded;
        lock.unlock();
        const bool holds = pred();
        lock.lock();
        if (holds) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        state_->recorded.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)),
                                    [&] { return state_->calls_recorded != seen; });
    }
}

}  // namespace molvanex::testing
