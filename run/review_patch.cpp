#include "run/stages.hpp"
#include "run/template_layout.hpp"
#include "services/cp437.hpp"
#include "services/program_end.hpp"

namespace molvanex {

namespace {

void DrawReviewScreen(Run& run) {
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
    return state.template_base + field.offset_from_base;
}

// Checks that a rate field still holds its shipped text, then writes `rate`
// over it: four steps, each retried alone. The field is positioned again
// before the write because the read moved past it.
void PatchRateField(Run& run, const layout::Field& field, const std::string& rate,
                    std::uint16_t first_step) {
    FileServices& files = run.files;
    ErrorTrap& trap = run.trap;
    RunState& state = run.state;
    auto step = [&](std::uint16_t n) { return At(Stage::Review, first_step + n); };

    trap.Step(step(0), [&] { files.SeekTo(kChannel, FieldPosition(state, field)); });
    trap.Step(step(1), [&] { files.ReadField(kChannel, state.rate_buffer); });
    // Both rate fields report the same suffix.
    if (state.rate_buffer != field.shipped) FailTemplateCheck(run, step(2), ":0002");
    // Exactly the five bytes that passed the check, never converted.
    state.rate_buffer = rate;
    trap.Step(step(3), [&] { files.SeekTo(kChannel, FieldPosition(state, field)); });
    trap.Step(step(4), [&] { files.WriteField(kChannel, state.rate_buffer); });
}

}  // namespace

void ReviewAndPatch(Run& run) {
    Console& console = run.console;
    FileServices& files = run.files;
    ErrorTrap& trap = run.trap;
    RunState& state = run.state;

    DrawReviewScreen(run);
    state.key = UpperCase(console.WaitKey());

    if (state.key != "Y") {
        // The user still gets a usable program, with the shipped rates.
        PrintLines(console,
                   {"Aborting customization - you now have a copy of ZIRVO.EXE with the default",
                    "CompuServe access rates installed."});
        // Every byte on the medium before the name ZIRVO.EXE exists, as
        // after a patch.
        trap.Step(At(Stage::Review, 0x01), [&] { files.CloseAll(); });
        trap.Step(At(Stage::Review, 0x02), [&] { files.FlushDisks(); });
        trap.Step(At(Stage::Review, 0x03), [&] { files.RenameFile(kWorkingCopy, kTargetProgram); });
        EndProgram(kExitUserChoice);
    }

    console.PrintLine("Inserting customized rate information...");
    trap.Step(At(Stage::Review, 0x10), [&] { files.OpenBinary(kWorkingCopy, kChannel); });
    PatchRateField(run, layout::kHighSpeedRateField, state.high_speed_rate, 0x20);
    PatchRateField(run, layout::kLowSpeedRateField, state.low_speed_rate, 0x30);

    trap.Step(At(Stage::Review, 0x40),
              [&] { files.SeekTo(kChannel, FieldPosition(state, layout::kZeroMarkField)); });
    trap.Step(At(Stage::Review, 0x41), [&] { files.ReadField(kChannel, state.zero_mark_buffer); });
    if (state.zero_mark_buffer != layout::kZeroMarkField.shipped)
        FailTemplateCheck(run, At(Stage::Review, 0x42), ":0003");
    // Every patched byte is on the medium before the name ZIRVO.EXE exists.
    trap.Step(At(Stage::Review, 0x50), [&] { files.CloseAll(); });
    trap.Step(At(Stage::Review, 0x51), [&] { files.FlushDisks(); });
    trap.Step(At(Stage::Review, 0x52), [&] { files.RenameFile(kWorkingCopy, kTargetProgram); });
    console.PrintLine("ZIRVO.EXE has been customized properly!");
}

}  // namespace molvanex
