// Names that match without regard to letter case: the pure matching rules,
// and the lookup of a name in a real folder.
#include "services/files/name_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/harness/scratch.hpp"

namespace molvanex {
namespace {

using testing::ScratchDir;
using testing::WriteFile;

TEST(NamesMatch, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool match;
    };
    const Case cases[] = {
        {"ZIRVO20.BIN", "zirvo20.bin", true},
        {"Zirvo.Exe", "zIRVO.eXE", true},
        {"", "", true},
        {"ZIRVO.BIN", "ZIRVO.BI", false},  // a prefix is not a match
        {"ZIRVO.BIN", "ZIRVO.BIM", false},
        // Bytes 0x20 apart that are not letters must not fold together.
        {"[", "{", false},
        {"@", "`", false},
        {"1", "\x11", false},
        // Nor do letters outside ASCII (Latin-1 e-acute and E-acute).
        {"\xe9", "\xc9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NamesMatch(c.a, c.b), c.match) << c.a << " vs " << c.b;
        EXPECT_EQ(NamesMatch(c.b, c.a), c.match) << c.b << " vs " << c.a;
    }
}

TEST(WildcardMatch, StarAndQuestionMarkWithoutRegardToCase) {
    struct Case {
        std::string_view pattern, name;
        bool match;
    };
    const Case cases[] = {
        {"*.BIN", "zirvo20.bin", true},
        {"*.BIN", "ZIRVO.BINX", false},
        {"*.BIN", ".BIN", true},
        {"ZIRVO??.BIN", "ZIRVO20.BIN", true},
        {"ZIRVO?.BIN", "ZIRVO.BIN", false},  // '?' takes exactly one character
        {"?", "", false},
        {"*", "", true},
        {"", "", true},
        {"", "A", false},
        {"A*B*C", "aXXbYc", true},
        {"A*B", "AB", true},
        {"A*B", "AXBXC", false},
        {"*X", "XXX", true},  // the star must give back what it took
        {"*AB", "AABAB", true},
        {"**", "anything", true},
        // A trailing ".*" also takes a name without an extension.
        {"*.*", "ZIRVO", true},
        {"*.*", "ZIRVO.EXE", true},
        {"ZIRVO.*", "zirvo", true},
        {"ZIRVO.*", "ZIRVOX", false},
        {"*.EXE", "ZIRVO", false},
        {"Z*.*", "ABC", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(HasWildcard, SeesStarAndQuestionMarkAnywhere) {
    EXPECT_TRUE(HasWildcard("*.BIN"));
    EXPECT_TRUE(HasWildcard("ZIRVO?.BIN"));
    EXPECT_TRUE(HasWildcard("DIR*/ZIRVO.BIN"));
    EXPECT_FALSE(HasWildcard("ZIRVO20.BIN"));
    EXPECT_FALSE(HasWildcard("[A-Z].BIN"));
}

// Lookups in a fresh folder, by names relative to it and absolute ones.
class ResolveNameTest : public ::testing::Test {
protected:
    ScratchDir dir;

    void SetUp() override {
        for (const char* name :
             {"ZIRVO20.BIN", "mixed.Txt", "dup.bin", "Dup.Bin", "DUP.BIN", "DUPE.BIN"})
            WriteFile(dir / name, name);
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        WriteFile(dir / "sub" / "Inner.Dat", "inner");
        ASSERT_EQ(::symlink("NOWHERE", (dir / "LINK").c_str()), 0);
    }
};

TEST_F(ResolveNameTest, ExactFirstThenAnyCaseThenTheUpperCaseName) {
    const std::string d = dir.path().string() + "/";
    struct Case {
        std::string name, path;
        bool found;
    };
    const Case cases[] = {
        {d + "ZIRVO20.BIN", d + "ZIRVO20.BIN", true},
        {d + "zirvo20.bin", d + "ZIRVO20.BIN", true},
        {d + "MIXED.TXT", d + "mixed.Txt", true},
        // Several differing only in case: the exact one wins, else the first
        // in byte order.
        {d + "Dup.Bin", d + "Dup.Bin", true},
        {d + "dup.bin", d + "dup.bin", true},
        {d + "dUP.bIN", d + "DUP.BIN", true},
        // Nothing matches: the upper-case name a new file gets.
        {d + "zirvo.exe", d + "ZIRVO.EXE", false},
        {d + "DUP", d + "DUP", false},
        // The directory part is used as given; only the last component folds.
        {d + "sub/inner.dat", d + "sub/Inner.Dat", true},
        {d + "SUB/inner.dat", d + "SUB/INNER.DAT", false},
        {d + "nodir/new.bin", d + "nodir/NEW.BIN", false},
        {d + "ZIRVO20.BIN/x", d + "ZIRVO20.BIN/X", false},
        // A dangling symbolic link is an entry all the same.
        {d + "link", d + "LINK", true},
        // A NUL byte makes no name.
        {d + std::string("zirvo20.bin\0x", 13), d + std::string("zirvo20.bin\0x", 13), false},
    };
    for (const Case& c : cases) {
        const ResolvedName resolved = ResolveName(c.name, "test");
        EXPECT_EQ(resolved.path, c.path) << c.name;
        EXPECT_EQ(resolved.found, c.found) << c.name;
    }
}

TEST_F(ResolveNameTest, ARelativeNameIsLookedUpInTheCurrentDirectory) {
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const ResolvedName in_cwd = ResolveName("zirvo20.bin", "test");
    const ResolvedName in_sub = ResolveName("sub/INNER.DAT", "test");
    const ResolvedName absent = ResolveName("zirvo.bin", "test");
    ASSERT_EQ(::fchdir(home), 0);
    ::close(home);

    EXPECT_EQ(in_cwd.path, "ZIRVO20.BIN");
    EXPECT_TRUE(in_cwd.found);
    EXPECT_EQ(in_sub.path, "sub/Inner.Dat");
    EXPECT_TRUE(in_sub.found);
    EXPECT_EQ(absent.path, "ZIRVO.BIN");
    EXPECT_FALSE(absent.found);
}

TEST_F(ResolveNameTest, ListDirectoryGivesEntriesInByteOrder) {
    const auto sub = ListDirectory((dir / "sub").string() + "/", "test");
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(*sub, std::vector<std::string>{"Inner.Dat"});
    const auto top = ListDirectory(dir.path().string(), "test");
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(*top, (std::vector<std::string>{"DUP.BIN", "DUPE.BIN", "Dup.Bin", "LINK",
                                              "ZIRVO20.BIN", "dup.bin", "mixed.Txt", "sub"}));
    EXPECT_FALSE(ListDirectory((dir / "missing").string(), "test").has_value());
    EXPECT_FALSE(ListDirectory((dir / "ZIRVO20.BIN").string(), "test").has_value());
}

}  // namespace
}  // namespace molvanex
