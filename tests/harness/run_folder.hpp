// A folder set up for a run of molvanex: the template ZIRVO20.BIN (the
// synthetic sample image) with a known time stamp and, when asked, an old
// ZIRVO.EXE; and the check a run ends with: exactly which files remain, with
// their bytes, and that the template kept its bytes and its stamp.
//
// The folder is a scratch folder of its own, or one that exists already (a
// FUSE drive's backing folder, a mount), so that a run on the program's
// terminal and a run driven in-process set up and judge their folders alike.
// Checks report through GoogleTest (EXPECT_*), so they belong in a test body.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tests/harness/scratch.hpp"
#include "tools/sample_template.hpp"

namespace molvanex::testing {

inline constexpr std::string_view kTemplateName = "ZIRVO20.BIN";
inline constexpr std::string_view kOldProgramName = "ZIRVO.EXE";

// The template's stamp: an old one with nanoseconds, so that a copy that
// takes the time of its making (or loses the fraction) cannot pass for one
// that kept it.
inline constexpr timespec kTemplateStamp{1'234'567'890, 123'456'789};
// The old ZIRVO.EXE's stamp, unlike the template's.
inline constexpr timespec kOldProgramStamp{1'000'000'000, 987'654'321};

// Every regular file of `dir` (not below it) with its contents.
std::map<std::string, std::string> Files(const std::filesystem::path& dir);

// Equal bytes; otherwise says both sizes and the first offset that differs
// rather than printing two program images.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// Equal to the nanosecond.
::testing::AssertionResult SameTime(struct timespec actual, struct timespec expected);

// Templates that fail the signature check: the run ends on fatal error 250
// with ":0001" and deletes nothing.
struct WrongTemplate {
    const char* what;
    sample::TemplateOptions options;
};
inline const WrongTemplate kWrongTemplates[] = {
    {"other signature", {48000, sample::Broken::Signature, 20}},
    {"signature in lower case", {48000, sample::Broken::SignatureCase, 20}},
    {"too short to hold the signature", {43271, sample::Broken::None, 20}},
    {"one byte", {1, sample::Broken::None, 20}},
};

class RunFolder {
public:
    // A fresh scratch folder of its own, removed with the object, holding
    // the template made with `options`.
    explicit RunFolder(const sample::TemplateOptions& options = {});
    // The template made with `options` written into `folder`, which must
    // exist; the object neither owns nor removes it.
    static RunFolder In(const std::filesystem::path& folder,
                        const sample::TemplateOptions& options = {});

    RunFolder(RunFolder&&) noexcept;
    RunFolder& operator=(RunFolder&&) noexcept;
    ~RunFolder();

    // Adds ZIRVO.EXE: a plausible program image unlike the template, stamped
    // kOldProgramStamp, with permissions `mode`. Throws std::system_error.
    void AddOldProgram(mode_t mode = 0644);

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // The template's bytes as written.
    const std::string& image() const { return image_; }
    // ZIRVO.EXE's bytes as AddOldProgram wrote them; empty before.
    const std::string& old_program() const { return old_program_; }

    // Every file now in the folder, with its contents.
    std::map<std::string, std::string> Files() const;

    // Exactly the template and `others` (file name to bytes; never the
    // template's name) are in the folder, with these contents, and the
    // template kept its bytes and its stamp.
    void ExpectFiles(const std::map<std::string, std::string>& others) const;
    // The template is there with its bytes and its stamp.
    void ExpectTemplateKept() const;

private:
    RunFolder(std::unique_ptr<ScratchDir> owned, const std::filesystem::path& folder,
              const sample::TemplateOptions& options);

    std::unique_ptr<ScratchDir> owned_;  // null for a folder of someone else's
    std::filesystem::path path_;
    std::string image_;
    std::string old_program_;
};

}  // namespace molvanex::testing
