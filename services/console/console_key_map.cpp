/*
 * Turns one Win32 console key event into the key text the run reads, or into nothing. Key
 * releases, Ctrl-Break and keys that only change modifier or lock state give nothing. Function and
 * cursor keys, Alt with a letter or digit, Shift-Tab, and Ctrl with Space or 2 become extended PC
 * keys through ExtendedKey. Any other key gives its character as one code page 437 byte.
 * NonCharacterKey and AltLetter supply the extended codes, and IsModifierOrLock filters the
 * state-only keys first.
 */
#include "services/console/console_key_map.hpp"

#include <string_view>
#include <utility>

#include "services/text/cp437.hpp"

namespace molvanex {

namespace {

// Win32 virtual-key codes of the keys mapped here.
namespace vk {
constexpr std::uint16_t kCancel = 0x03;  // Ctrl-Break
constexpr std::uint16_t kTab = 0x09;
constexpr std::uint16_t kShift = 0x10;
constexpr std::uint16_t kControl = 0x11;
constexpr std::uint16_t kMenu = 0x12;  // Alt
constexpr std::uint16_t kPause = 0x13;
constexpr std::uint16_t kCapital = 0x14;
constexpr std::uint16_t kSpace = 0x20;
constexpr std::uint16_t kPrior = 0x21;  // PgUp
constexpr std::uint16_t kNext = 0x22;   // PgDn
constexpr std::uint16_t kEnd = 0x23;
constexpr std::uint16_t kHome = 0x24;
constexpr std::uint16_t kLeft = 0x25;
constexpr std::uint16_t kUp = 0x26;
constexpr std::uint16_t kRight = 0x27;
constexpr std::uint16_t kDown = 0x28;
constexpr std::uint16_t kInsert = 0x2D;
constexpr std::uint16_t kDelete = 0x2E;
constexpr std::uint16_t k0 = 0x30;
constexpr std::uint16_t k2 = 0x32;
constexpr std::uint16_t k9 = 0x39;
constexpr std::uint16_t kA = 0x41;
constexpr std::uint16_t kZ = 0x5A;
constexpr std::uint16_t kLeftWin = 0x5B;
constexpr std::uint16_t kApps = 0x5D;
constexpr std::uint16_t kF1 = 0x70;
constexpr std::uint16_t kF10 = 0x79;
constexpr std::uint16_t kF11 = 0x7A;
constexpr std::uint16_t kF12 = 0x7B;
constexpr std::uint16_t kNumLock = 0x90;
constexpr std::uint16_t kScroll = 0x91;
constexpr std::uint16_t kLeftShift = 0xA0;
constexpr std::uint16_t kRightMenu = 0xA5;
}  // namespace vk

// A key that gives no character and its PC codes with each modifier (0: no
// such code, the plain key stands in).
struct PcKey {
    std::uint8_t plain;
    std::uint8_t shift;
    std::uint8_t ctrl;
    std::uint8_t alt;
};

std::optional<PcKey> NonCharacterKey(std::uint16_t virtual_key) {
    if (virtual_key >= vk::kF1 && virtual_key <= vk::kF10) {
        // F1 to F10 are consecutive, so one offset picks every code: F3 gives n = 2, so Shift 86,
        // Ctrl 96 and Alt 106.
        const int n = virtual_key - vk::kF1;
        return PcKey{static_cast<std::uint8_t>(scan::kF1 + n), static_cast<std::uint8_t>(84 + n),
                     static_cast<std::uint8_t>(94 + n), static_cast<std::uint8_t>(104 + n)};
    }
    // A 0 means the modifier has no code of its own, and the caller falls back. Ctrl-Home gives
    // 119, while Shift-Home gives plain Home.
    constexpr std::pair<std::uint16_t, PcKey> kKeys[] = {
        {vk::kF11, {scan::kF11, 0, 0, 0}},       {vk::kF12, {scan::kF12, 0, 0, 0}},
        {vk::kHome, {scan::kHome, 0, 119, 0}},   {vk::kUp, {scan::kUp, 0, 0, 0}},
        {vk::kPrior, {scan::kPgUp, 0, 132, 0}},  {vk::kLeft, {scan::kLeft, 0, 115, 0}},
        {vk::kRight, {scan::kRight, 0, 116, 0}}, {vk::kEnd, {scan::kEnd, 0, 117, 0}},
        {vk::kDown, {scan::kDown, 0, 0, 0}},     {vk::kNext, {scan::kPgDn, 0, 118, 0}},
        {vk::kInsert, {scan::kIns, 0, 0, 0}},    {vk::kDelete, {scan::kDel, 0, 0, 0}},
    };
    for (const auto& [code, key] : kKeys) {
        if (code == virtual_key) return key;
    }
    return std::nullopt;
}

// Alt-letter scan codes, by keyboard row.
std::uint8_t AltLetter(char upper) {
    // The code is the row's first code plus the letter's place in the row: 'E' is at index 2 of
    // the top row, giving 18. The three rows hold all 26 letters, so the A to Z keys passed in by
    // KeyTextOf never get the 0 fallback.
    constexpr std::pair<std::string_view, std::uint8_t> kRows[] = {
        {"QWERTYUIOP", 16}, {"ASDFGHJKL", 30}, {"ZXCVBNM", 44}};
    for (const auto& [row, first] : kRows) {
        const auto at = row.find(upper);
        if (at != std::string_view::npos) return static_cast<std::uint8_t>(first + at);
    }
    return 0;
}

// Besides the named keys, this covers the range from the left Windows key to the Apps key and the
// block from left Shift to right Alt.
bool IsModifierOrLock(std::uint16_t virtual_key) {
    return virtual_key == vk::kShift || virtual_key == vk::kControl || virtual_key == vk::kMenu ||
           virtual_key == vk::kCapital || virtual_key == vk::kNumLock ||
           virtual_key == vk::kScroll || virtual_key == vk::kPause ||
           (virtual_key >= vk::kLeftWin && virtual_key <= vk::kApps) ||
           (virtual_key >= vk::kLeftShift && virtual_key <= vk::kRightMenu);
}

}  // namespace

std::optional<KeyText> KeyTextOf(const ConsoleKeyEvent& event) {
    // Only key-down events count, so holding and releasing a key yields just one key text.
    if (!event.key_down || event.virtual_key == vk::kCancel) return std::nullopt;
    if (IsModifierOrLock(event.virtual_key)) return std::nullopt;
    const std::uint32_t state = event.control_state;
    const bool alt = (state & (key_state::kLeftAlt | key_state::kRightAlt)) != 0;
    const bool ctrl = (state & (key_state::kLeftCtrl | key_state::kRightCtrl)) != 0;
    const bool shift = (state & key_state::kShift) != 0;

    if (const auto key = NonCharacterKey(event.virtual_key)) {
        // Alt beats Ctrl, and Ctrl beats Shift. A modifier without a code passes to the next one,
        // so Ctrl-Shift-Left gives 115 and Shift-Down gives plain Down.
        if (alt && key->alt != 0) return ExtendedKey(key->alt);
        if (ctrl && key->ctrl != 0) return ExtendedKey(key->ctrl);
        if (shift && key->shift != 0) return ExtendedKey(key->shift);
        return ExtendedKey(key->plain);
    }
    // AltGr is Right Alt with Ctrl, and types a character of its own.
    const bool alt_gr = alt && ctrl && event.character != 0;
    // AltGr is left out here so that a character typed with it takes the character path below.
    if (alt && !alt_gr) {
        if (event.virtual_key >= vk::kA && event.virtual_key <= vk::kZ)
            return ExtendedKey(AltLetter(static_cast<char>(event.virtual_key)));
        if (event.virtual_key >= vk::k0 && event.virtual_key <= vk::k9) {
            // Alt-1 to Alt-9 give 120 to 128, and Alt-0 counts as 10, giving 129.
            const int digit = event.virtual_key == vk::k0 ? 10 : event.virtual_key - vk::k0;
            return ExtendedKey(static_cast<std::uint8_t>(119 + digit));
        }
    }
    // Tab is neither a letter nor a digit, so Tab with Shift reaches this test even when Alt is
    // held.
    if (event.virtual_key == vk::kTab && shift) return ExtendedKey(15);
    // Ctrl-Space and Ctrl-2 type no character and become extended code 3.
    if (ctrl && event.character == 0 &&
        (event.virtual_key == vk::kSpace || event.virtual_key == vk::k2))
        return ExtendedKey(3);

    const char16_t character = event.character;
    if (character == 0) return std::nullopt;
    // ASCII, control characters included, passes through as a single byte.
    if (character < 0x80) return KeyText(1, static_cast<char>(character));
    // Half of a surrogate pair is nothing code page 437 shows.
    if (character >= 0xD800 && character <= 0xDFFF) return std::nullopt;
    // Any character beyond ASCII gives its code page 437 byte, or nothing when that code page has
    // no such character.
    if (const auto byte = UnicodeToCp437(character)) return KeyText(1, static_cast<char>(*byte));
    return std::nullopt;
}

}  // namespace molvanex
