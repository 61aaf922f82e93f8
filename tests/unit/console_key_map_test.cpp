// The Windows console's key events as PC key texts: the same texts the key
// decoder gives for the same keys on a terminal. Each expected text is
// written out as the PC's scan code, not taken from the mapping's constants.
#include "services/console/console_key_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace molvanex {
namespace {

using namespace std::string_literals;

// The control-state masks as short names, so that each case below reads as the modifiers held
// down.
constexpr std::uint32_t kShift = key_state::kShift;
constexpr std::uint32_t kCtrl = key_state::kLeftCtrl;
constexpr std::uint32_t kRightCtrl = key_state::kRightCtrl;
constexpr std::uint32_t kAlt = key_state::kLeftAlt;
// AltGr is reported as Right Alt together with Left Ctrl; the cases with it expect the typed
// character (AltGr-Q gives "@"), not a Ctrl control byte or an Alt chord.
constexpr std::uint32_t kAltGr = key_state::kRightAlt | key_state::kLeftCtrl;
constexpr std::uint32_t kNumLockOn = key_state::kNumLock;
constexpr std::uint32_t kEnhanced = key_state::kEnhanced;

// One key press and the text it should give; `expected` is std::nullopt where the key gives no
// text at all, such as a modifier alone or a character outside the code page.
struct Case {
    const char* name;
    std::uint16_t virtual_key;
    char16_t character;
    std::uint32_t state;
    std::optional<std::string> expected;
};

// Copies the case's key, character and modifier state into an event and leaves `key_down` at its
// default, which the release test below relies on to mean a press.
ConsoleKeyEvent Press(const Case& c) {
    ConsoleKeyEvent event;
    event.virtual_key = c.virtual_key;
    event.character = c.character;
    event.control_state = c.state;
    return event;
}

// "\0"s is a std::string literal, so the NUL byte is kept; a plain "\0" would convert to an empty
// string and drop it. Extended(59) gives the two bytes 0x00 and 0x3B, the text the table expects
// for F1.
std::string Extended(int scan_code) { return "\0"s + static_cast<char>(scan_code); }

// The expected scan codes depend on the modifiers: F1 gives 59 plain, 84 with Shift and 104 with
// Alt and Ctrl, while Ctrl-F11 and Shift-Up keep the plain key's code.
TEST(ConsoleKeyMap, KeysGiveTheirPcKeyTexts) {
    const std::vector<Case> cases = {
        // Character keys: their byte, Ctrl chords their control byte.
        {"y", 0x59, u'y', 0, "y"},
        {"Shift-Y", 0x59, u'Y', kShift, "Y"},
        {"Enter", 0x0D, u'\r', 0, "\r"},
        {"Backspace", 0x08, u'\b', 0, "\b"},
        {"Esc", 0x1B, 0x1B, 0, "\x1b"},
        {"Tab", 0x09, u'\t', 0, "\t"},
        {"Ctrl-C", 0x43, 0x03, kCtrl, "\x03"},
        {"Right Ctrl-C", 0x43, 0x03, kRightCtrl, "\x03"},
        {"Ctrl-A", 0x41, 0x01, kCtrl, "\x01"},
        {"digit 0", 0x30, u'0', 0, "0"},
        {"point", 0xBE, u'.', 0, "."},
        {"keypad 5, Num Lock on", 0x65, u'5', kNumLockOn, "5"},
        {"e acute", 0xDE, u'\u00E9', 0, "\x82"},
        {"pound sign", 0x33, u'\u00A3', kShift, "\x9C"},
        {"euro sign (not in code page 437)", 0x45, u'\u20AC', kAltGr, std::nullopt},
        {"AltGr-Q types @", 0x51, u'@', kAltGr, "@"},
        // Keys that give no character: NUL and the scan code.
        {"F1", 0x70, 0, 0, Extended(59)},
        {"F10", 0x79, 0, 0, Extended(68)},
        {"F11", 0x7A, 0, 0, Extended(133)},
        {"F12", 0x7B, 0, 0, Extended(134)},
        {"Shift-F1", 0x70, 0, kShift, Extended(84)},
        {"Ctrl-F2", 0x71, 0, kCtrl, Extended(95)},
        {"Alt-F10", 0x79, 0, kAlt, Extended(113)},
        {"Alt-Ctrl-F1: Alt wins", 0x70, 0, kAlt | kCtrl, Extended(104)},
        {"Ctrl-F11: the plain key", 0x7A, 0, kCtrl, Extended(133)},
        {"Home", 0x24, 0, kEnhanced, Extended(71)},
        {"Up", 0x26, 0, kEnhanced, Extended(72)},
        {"PgUp", 0x21, 0, kEnhanced, Extended(73)},
        {"Left", 0x25, 0, kEnhanced, Extended(75)},
        {"Right", 0x27, 0, kEnhanced, Extended(77)},
        {"End", 0x23, 0, kEnhanced, Extended(79)},
        {"Down", 0x28, 0, kEnhanced, Extended(80)},
        {"PgDn", 0x22, 0, kEnhanced, Extended(81)},
        {"Ins", 0x2D, 0, kEnhanced, Extended(82)},
        {"Del", 0x2E, 0, kEnhanced, Extended(83)},
        {"keypad Home, Num Lock off", 0x24, 0, 0, Extended(71)},
        {"Ctrl-Home", 0x24, 0, kCtrl, Extended(119)},
        {"Ctrl-PgUp", 0x21, 0, kCtrl, Extended(132)},
        {"Ctrl-Left", 0x25, 0, kCtrl, Extended(115)},
        {"Ctrl-Right", 0x27, 0, kCtrl, Extended(116)},
        {"Ctrl-End", 0x23, 0, kCtrl, Extended(117)},
        {"Ctrl-PgDn", 0x22, 0, kCtrl, Extended(118)},
        {"Shift-Up: the plain key", 0x26, 0, kShift, Extended(72)},
        {"Shift-Tab", 0x09, u'\t', kShift, Extended(15)},
        {"Ctrl-Space", 0x20, 0, kCtrl, Extended(3)},
        {"Ctrl-2", 0x32, 0, kCtrl, Extended(3)},
        // Alt chords.
        {"Alt-Q", 0x51, u'q', kAlt, Extended(16)},
        {"Alt-A", 0x41, u'a', kAlt, Extended(30)},
        {"Alt-M, Shift held", 0x4D, u'M', kAlt | kShift, Extended(50)},
        {"Alt-1", 0x31, u'1', kAlt, Extended(120)},
        {"Alt-9", 0x39, u'9', kAlt, Extended(128)},
        {"Alt-0", 0x30, u'0', kAlt, Extended(129)},
        // No key at all.
        {"Shift alone", 0x10, 0, kShift, std::nullopt},
        {"Ctrl alone", 0x11, 0, kCtrl, std::nullopt},
        {"Alt alone", 0x12, 0, kAlt, std::nullopt},
        {"Caps Lock", 0x14, 0, 0, std::nullopt},
        {"left Windows key", 0x5B, 0, 0, std::nullopt},
        {"Ctrl-Break (the control handler's)", 0x03, 0, kCtrl, std::nullopt},
        {"half a surrogate pair", 0x41, 0xD83D, 0, std::nullopt},
        {"a key with no character and no PC code (F13)", 0x7C, 0, 0, std::nullopt},
    };
    // Comparing the optionals means a case expecting std::nullopt fails if any text comes back,
    // and the other way round; the case's name is streamed in so a failure shows which key it was.
    for (const Case& c : cases) {
        EXPECT_EQ(KeyTextOf(Press(c)), c.expected) << c.name;
    }
}

// Uses the same three kinds of key as the table: a character, a key with no character (F1) and
// Enter.
TEST(ConsoleKeyMap, ReleasingAKeyIsNoKey) {
    for (const Case& c : {Case{"y", 0x59, u'y', 0, {}}, Case{"F1", 0x70, 0, 0, {}},
                          Case{"Enter", 0x0D, u'\r', 0, {}}}) {
        ConsoleKeyEvent event = Press(c);
        // Asserting that the press gives text first means the std::nullopt after clearing
        // `key_down` comes from the release alone, not from a key that maps to nothing.
        ASSERT_TRUE(KeyTextOf(event).has_value()) << c.name;
        // Only `key_down` changes between the two calls; the key, character and modifier state
        // stay the same.
        event.key_down = false;
        EXPECT_EQ(KeyTextOf(event), std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace molvanex
