// Shared pieces of the in-process scenarios: the screens the run draws,
// checked on the program's own screen model, and the script that walks a run
// to its review.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/harness/fault_drive.hpp"
#include "tests/harness/run_driver.hpp"
#include "tests/harness/run_folder.hpp"
#include "tests/harness/run_texts.hpp"
#include "tests/harness/scratch.hpp"
#include "tests/harness/screen_rows.hpp"

namespace molvanex::scenario {

using namespace molvanex::testing;
// The run's own titles (run_state.hpp) have the same names and texts.
using testing::kReviewTitle;
using testing::kTitle;

// The run's three files.
inline constexpr std::string_view kTemplate = kTemplateName;
inline constexpr std::string_view kWorking = "ZIRVO.BIN";
inline constexpr std::string_view kTarget = "ZIRVO.EXE";

// Whether a FUSE drive can be mounted here: root and /dev/fuse.
inline bool CanMount() { return ::geteuid() == 0 && std::filesystem::exists("/dev/fuse"); }

#define SKIP_UNLESS_MOUNTS_WORK()                                                          \
    do {                                                                                   \
        if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse to mount a FUSE drive"; \
    } while (false)

// The attribute bytes of the run's colours: body text brown (6), the entry
// format red (4), the warning blinking red (4 + 128).
inline constexpr int kBrownAttribute = 6;
inline constexpr int kRedAttribute = 4;
inline constexpr int kBlinkingRedAttribute = 132;

// Rows 1 to 5 and 25 as the start screen leaves them, with their colours.
inline void ExpectStartScreen(const RunDriver& run) {
    for (int row = 1; row <= 5; ++row)
        EXPECT_EQ(run.Row(row), kStartRows[row - 1]) << "row " << row;
    EXPECT_EQ(run.Row(25), kTitle);
    for (const StartCell& cell : kStartCells) {
        const int attribute = cell.colour == StartColour::Brown ? kBrownAttribute
                              : cell.colour == StartColour::Red ? kRedAttribute
                                                                : kBlinkingRedAttribute;
        EXPECT_EQ(run.Attribute(cell.row, cell.column), attribute)
            << "row " << cell.row << ", column " << cell.column;
    }
}

// Rows 6 to 11: the question before an existing ZIRVO.EXE is destroyed.
inline void ExpectOverwriteWarning(const RunDriver& run) {
    EXPECT_TRUE(
        RowsAre(run, 6,
                {"WARNING!  A copy of ZIRVO.EXE is already on this disk.  If you proceed with",
                 "the customization process, it will be destroyed.", "",
                 "Please press 'Y' to confirm that you wish to proceed and have the old copy",
                 "of ZIRVO.EXE erased.  Pressing ANY OTHER KEY will cause the process to be",
                 kOverwriteQuestionEnd}));
    EXPECT_EQ(run.Attribute(6, 1), kBrownAttribute);
}

// The rate screen freshly drawn, its first prompt waiting for a key.
inline void ExpectRateScreen(const RunDriver& run) {
    EXPECT_TRUE(
        RowsAre(run, 1,
                {"",
                 "",
                 kStepTwo,
                 "",
                 "The following information must be entered in PER MINUTE costs, and in the",
                 "format:",
                 "",
                 "        N.NNN",
                 "",
                 "that is, one digit for dollars per minute (or a zero), a decimal point,",
                 "then two digits for cents per minute, then one digit for tenths of a cent",
                 "per minute (or a zero).  MOLVANEX will not proceed until you have entered",
                 "the proper information.  See the ZIRVO.DOC file for information on how to",
                 "calculate your proper per-minute charges...",
                 "",
                 Trimmed(kLowPrompt),
                 "",
                 "",
                 "",
                 "",
                 "",
                 "",
                 "",
                 "",
                 kTitle}));
    for (int column = 9; column <= 13; ++column) EXPECT_EQ(run.Attribute(8, column), kRedAttribute);
    for (int row : {3, 5, 10, 14, kLowPromptRow, 25})
        EXPECT_EQ(run.Attribute(row, 1), kBrownAttribute);
    EXPECT_EQ(run.Cursor(), (std::pair<int, int>{kLowPromptRow, kEntryColumn}));
    EXPECT_TRUE(run.CursorShown());
}

// The review screen with both rates, waiting for the answer.
inline void ExpectReviewScreen(const RunDriver& run, std::string_view low, std::string_view high) {
    EXPECT_TRUE(RowsAre(
        run, 1,
        {"", "", "Ready to complete customization!  Please review the following information",
         "to ensure that it is correct.  If you are ready to proceed, press the 'Y' key",
         "to customize ZIRVO.  If you do NOT press 'Y', then you will have a copy of",
         "ZIRVO set up for CompuServe's 1200/2400/9600 baud access rates effective as",
         "of 04/01/1991.", "", std::string(kLowReviewLabel) + std::string(low), "",
         std::string(kHighReviewLabel) + std::string(high), "", kReviewQuestion}));
    EXPECT_EQ(run.Row(25), kReviewTitle);
    for (int row : {3, 9, 11, 13, 25}) EXPECT_EQ(run.Attribute(row, 1), kBrownAttribute) << row;
    EXPECT_EQ(run.Attribute(9, 46), kBrownAttribute);
    EXPECT_FALSE(run.CursorShown());
}

// Scripts a run up to its review: both answers typed ahead, each ended with
// Enter; when the program then waits at the review, `at_review` runs (to
// look at the screen and the files, and to type the answer).
inline void WalkToReview(RunDriver& run, std::string_view low, std::string_view high,
                         std::function<void()> at_review) {
    run.Type(std::string(low) + "\r" + std::string(high) + "\r");
    run.WhenWaiting(std::move(at_review));
}

// A run of the program inside a FaultDrive's mount: a scratch folder with
// "backing" (the medium, holding the template) served at "mnt", where the
// program works.
class OnDrive {
public:
    OnDrive() {
        std::filesystem::create_directory(dir_ / "backing");
        std::filesystem::create_directory(dir_ / "mnt");
        medium_.emplace(RunFolder::In(dir_ / "backing"));
        drive_ = std::make_unique<FaultDrive>(medium_->path(), dir_ / "mnt");
        run_ = std::make_unique<RunDriver>(dir_ / "mnt");
    }

    RunDriver& run() { return *run_; }
    FaultDrive& drive() { return *drive_; }
    RunFolder& medium() { return *medium_; }
    const std::string& image() const { return medium_->image(); }
    std::filesystem::path Backing(std::string_view name) const { return *medium_ / name; }

private:
    ScratchDir dir_;
    std::optional<RunFolder> medium_;
    std::unique_ptr<FaultDrive> drive_;
    // Declared last: the program goes before its drive is unmounted.
    std::unique_ptr<RunDriver> run_;
};

}  // namespace molvanex::scenario
