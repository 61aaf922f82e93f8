// Terminal input -> PC key texts.
//
// The terminal is in raw mode with signal keys off, so every key arrives as
// bytes. What we recognise (ESC = 0x1b, CSI = ESC [, SS3 = ESC O):
//
//   Single bytes
//     13 (Enter)          -> 13
//     8 or 127            -> 8 (Backspace; terminals disagree on which)
//     0 (Ctrl-Space/Ctrl-2) -> NUL 3, the PC's Ctrl-2
//     other 1..31, 32..126 -> themselves (Ctrl-C is 3)
//     ESC alone           -> 27, once the escape timeout passes with
//                            nothing after, or at once when a byte that
//                            cannot continue a sequence follows
//
//   Cursor keys           plain      xterm application   rxvt Shift / Ctrl
//     Up Down Right Left  CSI A B C D  SS3 A B C D        CSI a b c d / SS3 a b c d
//     Home End            CSI H F      SS3 H F
//
//   CSI n ~ (xterm, Linux console, rxvt, screen, tmux)
//     1 or 7 Home   2 Ins   3 Del   4 or 8 End   5 PgUp   6 PgDn
//     11..15 F1..F5 (rxvt, screen, tmux)   17..21 F6..F10   23 F11   24 F12
//     25 26 28 29 31 32 33 34: Shift-F3..Shift-F10 (Linux console, rxvt)
//     rxvt ends modified keys with $ (Shift), ^ (Ctrl) or @ (Ctrl-Shift)
//     instead of ~.
//
//   Function keys F1..F4  SS3 P Q R S (xterm), CSI 1;m P..S (xterm, modified),
//                         SS3 m P..S (older xterm, modified)
//   Linux console F1..F5  ESC [ [ A..E
//   Back tab              CSI Z -> NUL 15 (the PC's Shift-Tab)
//   Keypad, application mode: SS3 M -> 13, SS3 j..y -> * + , - . / 0..9,
//                         SS3 X -> =
//
//   Modifiers: xterm's "CSI 1;m X" and "CSI n;m ~", m = 1 + (1 Shift, 2 Alt,
//   4 Ctrl, 8 Meta; Meta counts as Alt). Of the modifiers held, the one the
//   PC keyboard checks first -- Alt, then Ctrl, then Shift -- that has a PC
//   code for the key wins: Shift/Ctrl/Alt-F1..F10 are 84..93/94..103/
//   104..113, Ctrl-Left 115, Ctrl-Right 116, Ctrl-End 117, Ctrl-PgDn 118,
//   Ctrl-Home 119, Ctrl-PgUp 132. Any other modified key is the plain key
//   (Shift-Up is Up, Ctrl-F11 is F11).
//
//   ESC + letter          -> NUL + the PC's Alt-letter code (either case)
//   ESC + digit 1..9, 0   -> NUL 120..129 (Alt-1..Alt-0)
//                            -- both only when the two bytes arrive together
//                            (within kSplitKeyGap) and the decoder takes such
//                            pairs as Alt chords (EscAndKey::AltChord);
//                            otherwise 27, then the letter or digit
//   ESC + anything else   -> 27, then that byte decoded afresh (so ESC ESC is
//                            an Esc key at once and a new ESC waiting)
//
//   Swallowed without a key: every other CSI (up to its final byte
//   0x40..0x7E), unknown SS3 finals, ESC [ [ with a final other than A..E,
//   X10 mouse reports (CSI M and three raw bytes), SGR/urxvt mouse reports,
//   focus reports (CSI I, CSI O), bracketed-paste markers (CSI 200~, 201~).
//   A control byte or a byte >= 128 cannot be part of CSI or SS3: it breaks
//   the sequence, which is dropped, and is decoded afresh.
//
//   Bytes >= 128 are UTF-8. A complete, valid character gives its code page
//   437 byte; characters CP437 lacks, and invalid or stray bytes, give no key.
//
//   Abandoned sequences (no next byte within the escape timeout of the one
//   before; KeyDecoder's constructor sets it): ESC -> 27; ESC O -> Alt-O
//   when the two came together as an Alt chord, else 27 then 'O'; ESC [ ->
//   27 then '[' (Alt-[ has no PC code, the same as ESC + any other
//   printable); anything longer is a sequence the terminal cut short and is
//   swallowed, as is a partial UTF-8 character.
#include "services/console/key_decoder.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "services/text/cp437.hpp"

namespace molvanex {

namespace {

constexpr char kEsc = '\x1b';
// A CSI longer than this has stopped being a key; its further parameter bytes
// are dropped while we wait for its final byte.
constexpr std::size_t kMaxSequence = 32;

// Length of the UTF-8 character a lead byte starts; 0 if it starts none.
std::size_t Utf8Length(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `byte` may follow at `index` (1..3) in the character led by `lead`;
// the second byte's range excludes overlong forms, surrogates and code
// points past U+10FFFF.
bool Utf8ContinuationFits(std::uint8_t lead, std::size_t index, std::uint8_t byte) {
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (index == 1) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    return byte >= low && byte <= high;
}

char32_t Utf8Decode(std::string_view bytes) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    char32_t code_point = lead & (0x7F >> bytes.size());
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        code_point = (code_point << 6) | (static_cast<std::uint8_t>(bytes[i]) & 0x3F);
    }
    return code_point;
}

// Alt-letter scan codes, by keyboard row.
std::optional<std::uint8_t> AltLetter(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    constexpr std::pair<std::string_view, std::uint8_t> kRows[] = {
        {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
    for (const auto& [row, first] : kRows) {
        const auto at = row.find(c);
        if (at != std::string_view::npos) return static_cast<std::uint8_t>(first + at);
    }
    return std::nullopt;
}

// A key that gives no character and the PC codes it has with each modifier
// (0: no such code, the plain key stands in).
struct PcKey {
    std::uint8_t plain;
    std::uint8_t shift;
    std::uint8_t ctrl;
    std::uint8_t alt;
};

constexpr PcKey FunctionKey(int n) {  // F1..F10
    return {static_cast<std::uint8_t>(scan::kF1 + n - 1), static_cast<std::uint8_t>(84 + n - 1),
            static_cast<std::uint8_t>(94 + n - 1), static_cast<std::uint8_t>(104 + n - 1)};
}

constexpr PcKey kF11{scan::kF11, 0, 0, 0};
constexpr PcKey kF12{scan::kF12, 0, 0, 0};
constexpr PcKey kHome{scan::kHome, 0, 119, 0};
constexpr PcKey kUp{scan::kUp, 0, 0, 0};
constexpr PcKey kPgUp{scan::kPgUp, 0, 132, 0};
constexpr PcKey kLeft{scan::kLeft, 0, 115, 0};
constexpr PcKey kRight{scan::kRight, 0, 116, 0};
constexpr PcKey kEnd{scan::kEnd, 0, 117, 0};
constexpr PcKey kDown{scan::kDown, 0, 0, 0};
constexpr PcKey kPgDn{scan::kPgDn, 0, 118, 0};
constexpr PcKey kIns{scan::kIns, 0, 0, 0};
constexpr PcKey kDel{scan::kDel, 0, 0, 0};

struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// xterm's modifier parameter: 1 + a bit set; absent or 0 means none.
Modifiers FromParameter(int parameter) {
    const int bits = parameter >= 2 ? parameter - 1 : 0;
    return {(bits & 1) != 0, (bits & (2 | 8)) != 0, (bits & 4) != 0};
}

KeyText Press(const PcKey& key, Modifiers held) {
    if (held.alt && key.alt != 0) return ExtendedKey(key.alt);
    if (held.ctrl && key.ctrl != 0) return ExtendedKey(key.ctrl);
    if (held.shift && key.shift != 0) return ExtendedKey(key.shift);
    return ExtendedKey(key.plain);
}

// The numbers of "n;m;..." (an empty number is 0); nullopt if anything else
// appears, such as the private markers < = > ? or intermediate bytes.
std::optional<std::vector<int>> Parameters(std::string_view body) {
    std::vector<int> numbers{0};
    for (const char c : body) {
        if (c == ';') {
            numbers.push_back(0);
        } else if (c >= '0' && c <= '9') {
            int& n = numbers.back();
            if (n < 100000) n = n * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    return numbers;
}

// The escape sequences a terminal sends for the keys that give no
// character, as data: one row a sequence, looked up by its number or its
// final byte.
template <typename Code>
struct KeyRow {
    Code code;
    PcKey key;
};

template <typename Code, std::size_t N>
std::optional<PcKey> Lookup(const KeyRow<Code> (&table)[N], Code code) {
    for (const KeyRow<Code>& row : table)
        if (row.code == code) return row.key;
    return std::nullopt;
}

// "CSI n ~": the editing keys (two numbers for Home and End: xterm's and
// rxvt's) and F1 to F12 (VT220 numbering, which skips 16 and 22).
constexpr KeyRow<int> kTildeKeys[] = {
    {1, kHome},
    {7, kHome},
    {2, kIns},
    {3, kDel},
    {4, kEnd},
    {8, kEnd},
    {5, kPgUp},
    {6, kPgDn},
    {11, FunctionKey(1)},
    {12, FunctionKey(2)},
    {13, FunctionKey(3)},
    {14, FunctionKey(4)},
    {15, FunctionKey(5)},
    {17, FunctionKey(6)},
    {18, FunctionKey(7)},
    {19, FunctionKey(8)},
    {20, FunctionKey(9)},
    {21, FunctionKey(10)},
    {23, kF11},
    {24, kF12},
};
// "CSI n ~" of F13..F20 (the Linux console's and rxvt's): Shift-F3..Shift-F10.
constexpr KeyRow<int> kShiftedTildeKeys[] = {
    {25, FunctionKey(3)}, {26, FunctionKey(4)}, {28, FunctionKey(5)}, {29, FunctionKey(6)},
    {31, FunctionKey(7)}, {32, FunctionKey(8)}, {33, FunctionKey(9)}, {34, FunctionKey(10)},
};
// The final byte shared by CSI and SS3: the cursor keys, Home, End, F1..F4.
constexpr KeyRow<char> kLetterKeys[] = {
    {'A', kUp},
    {'B', kDown},
    {'C', kRight},
    {'D', kLeft},
    {'H', kHome},
    {'F', kEnd},
    {'P', FunctionKey(1)},
    {'Q', FunctionKey(2)},
    {'R', FunctionKey(3)},
    {'S', FunctionKey(4)},
};
// rxvt's a..d: the arrows with Shift (CSI) or Ctrl (SS3).
constexpr KeyRow<char> kRxvtArrows[] = {
    {'a', kUp},
    {'b', kDown},
    {'c', kRight},
    {'d', kLeft},
};

// The key of "CSI n ~"; `extra` collects a modifier the number itself means.
std::optional<PcKey> TildeKey(int n, Modifiers& extra) {
    if (const auto key = Lookup(kTildeKeys, n)) return key;
    const auto shifted = Lookup(kShiftedTildeKeys, n);
    if (shifted) extra.shift = true;
    return shifted;
}

std::optional<PcKey> LetterKey(char final_byte) { return Lookup(kLetterKeys, final_byte); }

std::optional<PcKey> RxvtArrow(char final_byte) { return Lookup(kRxvtArrows, final_byte); }

std::optional<KeyText> DecodeCsi(std::string_view body, char final_byte) {
    if (final_byte == 'Z' && body.empty()) return ExtendedKey(15);
    const auto parameters = Parameters(body);
    if (!parameters) return std::nullopt;
    const std::vector<int>& p = *parameters;
    Modifiers held = FromParameter(p.size() >= 2 ? p[1] : 0);
    switch (final_byte) {
        case '~':
        case '$':
        case '^':
        case '@': {
            if (final_byte == '$') held.shift = true;
            if (final_byte == '^' || final_byte == '@') held.ctrl = true;
            if (final_byte == '@') held.shift = true;
            const auto key = TildeKey(p[0], held);
            if (!key) return std::nullopt;
            return Press(*key, held);
        }
        case 'a':
        case 'b':
        case 'c':
        case 'd':
            if (!body.empty()) return std::nullopt;
            held.shift = true;
            return Press(*RxvtArrow(final_byte), held);
        default:
            break;
    }
    const auto key = LetterKey(final_byte);
    // "CSI 1;m X": anything but 1 (or nothing) first is not a key.
    if (!key || p[0] > 1) return std::nullopt;
    return Press(*key, held);
}

std::optional<KeyText> DecodeSs3(std::string_view body, char final_byte) {
    const auto parameters = Parameters(body);
    if (!parameters) return std::nullopt;
    // Older xterms put the modifier alone: SS3 5 P; newer ones SS3 1;5 P.
    const Modifiers held = FromParameter(parameters->back());
    if (const auto key = LetterKey(final_byte)) return Press(*key, held);
    if (const auto key = RxvtArrow(final_byte)) {
        return Press(*key, Modifiers{false, false, true});
    }
    if (final_byte == 'M') return KeyText{'\r'};
    if (final_byte == 'X') return KeyText{'='};
    constexpr std::string_view kKeypad = "*+,-./0123456789";  // SS3 j..y
    if (final_byte >= 'j' && final_byte <= 'y') return KeyText{kKeypad[final_byte - 'j']};
    return std::nullopt;
}

bool IsFinal(char c) { return c >= 0x40 && c <= 0x7E; }
bool IsParameterOrIntermediate(char c) { return c >= 0x20 && c <= 0x3F; }

bool IsDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

KeyDecoder::KeyDecoder(std::chrono::milliseconds escape_timeout, EscAndKey esc_and_key)
    : escape_timeout_(std::max(escape_timeout, std::chrono::milliseconds{0})),
      split_key_gap_(std::min(kSplitKeyGap, escape_timeout_)),
      esc_and_key_(esc_and_key) {}

void KeyDecoder::Feed(std::uint8_t byte, Clock::time_point now) {
    // A byte at the deadline itself still continues the sequence: with no
    // wait at all, that is how the bytes of one read stay one key.
    if (!pending_.empty() && now > last_byte_at_ + escape_timeout_) Resolve();
    if (pending_.empty()) {
        Start(byte, now);
        return;
    }
    if (pending_.size() == 1 && pending_[0] == kEsc) {
        together_ = now - last_byte_at_ <= split_key_gap_;
    }
    last_byte_at_ = now;
    pending_.push_back(static_cast<char>(byte));
    switch (Examine()) {
        case Step::kWait:
            if (pending_.size() > kMaxSequence) {
                // A parameter byte of an overlong CSI: drop it, keep waiting
                // for the final byte, and swallow the whole thing then.
                pending_.pop_back();
                overlong_ = true;
            }
            return;
        case Step::kComplete:
            Decode();
            return;
        case Step::kBroken:
            pending_.pop_back();
            Resolve();
            Start(byte, now);
            return;
    }
}

std::optional<KeyText> KeyDecoder::Next(Clock::time_point now) {
    if (!pending_.empty() && now >= last_byte_at_ + escape_timeout_) Resolve();
    if (keys_.empty()) return std::nullopt;
    KeyText key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::Deadline() const {
    if (pending_.empty()) return std::nullopt;
    return last_byte_at_ + escape_timeout_;
}

void KeyDecoder::Clear() {
    keys_.clear();
    pending_.clear();
    overlong_ = false;
}

bool KeyDecoder::AltChord() const { return together_ && esc_and_key_ == EscAndKey::AltChord; }

void KeyDecoder::Start(std::uint8_t byte, Clock::time_point now) {
    if (byte == 0x1b || Utf8Length(byte) != 0) {
        pending_.assign(1, static_cast<char>(byte));
        last_byte_at_ = now;
        return;
    }
    if (byte == 8 || byte == 127) {
        keys_.push_back(KeyText{'\b'});
    } else if (byte == 0) {
        keys_.push_back(ExtendedKey(3));
    } else if (byte < 0x80) {
        keys_.push_back(KeyText{static_cast<char>(byte)});
    }
    // A stray continuation byte or an impossible lead byte gives no key.
}

KeyDecoder::Step KeyDecoder::Examine() const {
    const std::string_view p = pending_;
    const char last = p.back();
    if (p[0] != kEsc) {
        const auto lead = static_cast<std::uint8_t>(p[0]);
        if (!Utf8ContinuationFits(lead, p.size() - 1, static_cast<std::uint8_t>(last))) {
            return Step::kBroken;
        }
        return p.size() == Utf8Length(lead) ? Step::kComplete : Step::kWait;
    }
    if (p.size() == 2) {
        if (last == '[' || last == 'O') return Step::kWait;
        const bool alt_key = AltLetter(last).has_value() || (last >= '0' && last <= '9');
        // Apart, or not taken as a chord: Esc, then the letter or digit.
        return alt_key && AltChord() ? Step::kComplete : Step::kBroken;
    }
    if (p[1] == '[' && p[2] == 'M') {
        // X10 mouse report: CSI M and three raw bytes of any value.
        return p.size() == 6 ? Step::kComplete : Step::kWait;
    }
    if (p[1] == '[' && p[2] == '[') {  // Linux console: ESC [ [ and one final
        if (p.size() == 3) return Step::kWait;
        return IsFinal(last) ? Step::kComplete : Step::kBroken;
    }
    if (IsFinal(last)) return Step::kComplete;
    // rxvt's Shift-modified "CSI n $" ends on what would otherwise be an
    // intermediate byte.
    if (p[1] == '[' && last == '$' && IsDigits(p.substr(2, p.size() - 3))) {
        return Step::kComplete;
    }
    return IsParameterOrIntermediate(last) ? Step::kWait : Step::kBroken;
}

void KeyDecoder::Decode() {
    const std::string_view p = pending_;
    std::optional<KeyText> key;
    if (p[0] != kEsc) {
        if (const auto byte = UnicodeToCp437(Utf8Decode(p))) {
            key = KeyText{static_cast<char>(*byte)};
        }
    } else if (p.size() == 2) {
        if (const auto code = AltLetter(p[1])) {
            key = ExtendedKey(*code);
        } else {  // Alt-1..Alt-9, Alt-0
            key = ExtendedKey(static_cast<std::uint8_t>(p[1] == '0' ? 129 : 120 + (p[1] - '1')));
        }
    } else if (overlong_ || (p[1] == '[' && p[2] == 'M')) {
        // An overlong CSI or an X10 mouse report: swallowed.
    } else if (p[1] == '[' && p[2] == '[') {  // Linux console F1..F5
        if (p[3] >= 'A' && p[3] <= 'E') {
            key = ExtendedKey(static_cast<std::uint8_t>(scan::kF1 + (p[3] - 'A')));
        }
    } else if (p[1] == '[') {
        key = DecodeCsi(p.substr(2, p.size() - 3), p.back());
    } else {
        key = DecodeSs3(p.substr(2, p.size() - 3), p.back());
    }
    if (key) keys_.push_back(std::move(*key));
    pending_.clear();
    overlong_ = false;
}

void KeyDecoder::Resolve() {
    if (pending_ == "\x1b") {
        keys_.push_back(KeyText{kEsc});
    } else if (pending_ == "\x1bO" && AltChord()) {
        keys_.push_back(ExtendedKey(*AltLetter('o')));
    } else if (pending_ == "\x1bO" || pending_ == "\x1b[") {
        keys_.push_back(KeyText{kEsc});
        keys_.push_back(KeyText{pending_[1]});
    }
    // Anything longer was cut short by the terminal, and a partial UTF-8
    // character is no character: both give no key.
    pending_.clear();
    overlong_ = false;
}

}  // namespace molvanex
