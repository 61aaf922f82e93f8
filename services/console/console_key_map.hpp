// The key events of a console of character cells (the Windows console,
// platform/cell_console.hpp) as PC key texts: the same texts the key decoder
// gives for the same keys typed on a terminal. Pure.
//
//   Key                        Key text
//   a key giving a character   its code page 437 byte (Enter 13, Backspace 8,
//                              Esc 27, Tab 9, Ctrl-letter 1..26, Ctrl-C 3);
//                              a character code page 437 lacks gives none
//   F1..F10                    NUL 59..68; with Shift 84..93, Ctrl 94..103,
//                              Alt 104..113
//   F11, F12                   NUL 133, 134 (with any modifier as well)
//   Home Up PgUp Left Right    NUL 71 72 73 75 77 79 80 81 82 83, from the
//   End Down PgDn Ins Del      cursor block or the keypad with Num Lock off;
//                              Ctrl-Home 119, Ctrl-PgUp 132, Ctrl-Left 115,
//                              Ctrl-Right 116, Ctrl-End 117, Ctrl-PgDn 118
//   Alt-letter                 NUL and the PC's Alt code (Alt-Q 16 ... Alt-M 50)
//   Alt-1..Alt-9, Alt-0        NUL 120..128, 129
//   Shift-Tab                  NUL 15
//   Ctrl-Space, Ctrl-2         NUL 3
//   AltGr (Right Alt with Ctrl) and a character: the character.
//
// Of the modifiers held, the one the PC checks first -- Alt, then Ctrl, then
// Shift -- that has a PC code for the key wins; otherwise the plain key.
// No key text: a key released, Shift, Ctrl, Alt, the lock keys and the
// Windows keys pressed alone, Ctrl-Break (the console's control handler
// reports it), and keys the PC has no code for.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/cell_console.hpp"
#include "services/console/key_decoder.hpp"

namespace molvanex {

// The control-key state bits of a ConsoleKeyEvent (the Win32 values).
namespace key_state {
inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kNumLock = 0x0020;
inline constexpr std::uint32_t kScrollLock = 0x0040;
inline constexpr std::uint32_t kCapsLock = 0x0080;
inline constexpr std::uint32_t kEnhanced = 0x0100;
}  // namespace key_state

// The key text of one press of the key (a held key's repeats are the
// caller's: the same text repeat_count times); nullopt for no key.
std::optional<KeyText> KeyTextOf(const ConsoleKeyEvent& event);

}  // namespace molvanex
