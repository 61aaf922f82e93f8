#include "run/stages.hpp"
#include "run/template_layout.hpp"

namespace molvanex {

void CheckTemplateSignature(Run& run) {
    FileServices& files = run.files;
    ErrorTrap& trap = run.trap;
    RunState& state = run.state;

    trap.Step(At(Stage::Signature, 1), [&] { files.OpenBinary(kTemplateFile, kChannel); });
    state.template_base = static_cast<float>(layout::kTemplateBase);
    trap.Step(At(Stage::Signature, 2), [&] {
        files.SeekTo(kChannel, static_cast<std::int32_t>(state.template_base +
                                                         layout::kSignatureField.offset_from_base));
    });
    // A retry runs the read alone: a failed read leaves the position as it was.
    trap.Step(At(Stage::Signature, 3), [&] { files.ReadField(kChannel, state.signature_buffer); });
    // A template too short to hold the signature reads NULs there and fails
    // here like any other wrong image. Letter case counts.
    if (state.signature_buffer != layout::kSignatureField.shipped)
        FailTemplateCheck(run, At(Stage::Signature, 4), ":0001");
    trap.Step(At(Stage::Signature, 5), [&] { files.CloseAll(); });
}

}  // namespace molvanex
