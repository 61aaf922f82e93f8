// The terminal's character set: which bytes show the code page 437 glyphs,
// and what the bytes a keyboard sends mean.
//
// The screen keeps the PC's bytes; only at the terminal are they turned into
// the bytes of the locale's charset, and typed bytes back into the PC's.
// Every glyph takes exactly one terminal column in every charset, so the
// cursor column the renderer counts is the one the terminal shows:
//
//   Utf8    each glyph as its Unicode character in UTF-8 (cp437.hpp)
//   Latin1  ISO-8859-1: the glyph's own byte where Latin-1 has it (the
//           accented letters, the pound sign, the fractions, the degree
//           sign...), else its ASCII stand-in
//   Cp437   the PC byte itself for 128..254 (a terminal or console that shows
//           code page 437), else its ASCII stand-in: the control pictures
//           1..31 and the house 127, whose bytes would act as controls, and
//           155 (the cent sign), whose byte the Linux console takes as CSI
//   Ascii   the C/POSIX locale and any charset not named here: the ASCII
//           stand-in of every glyph
//
// An ASCII stand-in is one printable ASCII byte that looks like the glyph:
// box drawing as + - | (the double horizontal as =), the shades and blocks
// as #, arrows and pointers as > < ^ v, an accented letter without its
// accent, a Greek letter as the Latin one it resembles. NUL and the
// no-break space (255) show as a blank in every charset.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace molvanex {

enum class Charset { Utf8, Latin1, Cp437, Ascii };

// The charset a codeset name stands for, compared without case and with '-'
// and '_' ignored: "UTF-8"/"utf8"; "ISO-8859-1"/"iso88591"/"latin1"/"l1"/
// "IBM819"/"CP819"; "CP437"/"IBM437"; "ANSI_X3.4-1968"/"ASCII"/"US-ASCII"
// (what libc calls the C locale's codeset). nullopt for any other name.
std::optional<Charset> CharsetOfCodeset(std::string_view codeset);

// The codeset part of a locale name: after the '.', before a '@' modifier
// ("de_DE.ISO-8859-1@euro" -> "ISO-8859-1"); nullopt when it has none
// ("de_DE", "C", "POSIX").
std::optional<std::string_view> CodesetOfLocale(std::string_view locale);

// The locale that decides the character type, as POSIX takes it: the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty; "C" when none is.
std::string_view CtypeLocale(std::optional<std::string_view> lc_all,
                             std::optional<std::string_view> lc_ctype,
                             std::optional<std::string_view> lang);

// The terminal's charset, from the environment's LC_ALL, LC_CTYPE and LANG
// (nullopt: unset) and, for a locale name without a codeset ("en_US"), the
// codeset libc gives that locale (`libc_codeset`, nullopt when libc does not
// have the locale). Pure, first rule that applies:
//   - the locale is "C" or "POSIX": Ascii;
//   - its name has a codeset: that codeset's charset, Ascii for one not
//     listed at CharsetOfCodeset (ISO-8859-15, KOI8-R, ...);
//   - libc's codeset for it, Ascii for one not listed;
//   - Ascii: a locale libc does not know works as the C locale.
Charset ChooseCharset(std::optional<std::string_view> lc_all,
                      std::optional<std::string_view> lc_ctype,
                      std::optional<std::string_view> lang,
                      std::optional<std::string_view> libc_codeset);

// The bytes that show the glyph of PC byte `cp437` in `charset`: one
// terminal column, never a control byte.
std::string_view GlyphBytes(Charset charset, std::uint8_t cp437);

// The ASCII stand-in of the glyph of PC byte `cp437`: one printable ASCII
// byte (a blank for NUL and 255; 32..126 are themselves).
char AsciiStandIn(std::uint8_t cp437);

// The PC byte a typed byte from 128 up gives in a single-byte charset:
// Latin1 the code page 437 byte of the same character (0xA3 '£' -> 0x9C),
// nullopt where code page 437 lacks it and for the C1 controls 0x80..0x9F;
// Cp437 the byte itself; Ascii nothing (no character is above 127). Utf8 is
// multi-byte and decoded by the key decoder itself: nullopt.
std::optional<std::uint8_t> TypedByteToCp437(Charset charset, std::uint8_t byte);

}  // namespace molvanex
