// Turns the bytes a terminal sends into PC key texts.
//
// A key text is what PollKey returns: one byte for a key that gives a
// character, or two bytes -- NUL and the PC keyboard scan code -- for a key
// that gives none (F1 is "\0\x3b"). The decoder is fed one byte at a time with
// the time it arrived, so it has no I/O and no clock of its own: a lone ESC
// becomes the Esc key (27) only once the decoder's escape timeout has passed
// without the rest of a sequence.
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

class KeyDecoder {
public:
    using Clock = std::chrono::steady_clock;
    // Long enough that a key's sequence split across reads by a slow link
    // (ssh, a serial line) stays one key; tmux waits as long by default.
    static constexpr std::chrono::milliseconds kDefaultEscapeTimeout{500};

    // `escape_timeout`: how long a partial sequence waits for its next bytes,
    // counted from its first byte. A timeout below 1 ms is taken as 1 ms: at
    // 0 every sequence would end at its first byte.
    explicit KeyDecoder(std::chrono::milliseconds escape_timeout = kDefaultEscapeTimeout);

    std::chrono::milliseconds escape_timeout() const { return escape_timeout_; }

    void Feed(std::uint8_t byte, Clock::time_point now);

    // The oldest decoded key, if any. A partial sequence whose timeout has
    // passed at `now` is resolved first (a lone ESC becomes key 27).
    std::optional<KeyText> Next(Clock::time_point now);

    // While a partial sequence waits, the time at which it resolves on its
    // own; nullopt when nothing waits.
    std::optional<Clock::time_point> Deadline() const;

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

    std::chrono::milliseconds escape_timeout_;
    std::deque<KeyText> keys_;
    std::string pending_;  // an escape sequence (or UTF-8 character) in progress
    Clock::time_point pending_since_{};
    bool overlong_ = false;  // pending_ is a CSI too long to be a key
};

}  // namespace molvanex
