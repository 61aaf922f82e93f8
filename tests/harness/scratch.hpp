// Scratch folders, throwaway mounts and small file helpers for tests.
//
// Everything here owns what it creates: a ScratchDir removes its tree, a
// mount is taken down again. Descriptors are owned by molvanex::UniqueFd
// (services/unique_fd.hpp). The mount helpers need root (CAP_SYS_ADMIN in
// the current mount namespace).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace molvanex::testing {

// A fresh folder /tmp/molvanex-test-XXXXXX, removed with everything in it
// when the object goes away. Removal never descends into another mount
// that is still attached inside the folder, and errors are ignored.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const;
    std::filesystem::path operator/(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// A tmpfs of `size_bytes` mounted at `where` (created if missing), so that
// writes there run out of space at a known point. Unmounted on
// destruction (lazily if the mount is still busy).
class TmpfsMount {
public:
    TmpfsMount(std::filesystem::path where, std::uint64_t size_bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    const std::filesystem::path& path() const { return where_; }

private:
    std::filesystem::path where_;
};

// `source` bind-mounted read-only onto `target`: every write below `target`
// fails with EROFS while `source` itself stays writable. `target` is created
// if missing (a folder for a folder source, an empty file otherwise).
// Unmounted on destruction.
class ReadOnlyBindMount {
public:
    ReadOnlyBindMount(const std::filesystem::path& source, std::filesystem::path target);
    ~ReadOnlyBindMount();
    ReadOnlyBindMount(const ReadOnlyBindMount&) = delete;
    ReadOnlyBindMount& operator=(const ReadOnlyBindMount&) = delete;

    const std::filesystem::path& path() const { return target_; }

private:
    std::filesystem::path target_;
};

// Creates or replaces the file with exactly `bytes`. Throws
// std::system_error on failure.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);
// The whole content of the file. Throws std::system_error on failure.
std::string ReadFile(const std::filesystem::path& file);
// Modification time to the nanosecond (symlinks are followed). Throws
// std::system_error.
struct timespec ModTime(const std::filesystem::path& file);
// Sets the modification time, leaving the access time alone. Throws
// std::system_error.
void SetModTime(const std::filesystem::path& file, struct timespec mtime);

}  // namespace molvanex::testing
