// KeyDecoder against arbitrary terminal bytes arriving at arbitrary times
// (the input format is in key_stream.hpp).
//
// Invariants:
//   - every key text is one byte (1..255) or two: NUL and a scan code (1..255);
//   - after each call at time `now`, Deadline() is unset or lies in
//     (now, now + escape timeout]: a sequence whose time is up is resolved by
//     the call that notices it, and nothing waits longer than the timeout;
//   - with nothing pending, a byte below 128 other than ESC gives exactly its
//     key at once (13 -> 13, 8 and 127 -> 8, 0 -> NUL 3, any other itself)
//     and leaves nothing pending; ESC or a UTF-8 lead byte (C2..F4) gives no
//     key and waits exactly the timeout; any other byte from 128 up gives
//     nothing and leaves nothing pending;
//   - the keys never outnumber the bytes fed (no key is made twice);
//   - once the timeout has passed after the last byte, nothing is pending;
//   - when keys are taken makes no difference: a decoder asked after every
//     byte and one asked only when time passes give the same keys.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/key_stream.hpp"
#include "services/console/key_decoder.hpp"

namespace {

using molvanex::KeyDecoder;
using molvanex::KeyText;
using Clock = KeyDecoder::Clock;
namespace fuzz = molvanex::fuzz;

std::string Show(const KeyText& key) {
    std::string shown;
    for (const char c : key) shown += std::to_string(static_cast<unsigned char>(c)) + " ";
    return shown;
}

void CheckKeyText(const KeyText& key) {
    const bool one_byte = key.size() == 1 && key[0] != '\0';
    const bool extended = key.size() == 2 && key[0] == '\0' && key[1] != '\0';
    FUZZ_CHECK(one_byte || extended, "key text [%s] of %zu bytes", Show(key).c_str(), key.size());
}

void CheckDeadline(const KeyDecoder& decoder, Clock::time_point now) {
    const auto deadline = decoder.Deadline();
    FUZZ_CHECK(!deadline || (*deadline > now && *deadline <= now + decoder.escape_timeout()),
               "deadline %lld ms from now, escape timeout %lld ms",
               static_cast<long long>(
                   std::chrono::duration_cast<fuzz::Milliseconds>(*deadline - now).count()),
               static_cast<long long>(decoder.escape_timeout().count()));
}

// Takes every key the decoder has at `now`.
std::vector<KeyText> Drain(KeyDecoder& decoder, Clock::time_point now) {
    std::vector<KeyText> keys;
    while (auto key = decoder.Next(now)) {
        CheckKeyText(*key);
        keys.push_back(std::move(*key));
    }
    CheckDeadline(decoder, now);
    return keys;
}

// The key a byte below 128 other than ESC gives when nothing is pending, as
// the decoder's contract lists them.
KeyText PlainKey(std::uint8_t byte) {
    if (byte == 8 || byte == 127) return KeyText{'\b'};
    if (byte == 0) return KeyText{'\0', '\x03'};
    return KeyText{static_cast<char>(byte)};
}

bool StartsSequence(std::uint8_t byte) { return byte == 0x1b || (byte >= 0xC2 && byte <= 0xF4); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A wait of 0 ("don't wait") resolves a partial sequence whenever keys
    // are asked for at the instant its last byte came: a key's bytes must
    // then come in one read, and a decoder asked after every byte parts ways
    // by design with one asked only as time passes. So the two are compared
    // with a wait of at least 1 ms; 0 itself is kept as asked.
    FUZZ_CHECK(KeyDecoder(fuzz::Milliseconds{0}).escape_timeout() == fuzz::Milliseconds{0},
               "a wait of 0 was not kept");
    const fuzz::Milliseconds timeout =
        std::max(fuzz::EscapeTimeout(data, size), fuzz::Milliseconds{1});
    KeyDecoder eager(timeout);  // asked for keys after every byte
    KeyDecoder lazy(timeout);   // asked only when time passes, and at the end
    FUZZ_CHECK(eager.escape_timeout() == timeout, "escape timeout %lld ms for %lld asked",
               static_cast<long long>(eager.escape_timeout().count()),
               static_cast<long long>(timeout.count()));

    Clock::time_point now = Clock::time_point{} + std::chrono::hours{1};
    std::vector<KeyText> eager_keys;
    std::vector<KeyText> lazy_keys;
    std::size_t fed = 0;

    auto on_byte = [&](std::uint8_t byte) {
        const bool idle = !eager.Deadline().has_value();
        eager.Feed(byte, now);
        lazy.Feed(byte, now);
        ++fed;
        CheckDeadline(lazy, now);
        const std::vector<KeyText> keys = Drain(eager, now);
        if (idle) {
            if (byte < 0x80 && byte != 0x1b) {
                FUZZ_CHECK(keys.size() == 1 && keys[0] == PlainKey(byte),
                           "byte %u with nothing pending gave %zu keys, first [%s]", byte,
                           keys.size(), keys.empty() ? "" : Show(keys[0]).c_str());
                FUZZ_CHECK(!eager.Deadline(), "byte %u left something pending", byte);
            } else if (StartsSequence(byte)) {
                FUZZ_CHECK(keys.empty(), "byte %u gave a key before its sequence ended", byte);
                FUZZ_CHECK(eager.Deadline() == now + eager.escape_timeout(),
                           "byte %u does not wait exactly the escape timeout", byte);
            } else {
                FUZZ_CHECK(keys.empty() && !eager.Deadline(),
                           "byte %u that starts nothing gave %zu keys or left something pending",
                           byte, keys.size());
            }
        }
        eager_keys.insert(eager_keys.end(), keys.begin(), keys.end());
    };
    auto on_wait = [&](fuzz::Milliseconds step) {
        now += step;
        const std::vector<KeyText> keys = Drain(eager, now);
        eager_keys.insert(eager_keys.end(), keys.begin(), keys.end());
        const std::vector<KeyText> late = Drain(lazy, now);
        lazy_keys.insert(lazy_keys.end(), late.begin(), late.end());
    };
    fuzz::ForEachEvent(data, size, on_byte, on_wait);

    // Time runs out for whatever still waits.
    on_wait(eager.escape_timeout());
    FUZZ_CHECK(!eager.Deadline() && !lazy.Deadline(),
               "something still pending a whole timeout after the last byte");
    FUZZ_CHECK(!eager.Next(now) && !lazy.Next(now), "a key appeared after the decoder was drained");
    FUZZ_CHECK(eager_keys.size() <= fed, "%zu keys from %zu bytes", eager_keys.size(), fed);
    FUZZ_CHECK(eager_keys == lazy_keys,
               "asked after every byte: %zu keys; asked when time passed: %zu keys",
               eager_keys.size(), lazy_keys.size());
    return 0;
}
