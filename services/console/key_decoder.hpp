// Turns the bytes a terminal sends into PC key texts.
//
// A key text is what PollKey returns: one byte for a key that gives a
// character, or two bytes -- NUL and the PC keyboard scan code -- for a key
// that gives none (F1 is "\0\x3b"). The decoder is fed one byte at a time with
// the time it arrived, so it has no I/O and no clock of its own.
//
// How a lone Esc is told from the start of a key sequence. A terminal sends
// the bytes of one key in one write, so they arrive together (at one time);
// a person's Esc and the key typed next are tens of milliseconds apart at
// the least. So:
//   - ESC and a letter or digit are an Alt chord only when they arrive
//     together (within kSplitKeyGap, the gap a slow serial link leaves
//     between the bytes of one write); arriving apart, they are Esc, then
//     that key.
//   - A sequence split by a slow link is recognised by its grammar: ESC then
//     "[" or "O", then parameter bytes, then a final byte. Each byte may
//     follow the one before within the escape timeout; a byte that cannot
//     continue the sequence ends it at once.
//   - An ESC with nothing after it is the Esc key once the escape timeout
//     has passed: kDefaultEscapeTimeout, a few tens of milliseconds, not the
//     half second of curses, which would swallow a person's next key.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace molvanex {

using KeyText = std::string;

// PC scan codes of the keys that give no character.
namespace scan {
inline constexpr std::uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPgUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPgDn = 81;
inline constexpr std::uint8_t kIns = 82;
inline constexpr std::uint8_t kDel = 83;
}  // namespace scan

// The two-byte key text of a key that gives no character.
inline KeyText ExtendedKey(std::uint8_t scan_code) {
    return KeyText{'\0', static_cast<char>(scan_code)};
}

// What ESC and a letter or a digit arriving together are.
enum class EscAndKey {
    // Alt and that key: a terminal sends an Alt chord so.
    AltChord,
    // The Esc key, then that key. Behind a terminal multiplexer (tmux,
    // screen): it waits for the rest of an Esc itself (tmux half a second,
    // screen 300 ms) and hands a person's Esc on together with the key typed
    // meanwhile -- the same bytes as an Alt chord, and far the likelier key.
    EscThenKey,
};

class KeyDecoder {
public:
    using Clock = std::chrono::steady_clock;
    // How long an ESC, or a sequence begun, waits for its next byte by
    // default: the bytes of a sequence a slow link splits (1 ms a byte at
    // 9600 baud, 8 at 1200; a network hop that splits one write) come well
    // within it, and a lone Esc takes effect with no wait a person notices.
    static constexpr std::chrono::milliseconds kDefaultEscapeTimeout{25};
    // The widest gap at which two bytes still count as arriving together,
    // as the bytes of one write do even across a slow serial line (a byte
    // takes 8.3 ms at 1200 baud). A person's two keystrokes are further
    // apart. Never more than the escape timeout.
    static constexpr std::chrono::milliseconds kSplitKeyGap{10};

    // `escape_timeout`: how long a partial sequence waits for its next byte,
    // counted from the byte before. 0 waits not at all: a sequence must
    // arrive whole (in one read, at one time), and an ESC that ends a read
    // is the Esc key at once. Below 0 is 0.
    explicit KeyDecoder(std::chrono::milliseconds escape_timeout = kDefaultEscapeTimeout,
                        EscAndKey esc_and_key = EscAndKey::AltChord);

    std::chrono::milliseconds escape_timeout() const { return escape_timeout_; }
    EscAndKey esc_and_key() const { return esc_and_key_; }

    // One byte, with the time it was read. The bytes of one read share a
    // time: they arrived together.
    void Feed(std::uint8_t byte, Clock::time_point now);

    // The oldest decoded key, if any. A partial sequence whose timeout has
    // passed at `now` (or reached it) is resolved first (a lone ESC becomes
    // key 27).
    std::optional<KeyText> Next(Clock::time_point now);

    // While a partial sequence waits, the time at which it resolves on its
    // own; nullopt when nothing waits.
    std::optional<Clock::time_point> Deadline() const;

    // Forgets every decoded key and the sequence in progress.
    void Clear();

private:
    // What the pending bytes are now that one more has arrived.
    enum class Step {
        kWait,      // a prefix of a sequence: wait for more
        kComplete,  // a whole sequence: Decode
        kBroken,    // the last byte cannot continue the sequence before it
    };

    void Start(std::uint8_t byte, Clock::time_point now);  // a byte with nothing pending
    Step Examine() const;
    void Resolve();  // the pending bytes as keys, sequence abandoned
    void Decode();   // pending bytes that form a complete sequence
    // ESC and the byte after it are one key (an Alt chord).
    bool AltChord() const;

    std::chrono::milliseconds escape_timeout_;
    std::chrono::milliseconds split_key_gap_;
    EscAndKey esc_and_key_;
    std::deque<KeyText> keys_;
    std::string pending_;               // an escape sequence (or UTF-8 character) in progress
    Clock::time_point last_byte_at_{};  // when pending_'s last byte came
    bool together_ = false;             // pending_'s second byte came together with the ESC
    bool overlong_ = false;             // pending_ is a CSI too long to be a key
};

}  // namespace molvanex
