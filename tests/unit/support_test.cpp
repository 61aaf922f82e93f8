// The copy that keeps the time stamp, the presence probe and the pause length,
// on real files in a fresh folder per test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "services/errors.hpp"
#include "support/copy.hpp"
#include "support/delay.hpp"
#include "support/nul_name.hpp"
#include "support/presence_probe.hpp"
#include "tests/harness/scratch.hpp"

namespace molvanex {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

std::string Nul(const std::filesystem::path& path) { return WithNul(path.string()); }

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return bytes;
}

class CopyTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::filesystem::path source = dir / "ZIRVO20.BIN";
    std::filesystem::path target = dir / "ZIRVO.BIN";
    const timespec stamp{1'000'000'123, 456'789'012};

    std::int16_t Copy() {
        std::int16_t result = 99;
        const std::int16_t returned = CopyFileKeepingStamp(Nul(source), Nul(target), result);
        EXPECT_EQ(returned, result);
        return result;
    }
};

TEST_F(CopyTest, CopiesEveryByteAndTheStampWhateverTheLength) {
    // Around the block size: empty, one block exactly, one byte more, and the
    // size of a real image.
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 12288u, 48000u}) {
        const std::string bytes = Pattern(size);
        WriteFile(source, bytes);
        testing::SetModTime(source, stamp);
        ASSERT_EQ(Copy(), 0) << size;
        EXPECT_EQ(ReadFile(target), bytes) << size;
        const struct timespec copied = testing::ModTime(target);
        EXPECT_EQ(copied.tv_sec, stamp.tv_sec) << size;
        EXPECT_EQ(copied.tv_nsec, stamp.tv_nsec) << size;
    }
}

TEST_F(CopyTest, TheCopyIsANormalWritableFileEvenFromAReadOnlySource) {
    WriteFile(source, Pattern(5000));
    ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
    const mode_t old_umask = ::umask(022);
    const std::int16_t result = Copy();
    ::umask(old_umask);
    ASSERT_EQ(result, 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(CopyTest, AnExistingTargetIsReplacedButAReadOnlyOneIsRefused) {
    WriteFile(source, "new contents");
    WriteFile(target, "a much longer old working copy that must disappear");
    ASSERT_EQ(Copy(), 0);
    EXPECT_EQ(ReadFile(target), "new contents");

    WriteFile(target, "kept");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    EXPECT_EQ(Copy(), -1);
    EXPECT_EQ(ReadFile(target), "kept");
}

TEST_F(CopyTest, AMissingSourceGivesTheDosCodeAndCreatesNothing) {
    EXPECT_EQ(Copy(), 2);
    EXPECT_FALSE(std::filesystem::exists(target));

    WriteFile(target, "untouched");
    EXPECT_EQ(Copy(), 2);
    EXPECT_EQ(ReadFile(target), "untouched");
}

TEST_F(CopyTest, NamesMatchWithoutRegardToCaseAndEndAtTheNul) {
    WriteFile(dir / "zirvo20.bin", "lower-case name on disk");
    std::int16_t result = 0;
    CopyFileKeepingStamp(Nul(dir / "ZIRVO20.BIN") + "ignored", Nul(target) + "also ignored",
                         result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(ReadFile(target), "lower-case name on disk");
}

TEST_F(CopyTest, AFullDiskGivesMinusOneAndLeavesThePartialCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    testing::TmpfsMount small(dir / "small", std::uint64_t{16} * 1024);
    WriteFile(source, Pattern(48000));
    target = dir / "small" / "ZIRVO.BIN";
    EXPECT_EQ(Copy(), -1);
    ASSERT_TRUE(std::filesystem::exists(target));
    const std::string partial = ReadFile(target);
    EXPECT_LT(partial.size(), 48000u);
    EXPECT_EQ(partial, Pattern(48000).substr(0, partial.size()));
}

TEST_F(CopyTest, AWriteProtectedMediumIsRaisedNotAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "a read-only bind mount needs root";
    std::filesystem::create_directory(dir / "disk");
    std::filesystem::create_directory(dir / "protected");
    testing::ReadOnlyBindMount protect(dir / "disk", dir / "protected");
    WriteFile(source, Pattern(100));
    target = dir / "protected" / "ZIRVO.BIN";
    std::int16_t result = 99;
    try {
        CopyFileKeepingStamp(Nul(source), Nul(target), result);
        FAIL() << "the copy answered " << result;
    } catch (const TrappedError& error) {
        EXPECT_EQ(error.number(), 70);
    }
    EXPECT_EQ(result, 99) << "an abandoned copy stores no result";
}

TEST(FileIsPresent, AnswersWhetherTheFileOpensForReading) {
    ScratchDir dir;
    WriteFile(dir / "ZIRVO.EXE", "program");
    WriteFile(dir / "READONLY.EXE", "program");
    ASSERT_EQ(::chmod((dir / "READONLY.EXE").c_str(), 0444), 0);
    std::filesystem::create_directory(dir / "FOLDER.EXE");
    struct Case {
        std::string name;
        std::int16_t expected;
    };
    for (const Case& c :
         {Case{"ZIRVO.EXE", -1}, Case{"zirvo.exe", -1}, Case{"READONLY.EXE", -1},
          Case{"ABSENT.EXE", 0}, Case{"FOLDER.EXE", 0}, Case{"NO-SUCH-DIR/ZIRVO.EXE", 0}}) {
        std::int16_t result = 99;
        EXPECT_EQ(FileIsPresent(Nul(dir / c.name), result), c.expected) << c.name;
        EXPECT_EQ(result, c.expected) << c.name;
    }
    EXPECT_EQ(ReadFile(dir / "ZIRVO.EXE"), "program");
}

TEST(DelayLength, IsEighteenTicksOf54925MicrosecondsPerSecond) {
    using std::chrono::microseconds;
    EXPECT_EQ(DelayLength(0), microseconds(0));
    EXPECT_EQ(DelayLength(1), microseconds(988'650));
    EXPECT_EQ(DelayLength(3), microseconds(2'965'950));
    EXPECT_EQ(DelayLength(5), microseconds(4'943'250));
    // The largest wait, about 18 hours, must not overflow.
    EXPECT_EQ(DelayLength(65535), microseconds(64'791'177'750));  // 17 h 59 min 51.18 s
}

}  // namespace
}  // namespace molvanex
