// A drive fault at every point of a run: each call the program makes on the
// FUSE test drive, one run per call, for the kinds of run -- a customization
// with typed rates, a decline at the review, a run over an old ZIRVO.EXE
// confirmed with Y, and (for the faults the user can cure) one that keeps the
// old ZIRVO.EXE and one over an empty template.
//
// The calls are counted on a fault-free run of each kind first, so the loops
// follow the program as its storage calls change; a fault is then placed at
// the k-th counted call of a run by the drive's DecideEachCall. Counted are
// the calls the program makes itself (MadeByTheProgram, fault_drive.hpp).
//
// A fault the user can cure -- a drive not ready once, a door left open
// through two prompts, an I/O error -- must give the "Drive not ready"
// prompt, and the run must end as the fault-free one: exit status 0, the
// same files with the same bytes (and, for a decline, ZIRVO.EXE with the
// template's stamp). A fatal fault -- the medium write-protected from a call
// on, the disk full at a write, an access refusal -- must end on its own
// screen and status, with the template untouched and ZIRVO.EXE only ever
// absent, the old one, or complete.
//
// A crash and a power cut at every point are judged alike: the folder left
// (what the completed calls did; what of it had reached an ext4 disk) must
// hold the template untouched and ZIRVO.EXE only ever absent, old or
// complete, and a second run there must finish.
//
// Each test prints which calls of which stages (the line the prompt came
// below) its loop covered, and the number of runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.hpp"
#include "run/template_layout.hpp"
#include "tests/harness/fault_drive.hpp"
#include "tests/harness/loop_disk.hpp"
#include "tests/harness/run_kinds.hpp"
#include "tests/scenario/scenario_support.hpp"

namespace molvanex::scenario {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLowRate = "1.111";
constexpr std::string_view kHighRate = "2.222";

// Calls that change the medium or make it durable, or may open a file for
// writing: where a write-protected medium or a full disk can be met.
bool WriteType(const DriveOp& call) {
    static const std::set<std::string, std::less<>> kOps = {
        "create",  "mknod",   "write", "truncate", "unlink", "rename",   "link",
        "symlink", "utimens", "chmod", "chown",    "fsync",  "fsyncdir", "open"};
    return kOps.contains(call.op);
}

using Kind = RunKind;

// The kind as a test's name: "Customize".
std::string ParamName(const ::testing::TestParamInfo<Kind>& info) { return TestName(info.param); }

// Body rows 1 to 24 with the trailing empty ones dropped.
std::vector<std::string> BodyRows(const RunDriver& run) {
    std::vector<std::string> rows = run.Rows(1, 24);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// Everything a run did, as the checks need it.
struct Outcome {
    int status = -1;
    bool script_ran_out = false;
    int prompts = 0;  // "Drive not ready" prompts answered
    // The screen's line just above the first prompt: the stage it came in.
    std::string stage;
    // The last rows of a fatal screen (one that ends the run after a key).
    std::vector<std::string> fatal;
    // A wait the responder did not know, with the screen as it stood.
    std::string unexpected;
    std::string screen;  // at the end
    std::map<std::string, std::string> files;
    std::optional<timespec> target_stamp;
    std::string image;        // the template's bytes as written
    std::string old_program;  // the old ZIRVO.EXE's bytes, for an overwrite
    // The step each "Drive not ready" prompt was about to retry, in order.
    std::vector<StepId> retried;
    DriveLog log;
    std::optional<DriveOp> hit;     // the call the fault was placed at
    std::optional<LogMark> review;  // when the review was answered
};

// How the fault is placed at the k-th counted call.
struct Placement {
    std::size_t k = 0;
    CallVerdict verdict;
};

// Answers every wait of a run from what the screen shows: a key at a
// "Drive not ready" prompt (closing the door first once `door_prompts`
// prompts were shown), Y at the question about an old ZIRVO.EXE, both rates
// at the rate screen, the kind's answer at the review, and a key at a fatal
// screen. Anything else is recorded and left unanswered, so the run ends as
// if the terminal had gone away.
class Responder {
public:
    // `drive` may be null: a run on no fault drive.
    Responder(RunDriver& run, FaultDrive* drive, Kind kind, int door_prompts, Outcome& out)
        : run_(run), drive_(drive), kind_(kind), door_prompts_(door_prompts), out_(out) {}

    void Arm() {
        run_.WhenWaiting([this] { Step(); });
    }

private:
    void Step() {
        if (++steps_ > 30) return;  // a run that keeps asking: end it
        const std::vector<std::string> rows = BodyRows(run_);
        const auto last_is = [&](std::string_view text) {
            return !rows.empty() && rows.back() == text;
        };
        if (rows.size() >= 2 && rows[rows.size() - 2] == kDriveNotReady &&
            rows.back() == kPressAnyKeyToContinue) {
            if (++out_.prompts == 1) out_.stage = StageAbovePrompts(rows);
            out_.retried.push_back(run_.CurrentStep());
            if (out_.prompts >= door_prompts_ && drive_ != nullptr) drive_->SetDoorOpen(false);
            run_.Type(" ");
        } else if (last_is(kOverwriteQuestionEnd)) {
            run_.Type(kind_ == Kind::Keep ? "n" : "y");
        } else if (run_.Row(kLowPromptRow) == Trimmed(kLowPrompt) &&
                   run_.Row(kHighPromptRow).empty()) {
            run_.Type(std::string(kLowRate) + "\r" + std::string(kHighRate) + "\r");
        } else if (last_is(kReviewQuestion)) {
            if (drive_ != nullptr) out_.review = drive_->Mark();
            run_.Type(kind_ == Kind::Decline ? "n" : "y");
        } else if (last_is(kPressAnyKeyToEnd) || last_is(kHitAnyKey)) {
            out_.fatal = rows;
            run_.Type(" ");
        } else {
            out_.unexpected = run_.ScreenText();
            return;
        }
        Arm();
    }

    static std::string StageAbovePrompts(const std::vector<std::string>& rows) {
        for (std::size_t i = rows.size(); i-- > 0;) {
            const std::string& row = rows[i];
            if (row != kDriveNotReady && row != kPressAnyKeyToContinue && !row.empty()) return row;
        }
        return "(top of the screen)";
    }

    RunDriver& run_;
    FaultDrive* drive_;
    Kind kind_;
    int door_prompts_;
    Outcome& out_;
    int steps_ = 0;
};

// One run of `kind` on a fresh FUSE drive, with the fault of `placement`
// (none when nullopt) at its k-th counted call. `door_prompts`: after how
// many prompts the responder closes the door.
Outcome RunOnce(Kind kind, const std::optional<Placement>& placement, int door_prompts = 1) {
    ScratchDir dir;
    fs::create_directory(dir / "backing");
    fs::create_directory(dir / "mnt");
    sample::TemplateOptions options;
    if (kind == Kind::Empty) options.size = 0;
    RunFolder medium = RunFolder::In(dir / "backing", options);
    if (HasOldProgram(kind)) medium.AddOldProgram();
    FaultDrive drive(medium.path(), dir / "mnt");

    struct Counter {
        std::mutex mu;
        std::size_t seen = 0;
        std::optional<DriveOp> hit;
    };
    auto counter = std::make_shared<Counter>();
    if (placement) {
        drive.DecideEachCall([counter, placement = *placement](const DriveOp& call) {
            if (!MadeByTheProgram(call)) return CallVerdict{};
            std::lock_guard lock(counter->mu);
            if (counter->seen++ != placement.k) return CallVerdict{};
            counter->hit = call;
            return placement.verdict;
        });
    }
    Outcome out;
    {
        RunDriver run(dir / "mnt");
        Responder responder(run, &drive, kind, door_prompts, out);
        responder.Arm();
        out.status = run.Run();
        out.script_ran_out = run.script_ran_out();
        out.screen = run.ScreenText();
    }
    drive.ClearFaults();
    out.log = drive.Log();
    {
        std::lock_guard lock(counter->mu);
        out.hit = counter->hit;
    }
    out.files = medium.Files();
    out.image = medium.image();
    out.old_program = medium.old_program();
    if (fs::exists(medium / kTarget)) out.target_stamp = ModTime(medium / kTarget);
    if (kind != Kind::Empty) medium.ExpectTemplateKept();
    return out;
}

std::string Describe(const DriveOp& call) {
    std::ostringstream text;
    text << call;
    return text.str();
}

// The same call, as far as a run can repeat it: op, name, target, offset.
bool SameCall(const DriveOp& a, const DriveOp& b) {
    return a.op == b.op && a.name == b.name && a.target == b.target && a.offset == b.offset;
}

// Whether the kernel itself took the failure of `hit` and the program never
// saw it: a failed "getattr" that is a check of a name the kernel had looked
// up before (attributes are never cached here, so it checks again on each
// use), after which the kernel looks the name up afresh -- the drive's next
// call is a "getattr" of the same name, which the fault no longer meets --
// and goes on with that.
bool AbsorbedByTheKernel(const Outcome& out) {
    if (!out.hit || out.hit->op != "getattr") return false;
    const std::optional<DriveOp> failed =
        out.log.Where([&](const DriveOp& c) { return c.Failed() && SameCall(c, *out.hit); })
            .First();
    if (!failed) return false;
    const std::optional<DriveOp> next = out.log.After(*failed).Where(MadeByTheProgram).First();
    return next && next->op == "getattr" && next->name == failed->name &&
           next->result != failed->result;
}

// The fault-free run of a kind, the measure of every faulty one.
struct Baseline {
    Outcome run;
    std::vector<DriveOp> counted;  // the counted calls, in order
};

Baseline FaultFree(Kind kind) {
    Baseline base;
    base.run = RunOnce(kind, std::nullopt);
    for (const DriveOp& call : base.run.log)
        if (MadeByTheProgram(call)) base.counted.push_back(call);
    return base;
}

// The ZIRVO.EXE a finished customization, decline or overwrite leaves.
std::string FinalProgram(Kind kind, const std::string& image) {
    return kind == Kind::Decline ? image
                                 : WithRates(image, std::string(kHighRate), std::string(kLowRate));
}

// Every file a fault-free run of `kind` leaves, with its bytes.
std::map<std::string, std::string> FilesAtTheEnd(Kind kind, const Outcome& run) {
    switch (kind) {
        case Kind::Empty:
            return {};  // the empty template deleted, nothing made
        case Kind::Keep:
            return {{std::string(kTemplateName), run.image},
                    {std::string(kTarget), run.old_program}};
        default:
            return {{std::string(kTemplateName), run.image},
                    {std::string(kTarget), FinalProgram(kind, run.image)}};
    }
}

// The exit status of a fault-free run of `kind`.
int StatusAtTheEnd(Kind kind) { return kind == Kind::Empty ? 1 : 0; }

// Tallies, per stage, the calls a loop placed faults at; printed at the end.
class Coverage {
public:
    void Add(const std::string& stage, const DriveOp& call) {
        ++calls_[stage][call.op + " " + call.name];
        ++runs_;
    }
    void Print(std::string_view title, std::chrono::steady_clock::duration took) const {
        std::ostringstream text;
        text << "[ coverage ] " << title << ": " << runs_ << " runs in "
             << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
        for (const auto& [stage, calls] : calls_) {
            text << "    below \"" << stage << "\":";
            for (const auto& [call, n] : calls) text << ' ' << call << " x" << n << ';';
            text << '\n';
        }
        std::cout << text.str();
    }

private:
    std::map<std::string, std::map<std::string, int>> calls_;
    int runs_ = 0;
};

class FaultPoints : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/dev/fuse"))
            GTEST_SKIP() << "needs root and /dev/fuse to mount the fault drive";
    }
};

// ------------------------------------------------ faults the user can cure

CallVerdict Fails(int err) {
    CallVerdict verdict;
    verdict.err = err;
    return verdict;
}

CallVerdict OpensDoor() {
    CallVerdict verdict;
    verdict.opens_door = true;
    return verdict;
}

struct Curable {
    const char* what;
    CallVerdict verdict;
    int prompts;  // prompts before the run goes on
};

const Curable kCurable[] = {
    {"drive not ready once", Fails(ENOMEDIUM), 1},
    {"door open through two prompts", OpensDoor(), 2},
    {"I/O error once", Fails(EIO), 1},
};

// "0008:0024", as the untrapped-error report writes a step.
std::string Address(StepId step) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", step.stage, step.index);
    return text;
}

// The run's retry steps, in its order: the steps a key at the "Drive not
// ready" prompt runs again. `runs`: the kinds of run whose calls to the drive
// in that step a curable fault must meet, so that the prompt retries it;
// `no_call`: why no drive fault can reach the step at all.
struct RetryStep {
    StepId id;
    const char* what;
    std::set<Kind> runs;
    const char* no_call = nullptr;
};

constexpr auto kAll = {Kind::Customize, Kind::Decline, Kind::Overwrite, Kind::Keep, Kind::Empty};
constexpr auto kTemplateRead = {Kind::Customize, Kind::Decline, Kind::Overwrite, Kind::Keep};
constexpr auto kCopied = {Kind::Customize, Kind::Decline, Kind::Overwrite};
constexpr auto kPatched = {Kind::Customize, Kind::Overwrite};
constexpr const char* kSeekOnly = "a positioning: the channel keeps its place, no call is made";
constexpr const char* kNothingOpen =
    "no channel is open then (the copy closes its own files): nothing to close";

const std::vector<RetryStep>& RetrySteps() {
    static const std::vector<RetryStep> steps = {
        {At(Stage::Presence, 0x1), "open the template", kAll},
        {At(Stage::Presence, 0x2), "its length", kAll},
        {At(Stage::Presence, 0x3), "close it", kAll},
        {At(Stage::Presence, 0x4), "delete an empty template", {Kind::Empty}},
        {At(Stage::Signature, 0x1), "open the template", kTemplateRead},
        {At(Stage::Signature, 0x2), "seek to the signature", {}, kSeekOnly},
        {At(Stage::Signature, 0x3), "read the signature", kTemplateRead},
        {At(Stage::Signature, 0x5), "close all", kTemplateRead},
        {At(Stage::WorkingCopy, 0x1), "probe for ZIRVO.EXE", kTemplateRead},
        {At(Stage::WorkingCopy, 0x2), "close all (old ZIRVO.EXE kept)", {}, kNothingOpen},
        {At(Stage::WorkingCopy, 0x3), "flush (old ZIRVO.EXE kept)", {Kind::Keep}},
        {At(Stage::WorkingCopy, 0x4), "delete the old ZIRVO.EXE", {Kind::Overwrite}},
        {At(Stage::WorkingCopy, 0x5), "copy the template to ZIRVO.BIN", kCopied},
        {At(Stage::Review, 0x01), "decline: close all", {}, kNothingOpen},
        {At(Stage::Review, 0x02), "decline: flush", {Kind::Decline}},
        {At(Stage::Review, 0x03), "decline: rename to ZIRVO.EXE", {Kind::Decline}},
        {At(Stage::Review, 0x04), "decline: flush the rename", {Kind::Decline}},
        {At(Stage::Review, 0x10), "open ZIRVO.BIN", kPatched},
        {At(Stage::Review, 0x20), "seek to the 9600-baud rate", {}, kSeekOnly},
        {At(Stage::Review, 0x21), "read it", kPatched},
        {At(Stage::Review, 0x23), "seek to it again", {}, kSeekOnly},
        {At(Stage::Review, 0x24), "write it", kPatched},
        {At(Stage::Review, 0x30), "seek to the 1200/2400-baud rate", {}, kSeekOnly},
        {At(Stage::Review, 0x31), "read it", kPatched},
        {At(Stage::Review, 0x33), "seek to it again", {}, kSeekOnly},
        {At(Stage::Review, 0x34), "write it", kPatched},
        {At(Stage::Review, 0x40), "seek to the zero mark", {}, kSeekOnly},
        {At(Stage::Review, 0x41), "read it", kPatched},
        {At(Stage::Review, 0x50), "close all", kPatched},
        {At(Stage::Review, 0x51), "flush", kPatched},
        {At(Stage::Review, 0x52), "rename to ZIRVO.EXE", kPatched},
        {At(Stage::Review, 0x53), "flush the rename", kPatched},
    };
    return steps;
}

bool SameStep(StepId a, StepId b) { return a.stage == b.stage && a.index == b.index; }

class CurableFaultAtEveryCall : public FaultPoints, public ::testing::WithParamInterface<Kind> {};

// For each curable fault, at each counted call of the run in turn: the
// prompt comes as often as the fault lasts, and the run then ends exactly as
// the fault-free one did. Every retry step the kind of run goes through with
// a call to the drive must have been retried by some prompt; the test names
// the steps no prompt retried, and those no fault can reach.
TEST_P(CurableFaultAtEveryCall, PromptsThenEndsAsTheFaultFreeRun) {
    const Kind kind = GetParam();
    const auto started = std::chrono::steady_clock::now();
    const Baseline base = FaultFree(kind);
    ASSERT_EQ(base.run.status, StatusAtTheEnd(kind)) << base.run.screen;
    ASSERT_EQ(base.run.prompts, 0) << base.run.screen;
    ASSERT_TRUE(base.run.unexpected.empty()) << base.run.unexpected;
    ASSERT_GE(base.counted.size(), kind == Kind::Empty ? 3u : 20u) << base.run.log.Describe();
    ASSERT_EQ(base.run.files, FilesAtTheEnd(kind, base.run)) << base.run.screen;

    std::vector<StepId> retried;
    for (const Curable& fault : kCurable) {
        Coverage coverage;
        std::vector<std::string> problems;
        for (std::size_t k = 0; k < base.counted.size(); ++k) {
            const DriveOp& planned = base.counted[k];
            const Outcome out = RunOnce(kind, Placement{k, fault.verdict}, fault.prompts);
            std::ostringstream why;
            if (!out.hit || !SameCall(*out.hit, planned))
                why << " the fault met another call: "
                    << (out.hit ? Describe(*out.hit) : std::string("none")) << ";";
            // A lookup or an attribute check is partly the kernel's own: when
            // it takes the failure itself the program sees nothing, and only
            // the end must be the fault-free one.
            const bool absorbed =
                out.prompts == 0 && (AbsorbedByTheKernel(out) || planned.op == "getattr");
            if (out.prompts != fault.prompts && !absorbed) why << " " << out.prompts << " prompts;";
            if (out.status != base.run.status) why << " exit status " << out.status << ";";
            if (!out.unexpected.empty()) why << " an unexpected wait;";
            if (out.fatal != base.run.fatal)
                why << " another end: " << (out.fatal.empty() ? "" : out.fatal.back()) << ";";
            if (out.files != base.run.files) why << " the files differ from the fault-free run;";
            if (kind == Kind::Decline && out.target_stamp &&
                !SameTime(*out.target_stamp, kTemplateStamp))
                why << " ZIRVO.EXE lost the template's stamp;";
            if (!why.str().empty()) {
                problems.push_back("call " + std::to_string(k) + " (" + Describe(planned) +
                                   "):" + why.str() + "\n" + out.screen);
            } else {
                coverage.Add(absorbed ? "(taken by the kernel's fresh lookup)" : out.stage,
                             planned);
            }
            retried.insert(retried.end(), out.retried.begin(), out.retried.end());
        }
        coverage.Print(std::string(Name(kind)) + ", " + fault.what,
                       std::chrono::steady_clock::now() - started);
        EXPECT_TRUE(problems.empty())
            << fault.what << ": " << problems.size() << " of " << base.counted.size() << " calls\n"
            << [&] {
                   std::string all;
                   for (const std::string& p : problems) all += p + "\n";
                   return all;
               }();
    }

    const auto was_retried = [&](StepId id) {
        return std::any_of(retried.begin(), retried.end(),
                           [&](StepId r) { return SameStep(r, id); });
    };
    std::ostringstream reached, missed, unknown, unreachable;
    for (const RetryStep& step : RetrySteps()) {
        const std::string line = " " + Address(step.id) + " " + step.what + ";";
        if (step.no_call != nullptr) {
            unreachable << line;
            EXPECT_FALSE(was_retried(step.id))
                << Address(step.id) << " has no call, yet was retried";
        } else if (was_retried(step.id)) {
            reached << line;
        } else if (step.runs.contains(kind)) {
            missed << line;
        }
    }
    for (StepId id : retried) {
        const bool known =
            std::any_of(RetrySteps().begin(), RetrySteps().end(),
                        [&](const RetryStep& step) { return SameStep(step.id, id); });
        if (!known && unknown.str().find(Address(id)) == std::string::npos)
            unknown << " " << Address(id) << ";";
    }
    std::cout << "[ steps    ] " << Name(kind) << ": retried:" << reached.str()
              << "\n    never reached by a fault (no call to the drive):" << unreachable.str()
              << '\n';
    EXPECT_TRUE(missed.str().empty())
        << "retry steps of this run no prompt retried:" << missed.str();
    EXPECT_TRUE(unknown.str().empty()) << "prompts retried steps the table lacks:" << unknown.str();
}

INSTANTIATE_TEST_SUITE_P(Runs, CurableFaultAtEveryCall,
                         ::testing::Values(Kind::Customize, Kind::Decline, Kind::Overwrite,
                                           Kind::Keep, Kind::Empty),
                         ParamName);

// ------------------------------------------------------------ fatal faults

// How a fatal run must end.
struct End {
    int status;
    std::string_view line;  // a line the end screen shows
};

constexpr End kUnable{1, kUnableToProceed};
constexpr End Fatal70{70, "Fatal error, error code is:  70"};
constexpr End Fatal61{61, "Fatal error, error code is:  61"};
constexpr End Fatal75{75, "Fatal error, error code is:  75"};
constexpr End Fatal58{58, "Fatal error, error code is:  58"};

struct FatalFault {
    const char* what;
    // Which counted calls of the fault-free run the fault is placed at.
    std::function<bool(const DriveOp&)> at;
    std::function<CallVerdict(const DriveOp&)> verdict;
    // The end a run must reach when the fault met `call`; `patching`: the
    // call came after the review was answered. nullopt: no fatal end (the
    // run must end as the fault-free one).
    std::function<std::optional<End>(const DriveOp& call, bool patching, const Outcome&)> end;
};

// The template's bytes but for the two rate fields, which a patch that
// stopped part way may have left with any bytes.
bool SameOutsideTheRates(const std::string& bytes, const std::string& image) {
    return bytes.size() == image.size() &&
           WithRates(bytes, "#####", "#####") == WithRates(image, "#####", "#####");
}

bool Refused(const Outcome& out, int err) {
    return !out.log.Where([err](const DriveOp& c) { return c.result == -err; }).empty();
}

const std::vector<FatalFault>& FatalFaults() {
    static const std::vector<FatalFault> faults = {
        {"write-protected from the call on", WriteType,
         [](const DriveOp&) {
             CallVerdict v;
             v.write_protects = true;
             return v;
         },
         [](const DriveOp&, bool, const Outcome& out) -> std::optional<End> {
             if (!Refused(out, EROFS)) return std::nullopt;
             return Fatal70;
         }},
        {"disk full at the write", [](const DriveOp& c) { return c.op == "write"; },
         [](const DriveOp&) {
             CallVerdict v;
             v.space_limit = 0;
             return v;
         },
         [](const DriveOp&, bool patching, const Outcome&) -> std::optional<End> {
             return patching ? Fatal61 : kUnable;
         }},
        {"room for half of the write", [](const DriveOp& c) { return c.op == "write"; },
         [](const DriveOp& c) {
             CallVerdict v;
             v.space_limit = c.size / 2;
             return v;
         },
         [](const DriveOp&, bool patching, const Outcome&) -> std::optional<End> {
             return patching ? Fatal61 : kUnable;
         }},
        {"access refused once",
         [](const DriveOp& c) {
             return c.Is("unlink", kTarget) ||
                    (c.Is("", kWorking) && (c.op == "create" || c.op == "open" || c.op == "write" ||
                                            c.op == "rename" || c.op == "truncate"));
         },
         [](const DriveOp&) { return Fails(EACCES); },
         [](const DriveOp& c, bool patching, const Outcome&) -> std::optional<End> {
             // The old ZIRVO.EXE is read-only to the delete; the copy's target
             // refused is "Unable to proceed"; the patch's file refused is 75;
             // a rename refused for lack of access is 58.
             if (c.op == "unlink") return Fatal75;
             if (c.op == "rename") return Fatal58;
             return patching ? Fatal75 : kUnable;
         }},
    };
    return faults;
}

class FatalFaultAtEveryWrite : public FaultPoints, public ::testing::WithParamInterface<Kind> {};

// For each fatal fault, at each call of the run where it can be met: the
// run's own end with its screen and status, the template untouched, and
// ZIRVO.EXE as the completed calls left it -- the old one until its delete,
// then absent until the rename, complete after it; a leftover ZIRVO.BIN is
// a part of the copy or the copy with some of the rates, nothing else.
TEST_P(FatalFaultAtEveryWrite, EndsOnItsScreenWithNothingLost) {
    const Kind kind = GetParam();
    const auto started = std::chrono::steady_clock::now();
    const Baseline base = FaultFree(kind);
    ASSERT_EQ(base.run.status, 0) << base.run.screen;
    ASSERT_TRUE(base.run.review) << base.run.screen;
    const std::string image = base.run.files.at(std::string(kTemplateName));
    const std::string final_program = FinalProgram(kind, image);

    for (const FatalFault& fault : FatalFaults()) {
        Coverage coverage;
        std::vector<std::string> problems;
        for (std::size_t k = 0; k < base.counted.size(); ++k) {
            const DriveOp& planned = base.counted[k];
            if (!fault.at(planned)) continue;
            const bool patching = planned.seq >= base.run.review->seq;
            const Outcome out = RunOnce(kind, Placement{k, fault.verdict(planned)});
            const std::optional<End> end = fault.end(planned, patching, out);
            std::ostringstream why;
            if (!out.hit || !SameCall(*out.hit, planned))
                why << " the fault met another call: "
                    << (out.hit ? Describe(*out.hit) : std::string("none")) << ";";
            if (out.prompts != 0) why << " a drive-not-ready prompt;";
            if (!out.unexpected.empty()) why << " an unexpected wait;";
            const bool renamed = !out.log.Where("rename", kWorking).Succeeded().empty();
            const bool deleted = !out.log.Where("unlink", kTarget).Succeeded().empty();
            if (!end) {
                if (out.status != 0) why << " exit status " << out.status << ";";
                if (out.files != base.run.files) why << " the files differ;";
            } else {
                if (out.status != end->status)
                    why << " exit status " << out.status << ", not " << end->status << ";";
                if (out.screen.find(end->line) == std::string::npos)
                    why << " no \"" << end->line << "\";";
                if (renamed) why << " ZIRVO.EXE was made before a fatal end;";
            }
            for (const auto& [name, bytes] : out.files) {
                if (name == kTemplateName) continue;
                if (name == kTarget) {
                    const bool ok = renamed   ? bytes == final_program
                                    : deleted ? false
                                              : kind == Kind::Overwrite && bytes == out.old_program;
                    if (!ok) why << " ZIRVO.EXE holds what it must not;";
                } else if (name == kWorking) {
                    const bool ok =
                        image.starts_with(bytes) || (patching && SameOutsideTheRates(bytes, image));
                    if (!ok) why << " ZIRVO.BIN is neither a part of the copy nor patched;";
                } else {
                    why << " an unexpected file " << name << ";";
                }
            }
            if (!renamed && !deleted && kind == Kind::Overwrite &&
                !out.files.contains(std::string(kTarget)))
                why << " the old ZIRVO.EXE is gone;";
            if (!why.str().empty()) {
                problems.push_back("call " + std::to_string(k) + " (" + Describe(planned) +
                                   "):" + why.str() + "\n" + out.screen);
            } else {
                coverage.Add(patching ? "after the review" : "before the rates", planned);
            }
        }
        coverage.Print(std::string(Name(kind)) + ", " + fault.what,
                       std::chrono::steady_clock::now() - started);
        EXPECT_TRUE(problems.empty()) << fault.what << ": " << problems.size() << " calls\n"
                                      << [&] {
                                             std::string all;
                                             for (const std::string& p : problems) all += p + "\n";
                                             return all;
                                         }();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FatalFaultAtEveryWrite,
                         ::testing::Values(Kind::Customize, Kind::Decline, Kind::Overwrite),
                         ParamName);

// ------------------------------------------------------------------ crashes

// Copies every regular file of `from` into `to` (created), with its
// modification time.
void CopyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        const fs::path copy = to / entry.path().filename();
        fs::copy_file(entry.path(), copy);
        SetModTime(copy, ModTime(entry.path()));
    }
}

// What a crash or a power cut left: `left` (a folder holding a copy of
// what was in the run's folder), a run of `kind` in a folder that held
// `image` and, for an overwrite, `old_program`. The template must be there
// untouched and ZIRVO.EXE absent, the old one, the template or the template
// with both rates -- nothing else; and a second, fault-free run in that
// folder must end customized, with exactly the template and the new
// ZIRVO.EXE. Returns what was wrong ("" when nothing), and names what was
// found in `state`.
std::string CheckLeftFolder(Kind kind, const fs::path& left, const std::string& image,
                            const std::string& old_program, std::string& state) {
    std::ostringstream why;
    const std::map<std::string, std::string> files = Files(left);
    if (!files.contains(std::string(kTemplateName)) ||
        !SameBytes(files.at(std::string(kTemplateName)), image) ||
        !SameTime(ModTime(left / kTemplateName), kTemplateStamp))
        why << " the template changed;";
    state = "no ZIRVO.EXE";
    if (const auto target = files.find(std::string(kTarget)); target != files.end()) {
        const std::string& bytes = target->second;
        state = kind == Kind::Overwrite && bytes == old_program ? "the old ZIRVO.EXE"
                : bytes == image                                ? "ZIRVO.EXE = the template"
                : bytes == FinalProgram(kind, image) ? "ZIRVO.EXE = the template with the rates"
                                                     : "";
        if (state.empty()) {
            why << " ZIRVO.EXE holds something else (" << bytes.size() << " bytes);";
            state = "ZIRVO.EXE = something else";
        }
    }
    for (const auto& [name, bytes] : files) {
        if (name != kTemplateName && name != kTarget && name != kWorking)
            why << " an unexpected file " << name << ";";
    }
    if (files.contains(std::string(kWorking))) state += ", ZIRVO.BIN";

    // The second run, on no fault drive.
    Outcome second;
    {
        RunDriver driver(left);
        Responder responder(driver, nullptr, Kind::Customize, 1, second);
        responder.Arm();
        second.status = driver.Run();
        second.screen = driver.ScreenText();
    }
    const std::map<std::string, std::string> finished = Files(left);
    if (second.status != 0 || !second.unexpected.empty() || finished.size() != 2 ||
        !finished.contains(std::string(kTarget)) ||
        finished.at(std::string(kTarget)) != FinalProgram(Kind::Customize, image) ||
        finished.at(std::string(kTemplateName)) != image)
        why << " the second run did not end customized (exit status " << second.status << "):\n"
            << second.screen;
    return why.str();
}

// Prints a loop's tally and expects no problems.
void Report(std::string_view what, std::size_t points, const std::set<std::string>& states,
            const std::vector<std::string>& problems,
            std::chrono::steady_clock::time_point started) {
    std::ostringstream summary;
    summary << "[ coverage ] " << what << ": " << points << " second runs in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count()
            << " ms; states left:";
    for (const std::string& state : states) summary << " [" << state << "]";
    std::cout << summary.str() << '\n';
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << points << " points\n"
                                  << [&] {
                                         std::string all;
                                         for (const std::string& p : problems) all += p + "\n";
                                         return all;
                                     }();
}

class CrashAtEveryCall : public FaultPoints, public ::testing::WithParamInterface<Kind> {};

// A crash just before each counted call of a run. A process that is killed
// leaves exactly what its completed calls did, so the folder a kill before
// call k leaves is the backing folder as it stands when call k reaches the
// drive: one run of the kind takes that picture at every call (and once
// more at its end), and each must pass CheckLeftFolder. (The same kills of
// the real program: tests/e2e/crash_test.cpp.)
TEST_P(CrashAtEveryCall, LeavesAFolderASecondRunFinishes) {
    const Kind kind = GetParam();
    const auto started = std::chrono::steady_clock::now();
    ScratchDir pictures;
    std::size_t taken = 0;
    Outcome run;
    std::string image, old_program;
    {
        ScratchDir dir;
        fs::create_directory(dir / "backing");
        fs::create_directory(dir / "mnt");
        RunFolder medium = RunFolder::In(dir / "backing");
        if (kind == Kind::Overwrite) medium.AddOldProgram();
        image = medium.image();
        old_program = medium.old_program();
        FaultDrive drive(medium.path(), dir / "mnt");
        drive.DecideEachCall([&](const DriveOp& call) {
            if (MadeByTheProgram(call))
                CopyFolder(medium.path(), pictures / std::to_string(taken++));
            return CallVerdict{};
        });
        {
            RunDriver driver(dir / "mnt");
            Responder responder(driver, &drive, kind, 1, run);
            responder.Arm();
            run.status = driver.Run();
        }
        drive.ClearFaults();
        CopyFolder(medium.path(), pictures / std::to_string(taken++));
    }
    ASSERT_EQ(run.status, 0);
    ASSERT_GE(taken, 20u);

    std::set<std::string> states;
    std::vector<std::string> problems;
    for (std::size_t k = 0; k < taken; ++k) {
        std::string state;
        const std::string why =
            CheckLeftFolder(kind, pictures / std::to_string(k), image, old_program, state);
        states.insert(state);
        if (!why.empty()) problems.push_back("before call " + std::to_string(k) + ":" + why);
    }
    Report(std::string(Name(kind)) + ", a crash before each of " + std::to_string(taken - 1) +
               " calls and at the end",
           taken, states, problems, started);
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashAtEveryCall,
                         ::testing::Values(Kind::Customize, Kind::Decline, Kind::Overwrite),
                         ParamName);

// --------------------------------------------------------------- power loss

class PowerLossAtEveryCall : public FaultPoints, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        FaultPoints::SetUp();
        if (IsSkipped()) return;
        if (const std::optional<std::string> why = LoopDisk::Unavailable())
            GTEST_SKIP() << "no ext4 loop disk: " << *why;
    }
};

// A power cut just before each counted call of a run, on an ext4 disk. The
// drive's backing folder is on a loop-mounted ext4 image; before each call
// reaches it, the image file is copied: the disk as a cut at that instant
// would leave it, holding only what the program made durable (what it
// fsynced, and what ext4 committed with it) and none of what ext4 still held
// in memory. One more picture is taken when the run has ended, reported its
// success, and nothing has been synced for it since. Each picture is
// mounted, its journal replayed as at the next boot, and what the run's
// folder holds then must pass CheckLeftFolder, as after a crash; the picture
// taken at the end must hold the finished ZIRVO.EXE and nothing left over.
TEST_P(PowerLossAtEveryCall, LeavesADiskASecondRunFinishes) {
    const Kind kind = GetParam();
    const auto started = std::chrono::steady_clock::now();
    ScratchDir scratch;
    // Images and pictures in memory: nothing of them goes to the test
    // machine's own disk.
    const TmpfsMount ram(scratch / "ram", std::uint64_t{256} * 1024 * 1024);
    const fs::path dir = ram.path();
    for (const char* sub : {"ext4", "mnt", "pictures", "look", "left"})
        fs::create_directory(dir / sub);

    // The disks the cuts leave, each taken once: a cut leaves the same disk
    // at every call until something reaches it. `cut_before[i]`: the first
    // call before which a cut leaves disk i (`calls` for the run's end).
    std::vector<std::size_t> cut_before;
    std::size_t calls = 0;
    std::string last_disk, picture_error;
    Outcome run;
    std::string image, old_program;
    {
        LoopDisk disk = LoopDisk::Format(dir / "disk.img", dir / "ext4");
        fs::create_directory(dir / "ext4" / "medium");
        RunFolder medium = RunFolder::In(dir / "ext4" / "medium");
        if (kind == Kind::Overwrite) medium.AddOldProgram();
        image = medium.image();
        old_program = medium.old_program();
        disk.Sync();  // the template (and the old ZIRVO.EXE) long on the disk
        FaultDrive drive(medium.path(), dir / "mnt");
        const auto take = [&](bool at_the_end) {
            try {
                const fs::path picture = dir / "pictures" / std::to_string(cut_before.size());
                disk.Picture(picture);
                std::string bytes = ReadFile(picture);
                if (bytes == last_disk && !at_the_end) {
                    fs::remove(picture);
                } else {
                    last_disk = std::move(bytes);
                    cut_before.push_back(calls);
                }
            } catch (const std::exception& e) {
                if (picture_error.empty()) picture_error = e.what();
            }
        };
        drive.DecideEachCall([&](const DriveOp& call) {
            if (!MadeByTheProgram(call)) return CallVerdict{};
            take(false);
            ++calls;
            return CallVerdict{};
        });
        {
            RunDriver driver(dir / "mnt");
            Responder responder(driver, &drive, kind, 1, run);
            responder.Arm();
            run.status = driver.Run();
            run.screen = driver.ScreenText();
        }
        drive.ClearFaults();
        take(true);
    }
    ASSERT_TRUE(picture_error.empty()) << picture_error;
    ASSERT_EQ(run.status, 0) << run.screen;
    ASSERT_GE(calls, 20u);

    std::set<std::string> states;
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < cut_before.size(); ++i) {
        const bool at_the_end = i + 1 == cut_before.size();
        const std::string when =
            at_the_end ? std::string("at the end") : "before call " + std::to_string(cut_before[i]);
        const fs::path left = dir / "left" / std::to_string(i);
        try {
            const LoopDisk after_the_cut =
                LoopDisk::Mount(dir / "pictures" / std::to_string(i), dir / "look");
            CopyFolder(dir / "look" / "medium", left);
        } catch (const std::exception& e) {
            problems.push_back(when + ": " + e.what());
            continue;
        }
        std::ostringstream why;
        if (at_the_end && Files(left) != std::map<std::string, std::string>{
                                             {std::string(kTemplateName), image},
                                             {std::string(kTarget), FinalProgram(kind, image)}})
            why << " the run reported its end, but the disk does not hold exactly the template "
                   "and the finished ZIRVO.EXE;";
        std::string state;
        why << CheckLeftFolder(kind, left, image, old_program, state);
        states.insert(state);
        if (!why.str().empty()) problems.push_back(when + ":" + why.str());
    }
    Report(std::string(Name(kind)) + ", a power cut before each of " + std::to_string(calls) +
               " calls and at the end (" + std::to_string(cut_before.size()) + " different disks)",
           cut_before.size(), states, problems, started);
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerLossAtEveryCall,
                         ::testing::Values(Kind::Customize, Kind::Decline, Kind::Overwrite),
                         ParamName);

}  // namespace
}  // namespace molvanex::scenario
