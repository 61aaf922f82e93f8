#include "services/console/terminal_traits.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace molvanex {

namespace {

// Names that are no screen: a dumb terminal, an unknown line, an editor
// buffer (Emacs before version 22 set TERM=emacs in its shell buffers).
constexpr std::string_view kNoScreen[] = {"unknown", "emacs"};

// Terminals known to show the ANSI colours. `any_suffix`: the name starts
// with `name` (xterm-256color, screen.xterm-256color, rxvt-unicode);
// otherwise the name is `name` or `name` and a "-" suffix (st-256color, but
// not "stterm" or "footloose").
struct Family {
    std::string_view name;
    bool any_suffix;
};
constexpr Family kColourFamilies[] = {
    {"xterm", true},      {"screen", true}, {"tmux", true},   {"rxvt", true},   {"putty", true},
    {"konsole", true},    {"gnome", true},  {"cons25", true}, {"linux", false}, {"ansi", false},
    {"alacritty", false}, {"kitty", false}, {"foot", false},  {"st", false},    {"wezterm", false},
};

bool IsFamily(std::string_view term, const Family& family) {
    if (!term.starts_with(family.name)) return false;
    if (family.any_suffix || term.size() == family.name.size()) return true;
    return term[family.name.size()] == '-';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The model number of a DEC VT name ("vt100", "vt220-8bit", "vt52"); nullopt
// for any other name ("vte-256color" included).
std::optional<int> VtModel(std::string_view term) {
    if (!term.starts_with("vt") || term.size() < 3 || !IsDigit(term[2])) return std::nullopt;
    // The digits after "vt"; a number too long for an int is no model anyone
    // made, but still a VT name: it counts as the largest.
    int model = 0;
    const auto [stop, error] = std::from_chars(term.data() + 2, term.data() + term.size(), model);
    (void)stop;
    if (error == std::errc::result_out_of_range) return std::numeric_limits<int>::max();
    return model;
}

// terminfo's naming convention: a "-m" or "-mono" suffix part means the
// entry shows no colour (linux-m, xterm-mono, ansi-m).
bool HasMonoPart(std::string_view term) {
    std::size_t dash = term.find('-');
    while (dash != std::string_view::npos) {
        const std::size_t start = dash + 1;
        dash = term.find('-', start);
        const std::string_view part = term.substr(
            start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (part == "m" || part == "mono") return true;
    }
    return false;
}

enum class Colours { None, Some };

// nullopt: the terminal cannot address its cursor.
std::optional<Colours> ClassifyName(std::string_view term) {
    if (term.empty() || term == "dumb" || term.starts_with("dumb-")) return std::nullopt;
    for (const std::string_view name : kNoScreen) {
        if (term == name) return std::nullopt;
    }
    const std::optional<int> vt = VtModel(term);
    if (vt && *vt < 100) return std::nullopt;  // VT05/VT50/VT52: no CSI
    if (HasMonoPart(term)) return Colours::None;
    if (term.find("color") != std::string_view::npos) return Colours::Some;
    if (vt) return Colours::None;  // VT100 and later: ANSI, no colour
    for (const Family& family : kColourFamilies) {
        if (IsFamily(term, family)) return Colours::Some;
    }
    // Unknown: nearly every terminal in use today is xterm-compatible.
    return Colours::Some;
}

}  // namespace

TerminalTraits ClassifyTerminal(std::optional<std::string_view> term,
                                std::optional<std::string_view> colorterm) {
    const std::optional<Colours> colours = ClassifyName(term.value_or(""));
    if (!colours) return TerminalTraits{false, ColourMode::None};
    if (*colours == Colours::None) return TerminalTraits{true, ColourMode::None};
    const bool direct = colorterm == "truecolor" || colorterm == "24bit";
    return TerminalTraits{true, direct ? ColourMode::TrueColor : ColourMode::Ansi16};
}

TerminalTraits HonourNoColour(TerminalTraits traits, std::optional<std::string_view> no_color) {
    if (no_color && !no_color->empty()) traits.colours = ColourMode::None;
    return traits;
}

std::chrono::milliseconds EscapeDelay(std::optional<std::string_view> escdelay) {
    constexpr std::chrono::milliseconds kDefault = KeyDecoder::kDefaultEscapeTimeout;
    if (!escdelay || escdelay->empty()) return kDefault;
    const char* const end = escdelay->data() + escdelay->size();
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(escdelay->data(), end, value);
    if (stop != end) return kDefault;  // a sign, blanks, a unit
    // Past the maximum the exact value no longer matters, however many
    // digits it has.
    if (error == std::errc::result_out_of_range) return kMaxEscapeDelay;
    if (error != std::errc()) return kDefault;
    if (value > static_cast<std::uint64_t>(kMaxEscapeDelay.count())) return kMaxEscapeDelay;
    return std::chrono::milliseconds{value};
}

TerminalFeatures ClassifyTerminalFeatures(std::optional<std::string_view> term) {
    const std::string_view name = term.value_or("");
    if (!ClassifyName(name) || VtModel(name) || name == "ansi" || name.starts_with("ansi-"))
        return TerminalFeatures{false, false, false};
    if (IsFamily(name, Family{"linux", false}) || name.starts_with("cons25"))
        return TerminalFeatures{false, false, true};
    if (name.starts_with("screen")) return TerminalFeatures{true, true, false};
    return TerminalFeatures{true, true, true};
}

EscAndKey EscAndKeyFor(std::optional<std::string_view> term, std::optional<std::string_view> tmux,
                       std::optional<std::string_view> sty) {
    const std::string_view name = term.value_or("");
    const bool multiplexer_term = name.starts_with("screen") || name.starts_with("tmux");
    const bool set_by_multiplexer = (tmux && !tmux->empty()) || (sty && !sty->empty());
    return multiplexer_term || set_by_multiplexer ? EscAndKey::EscThenKey : EscAndKey::AltChord;
}

}  // namespace molvanex
