/*
 * Sets up a run folder and checks what a run left in it. A constructor writes a sample template,
 * stamped with a fixed modification time, into a scratch folder it owns or into a folder it is
 * given. A test can add an old program file and then run the program. Afterwards ExpectFiles
 * checks the exact set of regular files and their bytes, and ExpectTemplateKept checks that the
 * template's bytes and time are unchanged.
 */
#include "tests/harness/run_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace molvanex::testing {
namespace fs = std::filesystem;

// Only the folder's own regular files are read, keyed by bare file name; subfolders and their
// contents are left out.
std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = ReadFile(entry.path());
        }
    }
    return files;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // With four iterators the scan stops at the shorter string, so a prefix reports its own length
    // as the offset: "ab" against "abc" gives offset 2.
    const auto first =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first;
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected; the first difference is at offset " << (first - actual.begin());
}

::testing::AssertionResult SameTime(struct timespec actual, struct timespec expected) {
    // Both fields must match, so a time equal only to the second fails.
    if (actual.tv_sec == expected.tv_sec && actual.tv_nsec == expected.tv_nsec) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "time " << actual.tv_sec << "." << actual.tv_nsec << " where " << expected.tv_sec
           << "." << expected.tv_nsec << " was expected";
}

RunFolder::RunFolder(const sample::TemplateOptions& options)
    : RunFolder(std::make_unique<ScratchDir>(), {}, options) {}

RunFolder RunFolder::In(const fs::path& folder, const sample::TemplateOptions& options) {
    return RunFolder(nullptr, folder, options);
}

// path_ reads owned_ after it has been moved in, which holds only while owned_ is declared before
// path_.
RunFolder::RunFolder(std::unique_ptr<ScratchDir> owned, const fs::path& folder,
                     const sample::TemplateOptions& options)
    : owned_(std::move(owned)),
      path_(owned_ ? owned_->path() : folder),
      image_(sample::MakeSampleTemplate(options)) {
    WriteFile(path_ / kTemplateName, image_);
    // The fixed stamp is what ExpectTemplateKept compares against, so any rewrite or touch of the
    // template shows up.
    SetModTime(path_ / kTemplateName, kTemplateStamp);
}

RunFolder::RunFolder(RunFolder&&) noexcept = default;
RunFolder& RunFolder::operator=(RunFolder&&) noexcept = default;
RunFolder::~RunFolder() = default;

void RunFolder::AddOldProgram(mode_t mode) {
    const fs::path file = path_ / kOldProgramName;
    old_program_ = sample::MakeSampleTemplate({48000, sample::Broken::None, 7});
    WriteFile(file, old_program_);
    SetModTime(file, kOldProgramStamp);
    if (::chmod(file.c_str(), mode) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod " + file.string());
    }
}

std::map<std::string, std::string> RunFolder::Files() const { return testing::Files(path_); }

void RunFolder::ExpectFiles(const std::map<std::string, std::string>& others) const {
    // Both name lists come out sorted, the map's by key and the expected one by sort, so the
    // equality demands exactly the template plus `others`, with nothing extra.
    const auto files = Files();
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& [name, bytes] : files) names.push_back(name);
    std::vector<std::string> expected_names{std::string(kTemplateName)};
    for (const auto& [name, bytes] : others) expected_names.push_back(name);
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names) << "in " << path_;
    for (const auto& [name, bytes] : others) {
        const auto found = files.find(name);
        // A missing file is already reported by the name check, so no second failure is added for
        // it.
        if (found != files.end()) {
            EXPECT_TRUE(SameBytes(found->second, bytes)) << name << " in " << path_;
        }
    }
    // Its absence has already failed the name check above.
    if (files.count(std::string(kTemplateName)) != 0) ExpectTemplateKept();
}

void RunFolder::ExpectTemplateKept() const {
    const fs::path file = path_ / kTemplateName;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        ADD_FAILURE() << "the template " << file << " is gone";
        return;
    }
    EXPECT_TRUE(SameBytes(ReadFile(file), image_)) << "the template " << file;
    EXPECT_TRUE(SameTime(ModTime(file), kTemplateStamp)) << "the template " << file;
}

}  // namespace molvanex::testing
