// Shared pieces of the end-to-end tests: a scratch folder with a template in
// it, the real program started there on an 80 x 25 pseudo-terminal, and the
// checks every run's screen and exit must pass.
#pragma once

#include <termios.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/harness/scratch.hpp"
#include "tests/harness/terminal_session.hpp"
#include "tools/sample_template.hpp"

namespace molvanex::e2e {

using testing::CellInfo;
using testing::ScratchDir;
using testing::TerminalSession;

inline constexpr std::string_view kTitle =
    "Molvanex - Patches ZIRVO Version 2.0 to change cost estimates";
inline constexpr std::string_view kReviewTitle =
    "Molvanex - Patches ZIRVO version 2.0 to change cost estimates";

// Terminal palette indices of the PC colours the run uses.
inline constexpr int kBrown = 3;  // PC 6, the terminal's dark yellow
inline constexpr int kRed = 1;    // PC 4
inline constexpr int kBlack = 0;

// Every file of a folder with its contents.
inline std::map<std::string, std::string> Files(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = testing::ReadFile(entry.path());
    return files;
}

inline std::unique_ptr<TerminalSession> Start(const std::filesystem::path& cwd) {
    testing::SessionOptions options;
    options.cwd = cwd;
    return std::make_unique<TerminalSession>(options);
}

// Rows 3 to 5 and 25 as the start screen leaves them, with their colours.
inline void ExpectStartScreen(const TerminalSession& s) {
    EXPECT_EQ(s.Row(25), kTitle);
    EXPECT_EQ(s.Row(1), "");
    EXPECT_EQ(s.Row(2), "");
    EXPECT_EQ(s.Row(3),
              "WARNING!  This program works ONLY with ZIRVO Version 2.0 - use with ANY other");
    EXPECT_EQ(s.Row(4), "version of ZIRVO may result in permanent damage to your disk!");
    EXPECT_EQ(s.Row(5), "");
    for (int col = 1; col <= 10; ++col) {
        const CellInfo cell = s.Cell(3, col);
        EXPECT_EQ(cell.fg, kRed) << "col " << col;
        EXPECT_TRUE(cell.blink) << "col " << col;
        EXPECT_EQ(cell.bg, kBlack) << "col " << col;
    }
    for (int col : {11, 40, 77}) {
        EXPECT_EQ(s.Cell(3, col).fg, kRed) << "col " << col;
        EXPECT_FALSE(s.Cell(3, col).blink) << "col " << col;
    }
    EXPECT_EQ(s.Cell(4, 1).fg, kRed);
    EXPECT_FALSE(s.Cell(4, 1).blink);
    EXPECT_EQ(s.Cell(25, 1).fg, kBrown);
    EXPECT_EQ(s.Cell(25, 1).bg, kBlack);
    EXPECT_FALSE(s.Cell(25, 1).blink);
}

// After the program ended: the terminal mode is what it was, the cursor is
// shown again, and the normal screen was used throughout.
inline void ExpectTerminalHandedBack(const TerminalSession& s) {
    const struct termios before = s.InitialTermios();
    const struct termios after = s.SlaveTermios();
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_TRUE(s.CursorState().visible);
    EXPECT_FALSE(s.UsedAltScreen());
}

inline std::string MakeTemplate(const sample::TemplateOptions& options = {}) {
    return sample::MakeSampleTemplate(options);
}

}  // namespace molvanex::e2e
