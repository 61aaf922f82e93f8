// The one line on standard error that every end but a success leaves below
// the screen: "molvanex: " and why -- the file, what was refused and the
// host's own text for it, or the check that failed, a break, the end of
// piped keys with what the run waited for, a signal, a lost terminal. Driven
// in-process on real folders (a read-only bind mount, the FUSE test drive,
// an unprivileged child in a read-only folder), the screens checked as they
// were before the line existed: it never shows on them.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/signals.hpp"
#include "run/template_layout.hpp"
#include "tests/scenario/scenario_support.hpp"
#include "tools/sample_template.hpp"

namespace molvanex::scenario {
namespace {

namespace fs = std::filesystem;

const std::string kFatal250At0001 = std::string(kFatalError250) + ":0001";
const std::string kWrongSignature =
    "ZIRVO20.BIN: not ZIRVO 2.0 (no signature at offset 43268 = 0xA904)";

// The line as the program writes it for `reason`.
std::string Line(std::string_view reason) { return "molvanex: " + std::string(reason) + "\n"; }

// The screen never shows the line: it goes to standard error, apart.
void ExpectLineOffTheScreen(const RunDriver& run) {
    EXPECT_EQ(run.ScreenText().find("molvanex:"), std::string::npos) << run.ScreenText();
    EXPECT_EQ(run.output().find("molvanex:"), std::string::npos);
}

bool ScreenShows(const RunDriver& run, std::string_view text) {
    return run.ScreenText().find(text) != std::string::npos;
}

// One way a run ends in a folder of its own: what is put there, the keys
// (typed ahead; `ends_input` ends them after that, as a pipe ends; `late`
// typed once the program waits with nothing left to read), and what the end
// must be.
struct EndCase {
    const char* what;
    std::function<void(RunFolder&)> arrange;
    std::string keys;
    bool ends_input;
    std::string late;
    int status;
    std::string reason;
    // A text the screen shows at the end, as it did before the line existed.
    std::string_view shown;
};

void RemoveTemplate(RunFolder& folder) { fs::remove(folder / kTemplate); }

std::vector<EndCase> EndCases() {
    const auto none = [](RunFolder&) {};
    return {
        {"no template", RemoveTemplate, "", false, "", 1, "ZIRVO20.BIN: missing or empty", kSorry},
        {"an empty template", [](RunFolder& f) { WriteFile(f / kTemplate, ""); }, "", false, "", 1,
         "ZIRVO20.BIN: missing or empty", kSorry},
        {"a folder as the template",
         [](RunFolder& f) {
             RemoveTemplate(f);
             fs::create_directory(f / kTemplate);
         },
         "x", false, "", 75, "ZIRVO20.BIN: cannot open: Is a directory",
         "Fatal error, error code is:  75"},
        {"a folder as the working copy", [](RunFolder& f) { fs::create_directory(f / kWorking); },
         "", false, "", 1, "ZIRVO.BIN: cannot replace: Is a directory", kUnableToProceed},
        {"a folder as ZIRVO.EXE, customized",
         [](RunFolder& f) { fs::create_directory(f / kTarget); },
         "1.234\r\ry"
         "x",
         false, "", 58, "ZIRVO.BIN: cannot rename to ZIRVO.EXE: File already exists",
         "Fatal error, error code is:  58"},
        {"a folder as ZIRVO.EXE, declined", [](RunFolder& f) { fs::create_directory(f / kTarget); },
         "\r\rn"
         "x",
         false, "", 58, "ZIRVO.BIN: cannot rename to ZIRVO.EXE: File already exists",
         "Fatal error, error code is:  58"},
        {"a read-only ZIRVO.EXE confirmed", [](RunFolder& f) { f.AddOldProgram(0444); },
         "y"
         "x",
         false, "", 75, "ZIRVO.EXE: cannot delete: Path/File access error",
         "Fatal error, error code is:  75"},
        {"Ctrl-C at the 9600-baud prompt", none, "1.234\r0.9\x03", false, "x", 130,
         "break (Ctrl-C)", "0.9*Break*"},
        {"the keys end before the answer to erase ZIRVO.EXE",
         [](RunFolder& f) { f.AddOldProgram(); }, "", true, "", 130,
         "end of input before the answer to erase ZIRVO.EXE", kOverwriteQuestionEnd},
        {"the keys end before the 1200/2400-baud rate", none, "1.2", true, "", 130,
         "end of input before the 1200/2400-baud rate", "1.2*Break*"},
        {"the keys end before the 9600-baud rate", none, "1.234\r", true, "", 130,
         "end of input before the 9600-baud rate", "*Break*"},
        {"the keys end before the answer to customize", none, "1.234\r\r", true, "", 130,
         "end of input before the answer to customize", kReviewQuestion},
        {"the keys end at a fatal error", [](RunFolder& f) { f.AddOldProgram(0444); }, "y", true,
         "", 130,
         "ZIRVO.EXE: cannot delete: Path/File access error; end of input before the key to end",
         kPressAnyKeyToEnd},
        // No key left when the program waits: the scripted terminal is gone.
        {"the terminal lost at the review", none, "1.234\r\r", false, "", 1, "terminal lost",
         kReviewQuestion},
    };
}

TEST(EndReason, EachEndSaysWhyInOneLineOffTheScreen) {
    for (const EndCase& c : EndCases()) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        c.arrange(folder);
        RunDriver run(folder.path());
        run.Type(c.keys);
        if (c.ends_input) run.terminal().EndInput();
        if (!c.late.empty()) run.TypeWhenWaiting(c.late);
        EXPECT_EQ(run.Run(), c.status) << run.ScreenText();
        EXPECT_EQ(run.end_report(), (EndReport{c.status, c.reason}));
        EXPECT_EQ(run.ErrorLine(), Line(c.reason));
        EXPECT_TRUE(ScreenShows(run, c.shown)) << run.ScreenText();
        ExpectLineOffTheScreen(run);
    }
}

// Every template the signature check refuses says so, and where, as a hex
// dump shows the place: offset 43268 from the start of the file.
TEST(EndReason, AWrongTemplateNamesTheSignatureAndWhereItIsLookedFor) {
    for (const WrongTemplate& c : kWrongTemplates) {
        SCOPED_TRACE(c.what);
        RunFolder folder(c.options);
        RunDriver run(folder.path());
        run.Type("x");
        EXPECT_EQ(run.Run(), 250);
        EXPECT_EQ(run.ErrorLine(), Line(kWrongSignature));
        EXPECT_TRUE(ScreenShows(run, kFatal250At0001)) << run.ScreenText();
        ExpectLineOffTheScreen(run);
        folder.ExpectFiles({});
    }
}

// A working copy whose fields are not as the copy left them names the field
// (a rate by its shipped text) and its offset.
TEST(EndReason, AFieldNotAsShippedNamesTheFieldItsTextAndItsOffset) {
    struct Case {
        sample::Broken broken;
        const char* reason;
        const char* suffix;
    };
    const Case cases[] = {
        {sample::Broken::HighSpeedRate,
         "ZIRVO.BIN: not as copied (no rate 0.380 at offset 43304 = 0xA928)", ":0002"},
        {sample::Broken::LowSpeedRate,
         "ZIRVO.BIN: not as copied (no rate 0.213 at offset 43314 = 0xA932)", ":0002"},
        {sample::Broken::ZeroMark,
         "ZIRVO.BIN: not as copied (no zero mark at offset 43468 = 0xA9CC)", ":0003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        RunFolder folder({48000, c.broken, 20});
        RunDriver run(folder.path());
        run.Type(
            "1.234\r0.987\ry"
            "x");
        EXPECT_EQ(run.Run(), 250);
        EXPECT_EQ(run.ErrorLine(), Line(c.reason));
        EXPECT_TRUE(ScreenShows(run, std::string(kFatalError250) + c.suffix)) << run.ScreenText();
        ExpectLineOffTheScreen(run);
    }
}

// An end the user chose is a success: no line at all.
TEST(EndReason, ASuccessSaysNothing) {
    struct Case {
        const char* what;
        bool old_program;
        std::string keys;
    };
    const Case cases[] = {
        {"customized", false, "1.234\r\ry"},
        {"declined at the review", false, "\r\rn"},
        {"the old ZIRVO.EXE kept", true, "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        if (c.old_program) folder.AddOldProgram();
        RunDriver run(folder.path());
        run.Type(c.keys);
        EXPECT_EQ(run.Run(), 0) << run.ScreenText();
        EXPECT_EQ(run.end_report(), (EndReport{0, ""}));
        EXPECT_EQ(run.ErrorLine(), "");
    }
}

// SIGTERM during the pause after the copy: the run ends by it before it
// waits for a rate.
TEST(EndReason, ATerminationSignalIsNamed) {
    {
        SignalGuard signals;
        RunFolder folder;
        RunDriver run(folder.path());
        run.clock().on_sleep = [](std::chrono::nanoseconds) { ::kill(::getpid(), SIGTERM); };
        EXPECT_EQ(run.Run(), 128 + SIGTERM);
        EXPECT_EQ(run.ErrorLine(), Line("terminated by SIGTERM"));
        EXPECT_TRUE(ScreenShows(run, kStepTwo)) << run.ScreenText();
        ExpectLineOffTheScreen(run);
    }
    // The flag stays set once the program is on its way out; a new guard
    // clears it for whatever runs next in this process.
    SignalGuard cleared;
}

// A read-only folder as mounted: the template opens and passes, the copy's
// create meets EROFS, which is a write-protected medium (70).
TEST(EndReason, AReadOnlyMountNamesTheWorkingCopyAndTheFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind-mount a folder read-only";
    ScratchDir dir;
    fs::create_directory(dir / "medium");
    RunFolder medium = RunFolder::In(dir / "medium");
    ReadOnlyBindMount mount(dir / "medium", dir / "ro");
    RunDriver run(mount.path());
    run.Type("x");
    EXPECT_EQ(run.Run(), 70) << run.ScreenText();
    EXPECT_EQ(run.ErrorLine(), Line("ZIRVO.BIN: cannot create: Read-only file system"));
    EXPECT_TRUE(RowsAre(
        run, 6, {kStepOne, "Fatal error, error code is:  70", kContact, kPressAnyKeyToEnd, ""}));
    ExpectLineOffTheScreen(run);
}

// On the FUSE test drive: a full disk ends "Unable to proceed" with the
// write refused; a drive not ready whose prompt meets the end of the keys
// says both; a close that fails as the program ends (an error no handler can
// take) says what failed last, as its report on the screen does.
TEST(EndReason, ADriveFaultNamesTheFileAndTheHostError) {
    SKIP_UNLESS_MOUNTS_WORK();
    {
        SCOPED_TRACE("disk full");
        OnDrive d;
        d.drive().SetSpaceLimit(10000);
        EXPECT_EQ(d.run().Run(), 1) << d.run().ScreenText();
        EXPECT_EQ(d.run().ErrorLine(), Line("ZIRVO.BIN: cannot write: No space left on device"));
        EXPECT_TRUE(ScreenShows(d.run(), kUnableToProceed)) << d.run().ScreenText();
        ExpectLineOffTheScreen(d.run());
    }
    {
        SCOPED_TRACE("drive not ready, then no more keys");
        OnDrive d;
        d.drive().FailOnce({"create", std::string(kWorking), std::nullopt}, ENOMEDIUM);
        d.run().terminal().EndInput();
        EXPECT_EQ(d.run().Run(), 130) << d.run().ScreenText();
        EXPECT_EQ(d.run().ErrorLine(),
                  Line("ZIRVO.BIN: cannot create: No medium found; end of input before the "
                       "key to retry"));
        EXPECT_TRUE(ScreenShows(d.run(), kPressAnyKeyToContinue)) << d.run().ScreenText();
        ExpectLineOffTheScreen(d.run());
    }
    {
        SCOPED_TRACE("a failed write, then a failed close at the end");
        OnDrive d;
        const auto high_rate_offset = layout::kHighSpeedRateField.byte_offset();
        d.drive().FailOnce({"write", std::string(kWorking), high_rate_offset}, EACCES);
        d.run().Type("\r\ry");
        d.run().WhenWaiting([&] {
            EXPECT_TRUE(ScreenShows(d.run(), "Fatal error, error code is:  75"));
            d.drive().FailOnce({"flush", std::string(kWorking), std::nullopt}, EIO);
            d.run().Type("x");
        });
        d.run().TypeWhenWaiting("x");  // "Hit any key to return to system"
        EXPECT_EQ(d.run().Run(), 57) << d.run().ScreenText();
        EXPECT_EQ(d.run().ErrorLine(), Line("ZIRVO.BIN: cannot close: Input/output error"));
        EXPECT_TRUE(ScreenShows(d.run(), "Device I/O error in line 0")) << d.run().ScreenText();
        ExpectLineOffTheScreen(d.run());
    }
}

// A read-only folder as an ordinary user meets it: the create is refused
// with EACCES, and the run ends "Unable to proceed". The run goes in a
// child that has given up root (which a folder's mode does not stop), and
// the child hands back what the parent judges: the status, the line and the
// screen.
TEST(EndReason, AReadOnlyFolderAsAnOrdinaryUserSaysPermissionDenied) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    constexpr uid_t kNobody = 65534;
    RunFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        int code = 2;
        if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
            ::setresuid(kNobody, kNobody, kNobody) == 0) {
            RunDriver run(folder.path());
            const int status = run.Run();
            const std::string report =
                std::to_string(status) + "\n" + run.ErrorLine() + run.ScreenText() + "\n";
            code = ::write(pipe_fds[1], report.data(), report.size()) ==
                           static_cast<ssize_t>(report.size())
                       ? 0
                       : 3;
        }
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ::chmod(folder.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
        << "the child could not become an ordinary user and report: " << wait_status;

    const std::size_t first = got.find('\n');
    const std::size_t second = got.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << got;
    EXPECT_EQ(got.substr(0, first), "1");
    EXPECT_EQ(got.substr(first + 1, second - first),
              Line("ZIRVO.BIN: cannot create: Permission denied"));
    const std::string screen = got.substr(second + 1);
    EXPECT_NE(screen.find(std::string(kStepOne) + "\n" + std::string(kUnableToProceed)),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("molvanex:"), std::string::npos) << screen;
    folder.ExpectFiles({});
}

}  // namespace
}  // namespace molvanex::scenario
