#include "run/stages.hpp"
#include "services/errors/program_end.hpp"
#include "services/text/cp437.hpp"
#include "support/copy.hpp"
#include "support/nul_name.hpp"
#include "support/presence_probe.hpp"

namespace molvanex {

// The copy of the template to the working copy, step 0006:0005, and the
// "Unable to proceed" end when it fails. Also run again by the review when a
// flush of the working copy failed (review_patch.cpp).
void CopyTemplate(RunContext& run) {
    Console& console = run.console;
    RunState& state = run.state;
    // A retry after "Drive not ready" runs the whole copy again from its
    // start: the template is opened again and the working copy made anew.
    // The copy takes only the template that passed the signature check, as
    // it was then; another file, or that one changed, is a failed check.
    CopyCheck check;
    check.expected_source = state.template_identity;
    run.trap.Step(At(Stage::WorkingCopy, 0x5), [&] {
        CopyFileKeepingStamp(WithNul(kTemplateFile), WithNul(kWorkingCopy), state.copy_result,
                             &check);
    });
    if (check.source_changed)
        FailTemplateCheck(run, At(Stage::WorkingCopy, 0x6), ":0001", check.failure);
    if (state.copy_result == 0) {
        state.working_copy = check.made;
        state.working_copy_pin = std::move(check.made_pin);
    }
    if (state.copy_result != 0) {
        console.Beep();
        PrintLines(console,
                   {"Unable to proceed with customization!  Please check the following:", "",
                    " - Your diskette must NOT be write-protected;", "",
                    " - There must be AT LEAST 48,000 bytes available on the disk;", "",
                    " - If you are using a TSR virus protection program such as Flu-Shot+ that",
                    "   protects executable programs from being modified, you must turn it OFF",
                    "   or re-boot without it installed before you proceed.", "",
                    "Please check the above problems, correct them as necessary, then re-run the",
                    "MOLVANEX program!"});
        EndProgram(kExitCannotProceed, ErrorReason(0, check.failure));
    }
}

void MakeWorkingCopy(RunContext& run) {
    Console& console = run.console;
    FileServices& files = run.files;
    ErrorTrap& trap = run.trap;
    RunState& state = run.state;

    trap.Step(At(Stage::WorkingCopy, 0x1),
              [&] { FileIsPresent(WithNul(kTargetProgram), state.presence_flag); });
    if (state.presence_flag != 0) {
        console.Beep();
        PrintLines(console,
                   {"WARNING!  A copy of ZIRVO.EXE is already on this disk.  If you proceed with",
                    "the customization process, it will be destroyed.", "",
                    "Please press 'Y' to confirm that you wish to proceed and have the old copy",
                    "of ZIRVO.EXE erased.  Pressing ANY OTHER KEY will cause the process to be",
                    "aborted and the old copy kept intact."});
        state.key =
            UpperCase(Awaiting("the answer to erase ZIRVO.EXE", [&] { return console.WaitKey(); }));
        if (state.key != "Y") {
            console.PrintLine("Aborting customization process!");
            trap.Step(At(Stage::WorkingCopy, 0x2), [&] { files.CloseAll(); });
            trap.Step(At(Stage::WorkingCopy, 0x3), [&] { files.FlushDisks(); });
            EndProgram(kExitUserChoice);
        }
        trap.Step(At(Stage::WorkingCopy, 0x4), [&] { files.DeleteFile(kTargetProgram); });
    }

    console.PrintLine("Step One:  Creating unmodified copy of ZIRVO V 2.0");
    CopyTemplate(run);
    // Long enough to read the "Step One" line.
    PauseForReader(run, 3);
}

}  // namespace molvanex
