/*
 * Shared helpers for the run's screens and checks: the title frame, line printing, timed pauses
 * and the failure path for template checks. FailTemplateCheck sends a failed check through the
 * error trap so the handler shows the 250 screen, and ends the program itself if control ever
 * comes back.
 */
#include "run/run_state.hpp"

#include <cstdio>
#include <string>

#include "services/errors/errors.hpp"
#include "services/errors/program_end.hpp"
#include "support/delay.hpp"

namespace molvanex {

void DrawTitle(RunContext& run, std::string_view title) {
    Console& console = run.console;
    console.LocateCursor(25, 1, 0);
    // No line end: row 25 lies outside the scrolling region and must not
    // scroll the screen.
    console.PrintText(title);
    console.LocateCursor(3, 1, 0);
}

void PrintLines(Console& console, std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) console.PrintLine(line);
}

void FailTemplateCheck(RunContext& run, StepId id, std::string_view suffix, ErrorContext reason) {
    // Set before raising, so the handler's screen finds the suffix.
    run.state.error_suffix = suffix;
    run.trap.Step(id, [&] { RaiseError(err::kTemplateCheckFailed, "template check", reason); });
    // The handler never retries 250; were it to, the check still failed.
    EndProgram(err::kTemplateCheckFailed, ErrorReason(err::kTemplateCheckFailed, reason));
}

std::string FieldCheckText(std::string_view what, std::string_view name, const layout::Field& field,
                           std::int32_t base) {
    // The offset is one less than the position, so position 43269 gives offset 43268, printed as
    // 0xA904.
    const std::int32_t offset = field.PositionFrom(base) - 1;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(offset));
    return std::string(what) + " (no " + std::string(name) + " at offset " +
           std::to_string(offset) + " = " + hex + ")";
}

void PauseForReader(RunContext& run, std::uint16_t seconds) {
    if (run.console.HasReader()) DelaySeconds(run.clock, seconds);
}

}  // namespace molvanex
