#include "run/stages.hpp"
#include "run/template_layout.hpp"

namespace molvanex {

void CheckTemplateSignature(RunContext& run) {
    FileServices& files = run.files;
    ErrorTrap& trap = run.trap;
    RunState& state = run.state;

    std::optional<FileIdentity> opened;
    trap.Step(At(Stage::Signature, 0x1), [&] {
        files.OpenBinary(kTemplateFile, kChannel);
        opened = files.IdentityOf(kChannel);
    });
    // The file whose signature is read is the one whose length was judged:
    // a template replaced or written to since is not checked, but refused.
    if (!opened || !state.template_identity || !opened->UnchangedSince(*state.template_identity))
        FailTemplateCheck(run, At(Stage::Signature, 0x6), ":0001",
                          {std::string(kTemplateFile), std::string(kTemplateChanged), 0});
    state.template_identity = opened;
    state.template_base = layout::kTemplateBase;
    trap.Step(At(Stage::Signature, 0x2), [&] {
        files.SeekTo(kChannel, layout::kSignatureField.PositionFrom(state.template_base));
    });
    // A retry runs the read alone: a failed read leaves the position as it was.
    trap.Step(At(Stage::Signature, 0x3),
              [&] { files.ReadField(kChannel, state.signature_buffer); });
    // A template too short to hold the signature reads NULs there and fails
    // here like any other wrong image. Letter case counts.
    if (state.signature_buffer != layout::kSignatureField.shipped)
        FailTemplateCheck(run, At(Stage::Signature, 0x4), ":0001",
                          {std::string(kTemplateFile),
                           FieldCheckText("not ZIRVO 2.0", "signature", layout::kSignatureField,
                                          state.template_base),
                           0});
    trap.Step(At(Stage::Signature, 0x5), [&] { files.CloseAll(); });
}

}  // namespace molvanex
