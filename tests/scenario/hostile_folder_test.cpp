// A folder whose entries change under the run, or hold odd entries: the file
// checked is the file used, in-process on real files and on the FUSE test
// drive, whose calls are the moments at which an entry is swapped.
//   - the template: only a regular file opens, nothing waits on a FIFO or
//     reads a device, and the copy takes the very file the checks passed,
//     unchanged and never past its length;
//   - the working copy: only the file the copy made is patched and renamed
//     to ZIRVO.EXE; whatever stands under its name instead is neither written
//     nor installed, and the run ends on 250:0002;
//   - a strict umask, or a leftover ZIRVO.BIN of any mode, never blocks a run;
//   - a second process flipping the template during 100 runs never gets a
//     wrong ZIRVO.EXE made.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/signals.hpp"
#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

namespace fs = std::filesystem;

const std::string kWrongWorkingCopy = std::string(kFatalError250) + ":0002";
const std::string kWrongTemplate = std::string(kFatalError250) + ":0001";
constexpr std::string_view kFatal75 = "Fatal error, error code is:  75";

bool ScreenShows(const RunDriver& run, std::string_view line) {
    return run.ScreenText().find(line) != std::string::npos;
}

// What stands under `name`: 'f' a file (with its bytes), 'l' a link (with
// its text), 'p' a FIFO, 'd' a folder, '-' nothing.
struct Entry {
    char kind = '-';
    ino_t inode = 0;
    std::string content;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << e.kind << " inode " << e.inode << ", " << e.content.size() << " bytes";
}

Entry EntryAt(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    Entry e{'d', st.st_ino, {}};
    if (S_ISREG(st.st_mode)) {
        e.kind = 'f';
        e.content = ReadFile(path);
    } else if (S_ISLNK(st.st_mode)) {
        e.kind = 'l';
        e.content = fs::read_symlink(path).string();
    } else if (S_ISFIFO(st.st_mode)) {
        e.kind = 'p';
    }
    return e;
}

// Every entry of `dir`, by name.
std::map<std::string, Entry> ReadFolder(const fs::path& dir) {
    std::map<std::string, Entry> entries;
    for (const auto& item : fs::directory_iterator(dir))
        entries[item.path().filename().string()] = EntryAt(item.path());
    return entries;
}

// ----------------------------------------------- the template is what it is

// A template that is not a regular file is never opened as one: a symbolic
// link (to an image elsewhere, to a FIFO, to a device), a FIFO, a folder.
// The first open refuses it (75) at once -- nothing waits on a FIFO -- and
// nothing is made, in the folder or where a link led.
TEST(OddTemplate, OnlyARegularFileIsOpenedAndNothingWaits) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& outside)> arrange;
    };
    const Case cases[] = {
        {"a symbolic link to an image elsewhere",
         [](const fs::path& folder, const fs::path& outside) {
             fs::rename(folder / kTemplate, outside / "IMAGE.BIN");
             fs::create_symlink(outside / "IMAGE.BIN", folder / kTemplate);
         }},
        {"a symbolic link to a FIFO",
         [](const fs::path& folder, const fs::path& outside) {
             ASSERT_EQ(::mkfifo((outside / "F").c_str(), 0644), 0);
             fs::remove(folder / kTemplate);
             fs::create_symlink(outside / "F", folder / kTemplate);
         }},
        {"a symbolic link to a device",
         [](const fs::path& folder, const fs::path&) {
             fs::remove(folder / kTemplate);
             fs::create_symlink("/dev/zero", folder / kTemplate);
         }},
        {"a FIFO",
         [](const fs::path& folder, const fs::path&) {
             fs::remove(folder / kTemplate);
             ASSERT_EQ(::mkfifo((folder / kTemplate).c_str(), 0644), 0);
         }},
        {"a folder",
         [](const fs::path& folder, const fs::path&) {
             fs::remove(folder / kTemplate);
             fs::create_directory(folder / kTemplate);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        ScratchDir outside;
        c.arrange(folder.path(), outside.path());
        const Entry before = EntryAt(folder / kTemplate);
        const auto outside_before = ReadFolder(outside.path());

        RunDriver run(folder.path());
        run.Type("x");  // answers "Press any key to end"
        EXPECT_EQ(run.Run(), 75) << run.ScreenText();
        EXPECT_FALSE(run.script_ran_out());
        EXPECT_TRUE(ScreenShows(run, kFatal75)) << run.ScreenText();
        EXPECT_EQ(EntryAt(folder / kTemplate), before);
        EXPECT_EQ(EntryAt(folder / kWorking).kind, '-');
        EXPECT_EQ(EntryAt(folder / kTarget).kind, '-');
        EXPECT_EQ(ReadFolder(outside.path()), outside_before);
    }
}

// The template changed between the signature check and the copy -- at the
// look for an old ZIRVO.EXE that comes between them -- is not copied: the
// copy takes only the file that passed, as it was. Another image (with
// another signature) under the name, the template written in place, or a
// FIFO ends on 250:0001; a link, which is not opened at all (a link to
// /dev/zero that would fill the disk among them), ends "Unable to proceed".
// The copy never outgrows the template, and nothing is installed.
TEST(SwappedTemplate, WhatIsCopiedIsWhatWasChecked) {
    SKIP_UNLESS_MOUNTS_WORK();
    struct Case {
        const char* what;
        std::function<void(const fs::path& backing, const std::string& image)> swap;
        int status;
        std::string_view shown;
    };
    const Case cases[] = {
        {"another image under the name",
         [](const fs::path& backing, const std::string& image) {
             std::string other = image;
             other.replace(43268, 8, "NULLPTR2");
             WriteFile(backing / "OTHER.BIN", other);
             fs::rename(backing / "OTHER.BIN", backing / kTemplate);
         },
         250, kWrongTemplate},
        {"the template written in place",
         [](const fs::path& backing, const std::string& image) {
             WriteFile(backing / kTemplate, image + "more");
         },
         250, kWrongTemplate},
        {"a FIFO",
         [](const fs::path& backing, const std::string&) {
             fs::remove(backing / kTemplate);
             ASSERT_EQ(::mkfifo((backing / kTemplate).c_str(), 0644), 0);
         },
         250, kWrongTemplate},
        {"a symbolic link to /dev/zero",
         [](const fs::path& backing, const std::string&) {
             fs::remove(backing / kTemplate);
             fs::create_symlink("/dev/zero", backing / kTemplate);
         },
         1, kUnableToProceed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnDrive d;
        const fs::path backing = d.drive().backing();
        const std::string image = d.image();
        d.drive().OnCall({"getattr", std::string(kTarget), std::nullopt},
                         [&] { c.swap(backing, image); });
        d.run().Type("x");  // answers "Press any key to end"
        EXPECT_EQ(d.run().Run(), c.status) << d.run().ScreenText();
        EXPECT_FALSE(d.run().script_ran_out());
        EXPECT_TRUE(ScreenShows(d.run(), c.shown)) << d.run().ScreenText();
        EXPECT_EQ(EntryAt(backing / kTarget).kind, '-');
        const Entry copy = EntryAt(backing / kWorking);
        EXPECT_LE(copy.content.size(), image.size());
    }
}

// A template that grows while it is copied: the copy stops at the length
// the check saw and, the source no longer being that file, ends on 250:0001.
TEST(SwappedTemplate, ATemplateGrowingDuringTheCopyNeitherFillsTheDiskNorPasses) {
    SKIP_UNLESS_MOUNTS_WORK();
    OnDrive d;
    const fs::path backing = d.drive().backing();
    d.drive().OnCall({"read", std::string(kTemplate), 4096}, [&] {
        std::ofstream grow(backing / kTemplate, std::ios::binary | std::ios::app);
        grow << std::string(std::size_t{1} << 20, 'Z');
    });
    d.run().Type("x");
    EXPECT_EQ(d.run().Run(), 250) << d.run().ScreenText();
    EXPECT_TRUE(ScreenShows(d.run(), kWrongTemplate)) << d.run().ScreenText();
    EXPECT_LE(EntryAt(backing / kWorking).content.size(), d.image().size());
    EXPECT_EQ(EntryAt(backing / kTarget).kind, '-');
}

// SIGTERM while the template is copied ends the program between two blocks,
// not once the copy is done: a large template cannot keep it waiting.
TEST(SwappedTemplate, ATerminationSignalEndsTheCopyBetweenTwoBlocks) {
    SKIP_UNLESS_MOUNTS_WORK();
    SignalGuard signals;
    OnDrive d;
    const fs::path backing = d.drive().backing();
    // Sent to the process while the drive serves the copy's second block:
    // the flag is set before that write returns.
    d.drive().OnCall({"write", std::string(kWorking), 4096}, [] { ::kill(::getpid(), SIGTERM); });
    EXPECT_EQ(d.run().Run(), 128 + SIGTERM) << d.run().ScreenText();
    EXPECT_LT(EntryAt(backing / kWorking).content.size(), d.image().size());
    EXPECT_EQ(EntryAt(backing / kTarget).kind, '-');
}

// ------------------------------------ only the working copy becomes ZIRVO.EXE

// What a hostile user can put under ZIRVO.BIN, made in `folder` under the
// name `as`; `outside` holds OUTSIDE.BIN, an image that would pass the
// patch's checks.
struct Planted {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& outside, const fs::path& as)> plant;
};

const Planted kPlanted[] = {
    {"a hard link to the template",
     [](const fs::path& f, const fs::path&, const fs::path& as) {
         fs::create_hard_link(f / kTemplate, as);
     }},
    {"a hard link to an image elsewhere",
     [](const fs::path&, const fs::path& o, const fs::path& as) {
         fs::create_hard_link(o / "OUTSIDE.BIN", as);
     }},
    {"a symbolic link to the template",
     [](const fs::path&, const fs::path&, const fs::path& as) {
         fs::create_symlink(kTemplate, as);
     }},
    {"a symbolic link to an image elsewhere",
     [](const fs::path&, const fs::path& o, const fs::path& as) {
         fs::create_symlink(o / "OUTSIDE.BIN", as);
     }},
    {"a dangling symbolic link", [](const fs::path&, const fs::path& o,
                                    const fs::path& as) { fs::create_symlink(o / "NONE", as); }},
    {"another copy of the image", [](const fs::path&, const fs::path& o,
                                     const fs::path& as) { fs::copy_file(o / "OUTSIDE.BIN", as); }},
    {"a 1,000-byte file", [](const fs::path&, const fs::path&,
                             const fs::path& as) { WriteFile(as, std::string(1000, 'x')); }},
    {"an empty file",
     [](const fs::path&, const fs::path&, const fs::path& as) { WriteFile(as, ""); }},
    {"a FIFO", [](const fs::path&, const fs::path&,
                  const fs::path& as) { ASSERT_EQ(::mkfifo(as.c_str(), 0644), 0); }},
    {"a folder",
     [](const fs::path&, const fs::path&, const fs::path& as) { fs::create_directory(as); }},
};

// Replaces ZIRVO.BIN in `folder` by what `planted` makes, as `mv` would: made
// first under another name, then renamed over it (a folder cannot be, so the
// old entry goes first). Made first, the new entry cannot be given the
// inode number of the working copy it replaces -- which the run holds, but
// which a FUSE drive's backing folder does not.
void Swap(const Planted& planted, const fs::path& folder, const fs::path& outside) {
    const fs::path staged = folder / "PLANTED";
    planted.plant(folder, outside, staged);
    if (fs::is_directory(fs::symlink_status(staged))) fs::remove(folder / kWorking);
    fs::rename(staged, folder / kWorking);
}

// While the review waits, ZIRVO.BIN is replaced. Y: the patch opens only the
// file the copy made, so nothing else is ever written -- a link is not
// opened at all (75), any other file is not the working copy (250:0002).
// Any other key: the rename installs only that file (250:0002). Either way
// the template and every file elsewhere keep their bytes, the planted entry
// is left as it was, and there is no ZIRVO.EXE.
TEST(SwappedWorkingCopy, AtTheReviewNothingButTheCopyIsPatchedOrInstalled) {
    for (const char* key : {"y", "n"}) {
        for (const Planted& planted : kPlanted) {
            SCOPED_TRACE(std::string(planted.what) + ", key " + key);
            RunFolder folder;
            ScratchDir outside;
            WriteFile(outside / "OUTSIDE.BIN", folder.image());
            RunDriver run(folder.path());
            Entry planted_entry;
            WalkToReview(run, "1.234", "0.987", [&] {
                Swap(planted, folder.path(), outside.path());
                planted_entry = EntryAt(folder / kWorking);
                run.Type(key);
            });
            run.TypeWhenWaiting("x");  // answers "Press any key to end"

            const int status = run.Run();
            EXPECT_FALSE(run.script_ran_out()) << run.ScreenText();
            // The patch opens only a regular file: anything else is refused
            // as an open is.
            const bool refused_by_the_open =
                std::string_view(key) == "y" && planted_entry.kind != 'f';
            if (refused_by_the_open) {
                EXPECT_EQ(status, 75) << run.ScreenText();
                EXPECT_TRUE(ScreenShows(run, kFatal75)) << run.ScreenText();
            } else {
                EXPECT_EQ(status, 250) << run.ScreenText();
                EXPECT_TRUE(ScreenShows(run, kWrongWorkingCopy)) << run.ScreenText();
            }
            folder.ExpectTemplateKept();
            EXPECT_TRUE(SameBytes(ReadFile(outside / "OUTSIDE.BIN"), folder.image()));
            EXPECT_EQ(EntryAt(folder / kTarget).kind, '-');
            EXPECT_EQ(EntryAt(folder / kWorking), planted_entry);
        }
    }
}

// The swap comes later, at the very call that renames: between the last look
// and the rename. Whatever was renamed is put back under ZIRVO.BIN, never
// left as ZIRVO.EXE, and the run ends on 250:0002 -- after Y and after any
// other key, on a medium with hard links and the no-replace rename and on
// one with neither (as FAT).
TEST(SwappedWorkingCopy, AtTheRenameNothingButTheCopyIsInstalled) {
    SKIP_UNLESS_MOUNTS_WORK();
    for (const bool fat : {false, true}) {
        for (const char* key : {"y", "n"}) {
            for (const Planted& planted : kPlanted) {
                SCOPED_TRACE(std::string(planted.what) + ", key " + key +
                             (fat ? ", no links" : ""));
                OnDrive d;
                ScratchDir outside;
                WriteFile(outside / "OUTSIDE.BIN", d.image());
                const fs::path backing = d.drive().backing();
                d.drive().SetWithoutLinksOrNoReplace(fat);
                Entry planted_entry;
                d.drive().OnCall({"rename", std::string(kWorking), std::nullopt}, [&] {
                    Swap(planted, backing, outside.path());
                    planted_entry = EntryAt(backing / kWorking);
                });
                WalkToReview(d.run(), "1.234", "0.987", [&] { d.run().Type(key); });
                d.run().TypeWhenWaiting("x");

                EXPECT_EQ(d.run().Run(), 250) << d.run().ScreenText();
                EXPECT_FALSE(d.run().script_ran_out());
                EXPECT_TRUE(ScreenShows(d.run(), kWrongWorkingCopy)) << d.run().ScreenText();
                EXPECT_TRUE(SameBytes(ReadFile(backing / kTemplate), d.image()));
                EXPECT_TRUE(SameBytes(ReadFile(outside / "OUTSIDE.BIN"), d.image()));
                EXPECT_EQ(EntryAt(backing / kTarget).kind, '-');
                EXPECT_EQ(EntryAt(backing / kWorking), planted_entry);
            }
        }
    }
}

// ZIRVO.BIN replaced by a hard link to the template right after Y, at the
// patch's open: the template is not patched.
TEST(SwappedWorkingCopy, RightAfterYTheTemplateIsNotPatched) {
    SKIP_UNLESS_MOUNTS_WORK();
    OnDrive d;
    const fs::path backing = d.drive().backing();
    d.drive().OnCall({"open", std::string(kWorking), std::nullopt}, [&] {
        fs::remove(backing / kWorking);
        fs::create_hard_link(backing / kTemplate, backing / kWorking);
    });
    WalkToReview(d.run(), "1.234", "0.987", [&] { d.run().Type("y"); });
    d.run().TypeWhenWaiting("x");
    EXPECT_EQ(d.run().Run(), 250) << d.run().ScreenText();
    EXPECT_TRUE(ScreenShows(d.run(), kWrongWorkingCopy)) << d.run().ScreenText();
    EXPECT_TRUE(SameBytes(ReadFile(backing / kTemplate), d.image()));
    EXPECT_EQ(EntryAt(backing / kTarget).kind, '-');
}

// --------------------------------------------------------- permissions

// A strict umask leaves the working copy its owner's to write, so the run
// customizes; and a leftover ZIRVO.BIN of any mode (as such a run used to
// leave behind) is only a name to the next run.
TEST(Permissions, NoUmaskNorLeftoverModeBlocksARun) {
    struct Case {
        mode_t umask;
        std::optional<mode_t> leftover;  // a ZIRVO.BIN there before the run
    };
    const Case cases[] = {{0277, std::nullopt}, {0377, std::nullopt}, {0777, std::nullopt},
                          {022, 0400},          {022, 0000},          {0277, 0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask << ", leftover "
                                          << (c.leftover ? int(*c.leftover) : -1));
        RunFolder folder;
        if (c.leftover) {
            WriteFile(folder / kWorking, "leftover");
            fs::permissions(folder / kWorking, fs::perms(*c.leftover));
        }
        RunDriver run(folder.path());
        WalkToReview(run, "1.234", "0.987", [&] { run.Type("y"); });
        const mode_t old_umask = ::umask(c.umask);
        const int status = run.Run();
        ::umask(old_umask);
        EXPECT_EQ(status, 0) << run.ScreenText();
        EXPECT_TRUE(ScreenShows(run, kCustomized)) << run.ScreenText();
        folder.ExpectFiles({{"ZIRVO.EXE", WithRates(folder.image(), "0.987", "1.234")}});
    }
}

// ------------------------------------------------------------ the race

// A second process flips the template between ZIRVO 2.0's image, another
// image (another signature) and a symbolic link to it, as fast as it can,
// while 100 runs go on in the folder. Each run ends customized from the good
// image, or refuses (a wrong template, a template not opened): never a
// ZIRVO.EXE made from anything else, and neither image is ever written.
TEST(Race, AProcessFlippingTheTemplateNeverGetsAWrongProgramMade) {
    RunFolder folder;
    ScratchDir store;
    const std::string good = folder.image();
    std::string bad = good;
    bad.replace(43268, 8, "NULLPTR2");
    WriteFile(store / "GOOD.BIN", good);
    WriteFile(store / "BAD.BIN", bad);
    const std::string expected = WithRates(good, "0.987", "1.234");

    const std::string template_path = (folder / kTemplate).string();
    const std::string staging = (folder / ".flip").string();
    const std::string good_path = (store / "GOOD.BIN").string();
    const std::string bad_path = (store / "BAD.BIN").string();
    const pid_t flipper = ::fork();
    ASSERT_GE(flipper, 0);
    if (flipper == 0) {
        // Only system calls here: the child of a test process.
        for (unsigned i = 0;; ++i) {
            ::unlink(staging.c_str());
            switch (i % 3) {
                case 0:
                    (void)::link(good_path.c_str(), staging.c_str());
                    break;
                case 1:
                    (void)::link(bad_path.c_str(), staging.c_str());
                    break;
                default:
                    (void)::symlink(bad_path.c_str(), staging.c_str());
                    break;
            }
            (void)::rename(staging.c_str(), template_path.c_str());
        }
    }

    int customized = 0, refused = 0;
    std::vector<std::string> wrong;
    for (int i = 0; i < 100; ++i) {
        fs::remove(folder / kWorking);
        fs::remove(folder / kTarget);
        RunDriver run(folder.path());
        // Typed ahead: a run that ends on a fatal screen takes its first
        // key as the answer to "Press any key to end".
        run.Type("1.234\r0.987\ry");
        const int status = run.Run();
        const Entry made = EntryAt(folder / kTarget);
        const bool right = made.kind == 'f' && made.content == expected;
        if (status == 0 && right) {
            ++customized;
        } else if (status != 0 && made.kind == '-') {
            ++refused;
        } else {
            wrong.push_back("run " + std::to_string(i) + ": status " + std::to_string(status) +
                            ", ZIRVO.EXE " + made.kind + "\n" + run.ScreenText());
        }
    }
    ::kill(flipper, SIGKILL);
    ::waitpid(flipper, nullptr, 0);

    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong results; the first:\n" << wrong.front();
    EXPECT_EQ(customized + refused, 100);
    EXPECT_TRUE(SameBytes(ReadFile(store / "GOOD.BIN"), good));
    EXPECT_TRUE(SameBytes(ReadFile(store / "BAD.BIN"), bad));
    std::cout << "[ race ] 100 runs: " << customized << " customized, " << refused << " refused, "
              << wrong.size() << " wrong\n";
}

}  // namespace
}  // namespace molvanex::scenario
