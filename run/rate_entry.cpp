/*
 * Asks for the two per-minute rates until both pass ValidateRate, redrawing the instruction screen
 * before every attempt. Each pass reads the 1200/2400 rate and then the 9600 rate into the run
 * state, puts the layout's default in place of an empty answer, and checks them in that order. A
 * refusal beeps, names the first bad rate, pauses for a reader and starts the loop again, so both
 * are asked again. On success the checked texts stay in RunState for the review and patch that
 * follow.
 */
#include "run/rate_check.hpp"
#include "run/stages.hpp"
#include "run/template_layout.hpp"
#include "services/errors/program_end.hpp"

namespace molvanex {

namespace {

// Clears and redraws the whole step-two screen, so each retry starts from a fresh frame under the
// title.
void DrawRateScreen(RunContext& run) {
    Console& console = run.console;
    console.ClearScreen();
    DrawTitle(run, kTitle);
    PrintLines(console,
               {"Step Two: Customization of Per Minute Costs", "",
                "The following information must be entered in PER MINUTE costs, and in the",
                "format:", ""});
    // Only the format sample is red; the body colour comes back right after it.
    console.SetColour(kRedColour, 0, 0);
    console.PrintLine("        N.NNN");
    console.SetColour(kBodyColour, 0, 0);
    PrintLines(console,
               {"", "that is, one digit for dollars per minute (or a zero), a decimal point,",
                "then two digits for cents per minute, then one digit for tenths of a cent",
                "per minute (or a zero).  MOLVANEX will not proceed until you have entered",
                "the proper information.  See the ZIRVO.DOC file for information on how to",
                "calculate your proper per-minute charges...", ""});
}

// Beeps, shows why the rates were refused and pauses before both are asked
// again.
void Reject(RunContext& run, std::string_view message) {
    run.console.Beep();
    run.console.PrintLine(message);
    PauseForReader(run, 5);
}

}  // namespace

void EnterRates(RunContext& run) {
    Console& console = run.console;
    RunState& state = run.state;
    for (;;) {
        DrawRateScreen(run);
        state.low_speed_rate = Awaiting("the 1200/2400-baud rate", [&] {
            return console.ReadLine("Per minute costs for 1200 or 2400 baud service => ");
        });
        console.PrintLine("");
        state.high_speed_rate = Awaiting("the 9600-baud rate", [&] {
            return console.ReadLine("Per minute costs for 9600 baud service         => ");
        });
        console.PrintLine("Checking for valid information, please wait...");
        // An empty answer (just Enter) becomes the shipped default, which then goes through the
        // same check as typed text.
        if (state.low_speed_rate.empty()) state.low_speed_rate = layout::kDefaultLowSpeedRate;
        if (state.high_speed_rate.empty()) state.high_speed_rate = layout::kDefaultHighSpeedRate;

        // The 1200/2400 rate is judged first; when both are wrong only its
        // message shows. Either way both are asked again.
        state.rate_check_result = ValidateRate(state.low_speed_rate);
        if (state.rate_check_result == kRateInvalid) {
            Reject(run, "Invalid information entered for 1200/2400 baud rates, try again...");
            continue;
        }
        state.rate_check_result = ValidateRate(state.high_speed_rate);
        if (state.rate_check_result == kRateInvalid) {
            Reject(run, "Invalid information entered for 9600 baud rates, try again...");
            continue;
        }
        // Reached only when both rates are valid.
        break;
    }
    // "Checking for valid information" stays readable before the review.
    PauseForReader(run, 5);
}

}  // namespace molvanex
