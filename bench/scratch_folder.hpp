// A fresh folder for one measured run, removed with its content when the
// object goes away.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace molvanex::bench {

class ScratchFolder {
public:
    // Makes /tmp/molvanex-bench-XXXXXX (or under $TMPDIR). Throws
    // std::system_error when it cannot be made.
    ScratchFolder() {
        std::string name =
            (std::filesystem::temp_directory_path() / "molvanex-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder(ScratchFolder&&) = delete;
    ScratchFolder& operator=(ScratchFolder&&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace molvanex::bench
