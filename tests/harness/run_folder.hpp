// TEMPORARY stand-in until the harness's run folder lands.
#pragma once
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include "tests/harness/scratch.hpp"
#include "tools/sample_template.hpp"
namespace molvanex::testing {
inline constexpr struct timespec kTemplateStamp {1'234'567'890, 123'456'789};
inline constexpr struct timespec kOldProgramStamp {1'000'000'000, 987'654'321};
inline std::map<std::string, std::string> Files(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}
inline ::testing::AssertionResult SameBytes(const std::string& a, const std::string& e) {
    if (a == e) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.size() << " bytes where " << e.size();
}
inline ::testing::AssertionResult SameTime(struct timespec a, struct timespec e) {
    if (a.tv_sec == e.tv_sec && a.tv_nsec == e.tv_nsec) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "time differs";
}
class RunFolder {
public:
    explicit RunFolder(const sample::TemplateOptions& options = {}) : image_(sample::MakeSampleTemplate(options)) {
        WriteFile(dir_ / "ZIRVO20.BIN", image_);
        SetModTime(dir_ / "ZIRVO20.BIN", kTemplateStamp);
    }
    void AddOldProgram(mode_t mode = 0644) {
        old_program_ = sample::MakeSampleTemplate({48000, sample::Broken::None, 7});
        WriteFile(dir_ / "ZIRVO.EXE", old_program_);
        SetModTime(dir_ / "ZIRVO.EXE", kOldProgramStamp);
        ::chmod((dir_ / "ZIRVO.EXE").c_str(), mode);
    }
    const std::string& image() const { return image_; }
    const std::string& old_program() const { return old_program_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
    void ExpectFiles(const std::map<std::string, std::string>& others) const {
        auto files = Files(dir_.path());
        std::map<std::string, std::string> expected = others;
        expected["ZIRVO20.BIN"] = image_;
        EXPECT_EQ(files.size(), expected.size());
        for (auto& [n, b] : expected) { EXPECT_EQ(files.count(n), 1u) << n; if (files.count(n)) { EXPECT_TRUE(SameBytes(files[n], b)) << n; } }
        EXPECT_TRUE(SameTime(ModTime(dir_ / "ZIRVO20.BIN"), kTemplateStamp));
    }
private:
    ScratchDir dir_;
    std::string image_;
    std::string old_program_;
};
}  // namespace molvanex::testing
