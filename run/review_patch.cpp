#include <functional>

#include "run/stages.hpp"
#include "run/template_layout.hpp"
#include "services/errors/program_end.hpp"
#include "services/text/cp437.hpp"

namespace molvanex {

namespace {

void DrawReviewScreen(RunContext& run) {
    Console& console = run.console;
    const RunState& state = run.state;
    console.ClearScreen();
    DrawTitle(run, kReviewTitle);
    PrintLines(console,
               {"Ready to complete customization!  Please review the following information",
                "to ensure that it is correct.  If you are ready to proceed, press the 'Y' key",
                "to customize ZIRVO.  If you do NOT press 'Y', then you will have a copy of",
                "ZIRVO set up for CompuServe's 1200/2400/9600 baud access rates effective as",
                "of 04/01/1991.", ""});
    console.PrintText("Per minute charge for 1200/2400 baud access: ");
    console.PrintLine(state.low_speed_rate);
    console.PrintLine("");
    console.PrintText("Per minute charge for 9600 baud access     : ");
    console.PrintLine(state.high_speed_rate);
    console.PrintLine("");
    console.PrintLine("Press 'Y' to customize ZIRVO, any other key to abort...");
}

std::int32_t FieldPosition(const RunState& state, const layout::Field& field) {
    return field.PositionFrom(state.template_base);
}

// A working copy whose field `name` does not hold its shipped text.
ErrorContext NotAsCopied(const RunState& state, std::string_view name, const layout::Field& field) {
    return {std::string(kWorkingCopy),
            FieldCheckText("not as copied", name, field, state.template_base), 0};
}

ErrorContext NotTheWorkingCopy() {
    return {std::string(kWorkingCopy), std::string(kNotTheWorkingCopy), 0};
}

// Checks that a rate field still holds its shipped text, then writes `rate`
// over it: four steps, each retried alone. The field is positioned again
// before the write because the read moved past it.
void PatchRateField(RunContext& run, const layout::Field& field, const std::string& rate,
                    std::uint16_t first_step) {
    FileServices& files = run.files;
    ErrorTrap& trap = run.trap;
    RunState& state = run.state;
    auto step = [&](std::uint16_t n) { return At(Stage::Review, first_step + n); };

    trap.Step(step(0), [&] { files.SeekTo(kChannel, FieldPosition(state, field)); });
    trap.Step(step(1), [&] { files.ReadField(kChannel, state.rate_buffer); });
    // Both rate fields report the same suffix.
    if (state.rate_buffer != field.shipped)
        FailTemplateCheck(run, step(2), ":0002",
                          NotAsCopied(state, "rate " + std::string(field.shipped), field));
    // Exactly the five bytes that passed the check, never converted.
    state.rate_buffer = rate;
    trap.Step(step(3), [&] { files.SeekTo(kChannel, FieldPosition(state, field)); });
    trap.Step(step(4), [&] { files.WriteField(kChannel, state.rate_buffer); });
}

// Writes both rates into the working copy on the channel, each after its
// field was found as shipped, then checks the zero mark. The channel stays
// open.
void PatchWorkingCopy(RunContext& run) {
    FileServices& files = run.files;
    ErrorTrap& trap = run.trap;
    RunState& state = run.state;

    trap.Step(At(Stage::Review, 0x10), [&] { files.OpenBinary(kWorkingCopy, kChannel); });
    // Only the file the copy made is patched: a name that now leads to
    // another file (a link to the template, say) is a working copy that is
    // not as expected.
    const std::optional<FileIdentity> opened = files.IdentityOf(kChannel);
    if (!opened || !opened->IsOnlyNameOf(state.working_copy))
        FailTemplateCheck(run, At(Stage::Review, 0x11), ":0002", NotTheWorkingCopy());
    PatchRateField(run, layout::kHighSpeedRateField, state.high_speed_rate, 0x20);
    PatchRateField(run, layout::kLowSpeedRateField, state.low_speed_rate, 0x30);

    trap.Step(At(Stage::Review, 0x40),
              [&] { files.SeekTo(kChannel, FieldPosition(state, layout::kZeroMarkField)); });
    trap.Step(At(Stage::Review, 0x41), [&] { files.ReadField(kChannel, state.zero_mark_buffer); });
    if (state.zero_mark_buffer != layout::kZeroMarkField.shipped)
        FailTemplateCheck(run, At(Stage::Review, 0x42), ":0003",
                          NotAsCopied(state, "zero mark", layout::kZeroMarkField));
}

// Puts every byte of the working copy, and the folder that names it, on the
// medium before the rename makes it ZIRVO.EXE: two steps, the close of the
// channel (which flushes what was written through it) and FlushDisks.
//
// A flush that failed may have lost what it was to write for good, and a
// second flush of the same file would report success over the loss. So the
// retry of either step after "Drive not ready" first makes the working copy
// again from the template -- and patches it again when `patched` -- with the
// same steps as the first time, and then flushes: the rename only ever
// follows a flush that succeeded for every byte written since the copy was
// made. The screen shows no more than for any retry.
//
// The rename that follows is flushed by a step of its own, which a failure
// only retries: the working copy's bytes are on the medium by then, and what
// a lost rename leaves is ZIRVO.BIN, whole, without ZIRVO.EXE.
void FlushWorkingCopy(RunContext& run, bool patched, StepId close_step, StepId flush_step) {
    bool lost = false;  // a flush failed: the working copy may not be on the medium
    const auto flush = [&](StepId id, const std::function<void()>& step) {
        run.trap.Step(id, [&] {
            if (lost) {
                CopyTemplate(run);
                if (patched) PatchWorkingCopy(run);
            }
            lost = true;
            step();
            lost = false;
        });
    };
    flush(close_step, [&] { run.files.CloseAll(); });
    flush(flush_step, [&] { run.files.FlushDisks(); });
}

// Renames the working copy to ZIRVO.EXE, and only the file the copy made:
// whatever else stands under its name by then (a link, a FIFO, a folder,
// another image) is never installed, and the run ends as for a working copy
// that is not as expected.
void InstallWorkingCopy(RunContext& run, StepId rename_step, StepId check_step) {
    RenameOutcome outcome = RenameOutcome::Renamed;
    run.trap.Step(rename_step, [&] {
        outcome = run.files.RenameFile(kWorkingCopy, kTargetProgram, run.state.working_copy);
    });
    if (outcome == RenameOutcome::NotTheExpectedFile)
        FailTemplateCheck(run, check_step, ":0002", NotTheWorkingCopy());
}

}  // namespace

void ReviewAndPatch(RunContext& run) {
    Console& console = run.console;
    FileServices& files = run.files;
    ErrorTrap& trap = run.trap;
    RunState& state = run.state;

    DrawReviewScreen(run);
    state.key = UpperCase(Awaiting("the answer to customize", [&] { return console.WaitKey(); }));

    if (state.key != "Y") {
        // The user still gets a usable program, with the shipped rates,
        // flushed before it is renamed as a patched one is.
        PrintLines(console,
                   {"Aborting customization - you now have a copy of ZIRVO.EXE with the default",
                    "CompuServe access rates installed."});
        FlushWorkingCopy(run, false, At(Stage::Review, 0x01), At(Stage::Review, 0x02));
        InstallWorkingCopy(run, At(Stage::Review, 0x03), At(Stage::Review, 0x05));
        trap.Step(At(Stage::Review, 0x04), [&] { files.FlushDisks(); });
        EndProgram(kExitUserChoice);
    }

    console.PrintLine("Inserting customized rate information...");
    PatchWorkingCopy(run);
    // Every patched byte is on the medium before the name ZIRVO.EXE exists.
    FlushWorkingCopy(run, true, At(Stage::Review, 0x50), At(Stage::Review, 0x51));
    InstallWorkingCopy(run, At(Stage::Review, 0x52), At(Stage::Review, 0x54));
    trap.Step(At(Stage::Review, 0x53), [&] { files.FlushDisks(); });
    console.PrintLine("ZIRVO.EXE has been customized properly!");
}

}  // namespace molvanex
