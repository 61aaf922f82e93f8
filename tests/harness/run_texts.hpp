// What the run writes, as the tests expect to read it back: the titles, the
// prompts and the lines that mark where a run is. Shared by the in-process
// scenarios and the end-to-end runs, so a changed text is changed once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace molvanex::testing {

// Its own namespace, so a test can take all of it in with one using-directive
// (the run itself has titles of the same names).
inline namespace texts {

inline constexpr std::string_view kTitle =
    "Molvanex - Patches ZIRVO Version 2.0 to change cost estimates";
inline constexpr std::string_view kReviewTitle =
    "Molvanex - Patches ZIRVO version 2.0 to change cost estimates";

inline constexpr std::string_view kWarningRow =
    "WARNING!  This program works ONLY with ZIRVO Version 2.0 - use with ANY other";
inline constexpr std::string_view kDamageRow =
    "version of ZIRVO may result in permanent damage to your disk!";
// The start screen, as both kinds of test judge it: rows 1 to 5 (row 25 is
// kTitle), and the cells whose colour tells the warning from the rest.
inline constexpr std::string_view kStartRows[] = {"", "", kWarningRow, kDamageRow, ""};
enum class StartColour { Brown, Red, BlinkingRed };
struct StartCell {
    int row;
    int column;
    StartColour colour;
};
inline constexpr StartCell kStartCells[] = {
    {3, 1, StartColour::BlinkingRed}, {3, 2, StartColour::BlinkingRed},
    {3, 3, StartColour::BlinkingRed}, {3, 4, StartColour::BlinkingRed},
    {3, 5, StartColour::BlinkingRed}, {3, 6, StartColour::BlinkingRed},
    {3, 7, StartColour::BlinkingRed}, {3, 8, StartColour::BlinkingRed},
    {3, 9, StartColour::BlinkingRed}, {3, 10, StartColour::BlinkingRed},
    {3, 11, StartColour::Red},        {3, 40, StartColour::Red},
    {3, 77, StartColour::Red},        {4, 1, StartColour::Red},
    {25, 1, StartColour::Brown},
};
inline constexpr std::string_view kSorry =
    "Sorry!  You must have both MOLVANEX.EXE and ZIRVO20.BIN in the current";
inline constexpr std::string_view kSorryDirectory =
    "directory or on the same disk to run MOLVANEX.EXE!";
inline constexpr std::string_view kOverwriteQuestionEnd = "aborted and the old copy kept intact.";
inline constexpr std::string_view kAbortingCustomization = "Aborting customization process!";
inline constexpr std::string_view kStepOne = "Step One:  Creating unmodified copy of ZIRVO V 2.0";
inline constexpr std::string_view kStepTwo = "Step Two: Customization of Per Minute Costs";
// The prompts as written; the screen drops the blank after the arrow until
// something is typed.
inline constexpr std::string_view kLowPrompt = "Per minute costs for 1200 or 2400 baud service => ";
inline constexpr std::string_view kHighPrompt =
    "Per minute costs for 9600 baud service         => ";
inline constexpr std::string_view kChecking = "Checking for valid information, please wait...";
inline constexpr std::string_view kLowInvalid =
    "Invalid information entered for 1200/2400 baud rates, try again...";
inline constexpr std::string_view kHighInvalid =
    "Invalid information entered for 9600 baud rates, try again...";
inline constexpr std::string_view kLowReviewLabel = "Per minute charge for 1200/2400 baud access: ";
inline constexpr std::string_view kHighReviewLabel =
    "Per minute charge for 9600 baud access     : ";
inline constexpr std::string_view kReviewQuestion =
    "Press 'Y' to customize ZIRVO, any other key to abort...";
inline constexpr std::string_view kUnableToProceed =
    "Unable to proceed with customization!  Please check the following:";
inline constexpr std::string_view kInserting = "Inserting customized rate information...";
inline constexpr std::string_view kCustomized = "ZIRVO.EXE has been customized properly!";
inline constexpr std::string_view kAbortedWithDefaults =
    "Aborting customization - you now have a copy of ZIRVO.EXE with the default";
inline constexpr std::string_view kDefaultRatesInstalled = "CompuServe access rates installed.";
inline constexpr std::string_view kDriveNotReady =
    "Drive not ready error, please check that disk is loaded and door closed.";
inline constexpr std::string_view kPressAnyKeyToContinue = "Press any key to continue";
inline constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
inline constexpr std::string_view kFatalError250 = "Fatal error has occurred, error code 250";
inline constexpr std::string_view kContact = "Please contact QEV Software with this error!";
inline constexpr std::string_view kCaptureHint =
    "(if possible, please use Shift-PrtSc to capture this screen)";
inline constexpr std::string_view kPressAnyKeyToEnd = "Press any key to end";

// Where the rate screen puts its prompts, and the first cell after either.
inline constexpr int kLowPromptRow = 16;
inline constexpr int kHighPromptRow = 18;
inline constexpr int kCheckingRow = 19;
inline constexpr int kVerdictRow = 20;
inline constexpr int kEntryColumn = 51;

// Keys as an xterm sends them.
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kDel = "\x1b[3~";
inline constexpr std::string_view kIns = "\x1b[2~";
inline constexpr std::string_view kBackspace = "\x7f";

// Where ZIRVO keeps its two rates: byte offsets from the start of the image.
inline constexpr std::size_t kHighSpeedRateOffset = 43304;  // 9600 baud
inline constexpr std::size_t kLowSpeedRateOffset = 43314;   // 1200/2400 baud

// The image with the two rate fields overwritten.
inline std::string WithRates(std::string image, std::string_view high, std::string_view low) {
    image.replace(kHighSpeedRateOffset, high.size(), high);
    image.replace(kLowSpeedRateOffset, low.size(), low);
    return image;
}

// `text` as the screen reads it back: without its trailing blanks.
inline std::string Trimmed(std::string_view text) {
    std::string trimmed(text);
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    return trimmed;
}

// A prompt's row as the screen shows it after `typed` was entered.
inline std::string Echo(std::string_view prompt, std::string_view typed) {
    return Trimmed(std::string(prompt) + std::string(typed));
}

}  // namespace texts
}  // namespace molvanex::testing
