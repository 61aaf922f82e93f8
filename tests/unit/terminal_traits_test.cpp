/*
 * Tests the functions that turn environment values into console settings. Each input is an
 * optional string view, so an unset variable and an empty one are separate cases. ClassifyTerminal
 * takes TERM and COLORTERM and decides cursor addressing and colour mode. HonourNoColour then
 * works on that result. ClassifyTerminalFeatures reports window title, cursor shape and erasing in
 * colour from TERM alone. EscapeDelay reads the escape wait, and EscAndKeyFor decides how ESC
 * followed by a key is read. Traits are compared through Describe so that a mismatch prints as
 * readable text.
 */
#include "services/console/terminal_traits.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace molvanex {
namespace {

using namespace std::chrono_literals;

// Renders traits as one line, such as "addressable, Ansi16". Any colour mode other than None and
// Ansi16 prints as TrueColor, so EXPECT_EQ on the two strings reports both fields at once.
std::string Describe(const TerminalTraits& traits) {
    const char* colours = traits.colours == ColourMode::None     ? "None"
                          : traits.colours == ColourMode::Ansi16 ? "Ansi16"
                                                                 : "TrueColor";
    return std::string(traits.addresses_cursor ? "addressable" : "not addressable") + ", " +
           colours;
}

// Stands for an unset variable, as opposed to one set to the empty string "", which several tables
// list as a separate case.
constexpr std::optional<std::string_view> kUnset = std::nullopt;

// One TERM value with the traits expected when COLORTERM is unset: colours true means Ansi16,
// false means None.
struct TermCase {
    std::optional<std::string_view> term;
    bool addresses_cursor;
    bool colours;  // shows colours when addressable
};

// Shared by both ClassifyTerminal tests. Beyond the listed names, any name the table does not
// know, even an upper-case "XTERM" or a bare "vt", gets an addressable screen with colour.
const TermCase kTermCases[] = {
    // No screen to draw on.
    {kUnset, false, false},
    {"", false, false},
    {"dumb", false, false},
    {"dumb-emacs-ansi", false, false},  // colours, but no cursor addressing
    {"unknown", false, false},
    {"emacs", false, false},
    {"vt52", false, false},  // the VT52 speaks no ANSI CSI
    {"vt50", false, false},
    // ANSI without colour.
    {"vt100", true, false},
    {"vt102", true, false},
    {"vt220", true, false},
    {"vt320", true, false},
    {"vt100-am", true, false},
    {"vt220-8bit", true, false},
    {"linux-m", true, false},
    {"xterm-mono", true, false},
    {"ansi-m", true, false},
    // ANSI with colour.
    {"xterm", true, true},
    {"xterm-256color", true, true},
    {"xterm-direct", true, true},
    {"screen", true, true},
    {"screen-256color", true, true},
    {"screen.xterm-256color", true, true},
    {"tmux", true, true},
    {"tmux-256color", true, true},
    {"linux", true, true},
    {"rxvt", true, true},
    {"rxvt-unicode", true, true},
    {"rxvt-unicode-256color", true, true},
    {"ansi", true, true},
    {"putty", true, true},
    {"putty-256color", true, true},
    {"konsole", true, true},
    {"konsole-256color", true, true},
    {"gnome", true, true},
    {"gnome-256color", true, true},
    {"cons25", true, true},
    {"alacritty", true, true},
    {"kitty", true, true},
    {"xterm-kitty", true, true},
    {"foot", true, true},
    {"st", true, true},
    {"st-256color", true, true},
    {"wezterm", true, true},
    {"eterm-color", true, true},
    {"vt100-color", true, true},  // "color" in the name wins over the VT rule
    {"vte", true, true},          // not a DEC VT number
    // Unknown names: taken as xterm-compatible.
    {"frobterm-9000", true, true},
    {"XTERM", true, true},
    {"vt", true, true},
};

TEST(TerminalTraits, ClassifiesTermByTheBuiltInTable) {
    for (const TermCase& c : kTermCases) {
        SCOPED_TRACE("TERM=" + (c.term ? "\"" + std::string(*c.term) + "\"" : "(unset)"));
        // COLORTERM is unset here, so a colour terminal expects Ansi16 and never TrueColor.
        const TerminalTraits want{c.addresses_cursor,
                                  c.colours ? ColourMode::Ansi16 : ColourMode::None};
        EXPECT_EQ(Describe(ClassifyTerminal(c.term, kUnset)), Describe(want));
    }
}

TEST(TerminalTraits, ColortermGivesTrueColourOnlyToColourTerminals) {
    struct ColortermCase {
        std::optional<std::string_view> colorterm;
        bool direct;
    };
    // Only the exact texts truecolor and 24bit ask for 24-bit colour. Upper case, a trailing blank
    // or other values count as no request.
    const ColortermCase colorterms[] = {
        {"truecolor", true}, {"24bit", true},     {kUnset, false},      {"", false},
        {"yes", false},      {"1", false},        {"TRUECOLOR", false}, {"truecolor ", false},
        {"256", false},      {"rxvt-xpm", false},
    };
    // Every TERM is crossed with every COLORTERM, so 51 names times 10 values are checked.
    for (const TermCase& t : kTermCases) {
        for (const ColortermCase& c : colorterms) {
            SCOPED_TRACE("TERM=" + (t.term ? "\"" + std::string(*t.term) + "\"" : "(unset)") +
                         " COLORTERM=" +
                         (c.colorterm ? "\"" + std::string(*c.colorterm) + "\"" : "(unset)"));
            ColourMode want = ColourMode::None;
            // A terminal without colour stays None whatever COLORTERM says, and the addressing in
            // want never depends on COLORTERM.
            if (t.colours) want = c.direct ? ColourMode::TrueColor : ColourMode::Ansi16;
            EXPECT_EQ(Describe(ClassifyTerminal(t.term, c.colorterm)),
                      Describe(TerminalTraits{t.addresses_cursor, want}));
        }
    }
}

// NO_COLOR set to anything but the empty text takes the colours away, from a
// 16-colour and a 24-bit terminal alike, and nothing else: a terminal with a
// screen keeps it, and one without gets none.
struct NoColourCase {
    const char* name;
    std::optional<std::string_view> term;
    std::optional<std::string_view> colorterm;
    std::optional<std::string_view> no_color;
    TerminalTraits want;
};

// Each case carries its own name, which the instantiation below uses as the test name.
class NoColour : public ::testing::TestWithParam<NoColourCase> {};

TEST_P(NoColour, TurnsColourOffAndKeepsTheScreen) {
    const NoColourCase& c = GetParam();
    // TERM and COLORTERM are classified first, and HonourNoColour adjusts only that result, so
    // xterm-direct with truecolor drops from TrueColor straight to None.
    EXPECT_EQ(Describe(HonourNoColour(ClassifyTerminal(c.term, c.colorterm), c.no_color)),
              Describe(c.want));
}

INSTANTIATE_TEST_SUITE_P(
    TerminalTraits, NoColour,
    ::testing::Values(
        NoColourCase{
            "UnsetKeepsColours", "xterm-256color", kUnset, kUnset, {true, ColourMode::Ansi16}},
        NoColourCase{"EmptyKeepsColours", "xterm-256color", kUnset, "", {true, ColourMode::Ansi16}},
        NoColourCase{"OneTurnsThemOff", "xterm-256color", kUnset, "1", {true, ColourMode::None}},
        NoColourCase{"ZeroTurnsThemOffToo", "linux", kUnset, "0", {true, ColourMode::None}},
        NoColourCase{
            "TrueColourTurnedOff", "xterm-direct", "truecolor", "yes", {true, ColourMode::None}},
        NoColourCase{"MonoTerminalUnchanged", "vt100", kUnset, "1", {true, ColourMode::None}},
        NoColourCase{"DumbTerminalGetsNoScreen", "dumb", kUnset, "1", {false, ColourMode::None}}),
    [](const ::testing::TestParamInfo<NoColourCase>& info) {
        // Test names come from the case's name field, so each name must be unique and a valid test
        // identifier.
        return std::string(info.param.name);
    });

TEST(TerminalFeatures, TitleShapeAndErasingInColourByName) {
    struct Case {
        std::optional<std::string_view> term;
        TerminalFeatures want;  // title, shape, erase in colour
    };
    // The three flags are title, cursor shape and erase in colour, in that order. Unknown names
    // such as someday-term get all three, screen lacks only erasing in colour, and the linux
    // console family has only erasing in colour.
    const Case cases[] = {
        {"xterm-256color", {true, true, true}},
        {"xterm", {true, true, true}},
        {"tmux-256color", {true, true, true}},
        {"rxvt-unicode", {true, true, true}},
        {"alacritty", {true, true, true}},
        {"someday-term", {true, true, true}},
        {"screen-256color", {true, true, false}},
        {"screen", {true, true, false}},
        {"linux", {false, false, true}},
        {"linux-m", {false, false, true}},
        {"cons25", {false, false, true}},
        {"vt100", {false, false, false}},
        {"vt220", {false, false, false}},
        {"ansi", {false, false, false}},
        {"dumb", {false, false, false}},
        {kUnset, {false, false, false}},
        {"", {false, false, false}},
        {"vt52", {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("TERM=" + std::string(c.term.value_or("(unset)")));
        const TerminalFeatures got = ClassifyTerminalFeatures(c.term);
        EXPECT_EQ(got.window_title, c.want.window_title);
        EXPECT_EQ(got.cursor_shape, c.want.cursor_shape);
        EXPECT_EQ(got.erase_in_colour, c.want.erase_in_colour);
    }
}

TEST(EscapeDelay, ReadsEscdelayAsCursesDoesWithinSaneBounds) {
    struct Case {
        std::optional<std::string_view> escdelay;
        std::chrono::milliseconds want;
    };
    // Only a plain run of decimal digits is read. Anything with a sign, blank, unit, fraction or
    // hex prefix falls back to 25 ms.
    const Case cases[] = {
        // The default, 25 ms: unset, empty, or not a plain decimal number.
        {kUnset, 25ms},
        {"", 25ms},
        {"-5", 25ms},
        {"+40", 25ms},
        {" 40", 25ms},
        {"40 ", 25ms},
        {"40ms", 25ms},
        {"4.5", 25ms},
        {"0x28", 25ms},
        {"fast", 25ms},
        // No wait at all, as curses takes it.
        {"0", 0ms},
        {"000", 0ms},
        // Taken as they are.
        {"1", 1ms},
        {"40", 40ms},
        {"040", 40ms},
        {"100", 100ms},
        {"500", 500ms},
        {"1000", 1000ms},
        {"9999", 9999ms},
        {"10000", 10000ms},
        // Clamped to 10 s.
        {"10001", 10000ms},
        {"600000", 10000ms},
        {"99999999999999999999999999999999", 10000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ESCDELAY=" +
                     (c.escdelay ? "\"" + std::string(*c.escdelay) + "\"" : "(unset)"));
        // Milliseconds are compared as counts so a failure prints plain numbers. Values beyond any
        // integer type still clamp to 10000 rather than fall back to 25.
        EXPECT_EQ(EscapeDelay(c.escdelay).count(), c.want.count());
    }
}

// Behind tmux or screen, ESC and a key arriving together are Esc and the
// key: the multiplexer joined a person's Esc and next key. Each variable
// that says so suffices; an empty one says nothing.
TEST(EscAndKeyFor, TellsAMultiplexerByTermTmuxOrSty) {
    struct Case {
        std::optional<std::string_view> term;
        std::optional<std::string_view> tmux;
        std::optional<std::string_view> sty;
        bool multiplexer;
    };
    // TERM names starting with screen or tmux, including screen.xterm-256color, count as a
    // multiplexer. So does a non-empty TMUX or STY on its own, while empty ones do not.
    const Case cases[] = {
        {"xterm-256color", kUnset, kUnset, false},
        {kUnset, kUnset, kUnset, false},
        {"linux", "", "", false},
        {"rxvt-unicode", kUnset, kUnset, false},
        {"screen", kUnset, kUnset, true},
        {"screen.xterm-256color", kUnset, kUnset, true},
        {"screen-256color", kUnset, kUnset, true},
        {"tmux-256color", kUnset, kUnset, true},
        {"xterm-256color", "/tmp/tmux-0/default,1234,0", kUnset, true},
        {"xterm-256color", kUnset, "4321.pts-0.host", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term.value_or("(unset)")) + ", TMUX " +
                     std::string(c.tmux.value_or("(unset)")) + ", STY " +
                     std::string(c.sty.value_or("(unset)")));
        // Every non-multiplexer case expects AltChord, meaning ESC and a key arriving together are
        // taken as one key with Alt.
        EXPECT_EQ(EscAndKeyFor(c.term, c.tmux, c.sty),
                  c.multiplexer ? EscAndKey::EscThenKey : EscAndKey::AltChord);
    }
}

}  // namespace
}  // namespace molvanex
