// What the terminal can do, judged from the environment's TERM and COLORTERM;
// how long a lone ESC waits, from ESCDELAY; and whether a terminal
// multiplexer stands between the keyboard and the program, from TERM, TMUX
// and STY. Pure: the caller reads the environment and passes the values in
// (nullopt for a variable that is unset).
//
// No terminfo is read: the renderer speaks one language (ECMA-48 / ANSI
// control sequences, as every terminal emulator in use today does), so the
// only questions are whether the terminal speaks it at all and whether it
// shows colours. A small built-in table answers them, first match wins:
//
//   TERM                                          cursor  colours
//   unset, empty, unknown, emacs, dumb, dumb-*    no      none
//   vtN with N < 100 (vt05, vt50, vt52)           no      none
//   a "-m" or "-mono" part (linux-m, xterm-mono)  yes     none
//   anything containing "color"                   yes     16
//   vtN with N >= 100 (vt100, vt102, vt220-8bit)  yes     none
//   xterm*, screen*, tmux*, rxvt*, putty*,        yes     16
//     konsole*, gnome*, cons25*; linux, ansi,
//     alacritty, kitty, foot, st, wezterm, each
//     alone or with a "-" suffix
//   any other name                                yes     16
//
// Without cursor addressing there is no screen to draw on (the program then
// writes a plain transcript): a dumb terminal, an unknown line, an old Emacs
// shell buffer, and the VT52 family, which has no ANSI CSI. The DEC VTs from
// the VT100 on speak ANSI but show no colour; "-m"/"-mono" is terminfo's
// naming for an entry's mono mode. The colour families are listed for the
// record: an unknown name is taken as xterm-compatible, as nearly every
// terminal in use today is, and gets the 16 colours all the same.
//
// A terminal that shows colours shows them as TrueColor when COLORTERM is
// "truecolor" or "24bit" (the values terminals export to say they take
// 24-bit SGR colours), and as the 16 ANSI colours otherwise. COLORTERM never
// gives colours to a terminal the table says has none, nor a screen to one
// that cannot address its cursor.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "services/console/key_decoder.hpp"

namespace molvanex {

enum class ColourMode {
    None,       // no colour: attributes reset and blink only
    Ansi16,     // the 16 ANSI colours, SGR 30-37/90-97 on 40-47
    TrueColor,  // 24-bit colours, SGR 38;2;r;g;b and 48;2;r;g;b
};

struct TerminalTraits {
    // Whether the terminal takes ANSI cursor addressing (CSI r;cH); when it
    // does not, there is no screen to draw on. `colours` is None then.
    bool addresses_cursor;
    ColourMode colours;
    friend bool operator==(const TerminalTraits&, const TerminalTraits&) = default;
};

// TERM and COLORTERM as the environment gives them (nullopt: unset).
TerminalTraits ClassifyTerminal(std::optional<std::string_view> term,
                                std::optional<std::string_view> colorterm);

// NO_COLOR as no-color.org puts it: set and not empty (whatever its value),
// it turns colour off; blink and everything else stay as `traits` say, and
// TERM alone still decides whether there is a screen at all.
TerminalTraits HonourNoColour(TerminalTraits traits, std::optional<std::string_view> no_color);

// The longest wait ESCDELAY can ask for.
inline constexpr std::chrono::milliseconds kMaxEscapeDelay{10000};

// ESCDELAY as curses programs read it: milliseconds, as plain decimal digits.
// Unset, empty, or anything but digits (a sign, blanks, a unit) gives the
// key decoder's default, KeyDecoder::kDefaultEscapeTimeout, which owns the
// figure. 0 means "do not wait", as to curses: a key's sequence must then
// arrive in one read, as it does from a local terminal. 1..10000 are taken
// as they are; anything larger is kMaxEscapeDelay (10 s), since a longer
// wait only makes the Esc key look dead.
std::chrono::milliseconds EscapeDelay(std::optional<std::string_view> escdelay);

// What a terminal that draws the screen offers beyond cursor addressing and
// colours, judged from TERM alone (first match wins):
//
//   TERM                                     title  shape  erase in colour
//   no screen (see above), vtN, ansi          no     no     no
//   linux, cons25*                            no     no     yes
//   screen*                                   yes    yes    no
//   xterm*, tmux*, rxvt*, putty*, konsole*,   yes    yes    yes
//     gnome*, alacritty, kitty, foot, st,
//     wezterm, and any other name
//
// `window_title`: OSC 2 sets the window's title (and XTWINOPS 22/23 keep the
// one it had, where the terminal has a title stack). `cursor_shape`: DECSCUSR
// (CSI n SP q) sets the cursor's shape. `erase_in_colour`: the terminal erases
// and scrolls in the current background (terminfo's bce); GNU screen does
// not unless told to, so its names are taken without it.
struct TerminalFeatures {
    bool window_title = true;
    bool cursor_shape = true;
    bool erase_in_colour = true;
    friend bool operator==(const TerminalFeatures&, const TerminalFeatures&) = default;
};

TerminalFeatures ClassifyTerminalFeatures(std::optional<std::string_view> term);

// What ESC and a letter or digit arriving together are (key_decoder.hpp).
// Behind tmux or GNU screen they are a person's Esc and the key typed next,
// joined by the multiplexer's own wait for the rest of the Esc: so when TMUX
// or STY is set (each says the program runs in one), or TERM names one
// ("screen", "tmux", and their variants such as screen.xterm-256color or
// tmux-256color; through ssh only TERM tells). An Alt chord is then read as
// Esc and the key, a small loss: no prompt of the run has a use for one.
EscAndKey EscAndKeyFor(std::optional<std::string_view> term, std::optional<std::string_view> tmux,
                       std::optional<std::string_view> sty);

}  // namespace molvanex
