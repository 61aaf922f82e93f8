#include "services/console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace molvanex {
namespace {

using namespace std::chrono_literals;
using Clock = KeyDecoder::Clock;

// Key lists are written and compared as text, one token per key:
//   a      the one-byte key 'a' (any printable but space)
//   #N     the one-byte key with code N
//   @N     NUL + scan code N
//   Up, F1, Esc, ...  the names below

// The PC's scan codes, written out from the PC's own table, not taken from
// the decoder's constants: a wrong constant there must fail here.
KeyText Extended(int scan_code) { return KeyText{'\0', static_cast<char>(scan_code)}; }

const std::map<std::string, KeyText>& Names() {
    static const std::map<std::string, KeyText> names = {
        {"Esc", KeyText{'\x1b'}}, {"Enter", KeyText{'\r'}}, {"BS", KeyText{'\b'}},
        {"Up", Extended(72)},     {"Down", Extended(80)},   {"Left", Extended(75)},
        {"Right", Extended(77)},  {"Home", Extended(71)},   {"End", Extended(79)},
        {"PgUp", Extended(73)},   {"PgDn", Extended(81)},   {"Ins", Extended(82)},
        {"Del", Extended(83)},    {"F1", Extended(59)},     {"F2", Extended(60)},
        {"F3", Extended(61)},     {"F4", Extended(62)},     {"F5", Extended(63)},
        {"F6", Extended(64)},     {"F7", Extended(65)},     {"F8", Extended(66)},
        {"F9", Extended(67)},     {"F10", Extended(68)},    {"F11", Extended(133)},
        {"F12", Extended(134)},
    };
    return names;
}

std::vector<KeyText> Parse(std::string_view notation) {
    std::vector<KeyText> keys;
    std::istringstream in{std::string(notation)};
    std::string token;
    while (in >> token) {
        if (const auto it = Names().find(token); it != Names().end()) {
            keys.push_back(it->second);
        } else if (token.size() > 1 && token[0] == '#') {
            keys.push_back(KeyText{static_cast<char>(std::stoi(token.substr(1)))});
        } else if (token.size() > 1 && token[0] == '@') {
            keys.push_back(Extended(std::stoi(token.substr(1))));
        } else {
            EXPECT_EQ(token.size(), 1u) << "bad token in test table: " << token;
            keys.push_back(token);
        }
    }
    return keys;
}

// The canonical notation of a key list, so that a mismatch reads as keys.
std::string Show(const std::vector<KeyText>& keys) {
    std::string out;
    for (const KeyText& key : keys) {
        if (!out.empty()) out += ' ';
        std::string token;
        for (const auto& [name, text] : Names()) {
            if (text == key) token = name;
        }
        if (token.empty() && key.size() == 2 && key[0] == '\0') {
            token = "@" + std::to_string(static_cast<std::uint8_t>(key[1]));
        } else if (token.empty() && key.size() == 1 && key[0] > ' ' && key[0] < 127) {
            token = key;
        } else if (token.empty() && key.size() == 1) {
            token = "#" + std::to_string(static_cast<std::uint8_t>(key[0]));
        } else if (token.empty()) {
            token = "<malformed key, bytes: " + std::to_string(key.size()) + ">";
        }
        out += token;
    }
    return out;
}

std::string Canonical(std::string_view notation) { return Show(Parse(notation)); }

std::vector<KeyText> Drain(KeyDecoder& decoder, Clock::time_point now) {
    std::vector<KeyText> keys;
    while (auto key = decoder.Next(now)) keys.push_back(*key);
    return keys;
}

struct Case {
    std::string_view bytes;
    std::string_view keys;
};

// Bytes a terminal sends in one go, with no time passing; every sequence here
// is complete, so nothing may be left waiting.
const Case kCases[] = {
    // Single bytes.
    {"a", "a"},
    {"\r", "Enter"},
    {"\x7f", "BS"},
    {"\b", "BS"},
    {"\x03", "#3"},
    {"\x01\t\n\x1a", "#1 #9 #10 #26"},
    {std::string_view("\0", 1), "@3"},
    // xterm, normal and application cursor mode.
    {"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", "Up Down Right Left Home End"},
    {"\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF", "Up Down Right Left Home End"},
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", "F1 F2 F3 F4"},
    {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     "F5 F6 F7 F8 F9 F10 F11 F12"},
    {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
     "Home Home End End Ins Del PgUp PgDn"},
    // Linux console, rxvt / screen / tmux.
    {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "F1 F2 F3 F4 F5"},
    {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", "F1 F2 F3 F4"},
    {"\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~\x1b[34~",
     "@86 @87 @88 @89 @90 @91 @92 @93"},  // Shift-F3..F10
    // Modified keys with a PC code: Shift/Ctrl/Alt F-keys, Ctrl navigation.
    {"\x1b[1;2P\x1b[15;2~\x1b[21;2~", "@84 @88 @93"},
    {"\x1b[1;5P\x1b[1;5S\x1b[24;5~", "@94 @97 F12"},     // Ctrl-F12 has none
    {"\x1b[1;3P\x1b[21;3~\x1b[1;9Q", "@104 @113 @105"},  // Meta counts as Alt
    {"\x1b[1;7P\x1b[1;6P", "@104 @94"},                  // Alt beats Ctrl, Ctrl beats Shift
    {"\x1bO5P\x1bO1;2Q", "@94 @85"},                     // modifier inside SS3
    {"\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~", "@115 @116 @117 @118 @119 @132"},
    // Modified keys without one fall back to the key itself.
    {"\x1b[1;2A\x1b[1;5B\x1b[1;3D\x1b[3;5~\x1b[2;2~", "Up Down Left Del Ins"},
    // rxvt's own modifier forms.
    {"\x1b[11^\x1b[13$\x1b[5^\x1b[2$\x1b[11@", "@94 @86 @132 Ins @94"},
    {"\x1b[a\x1b[d\x1bOc\x1bOd", "Up Left @116 @115"},
    {"\x1b[Z", "@15"},                                    // back tab
    {"\x1bOM\x1bOp\x1bOy\x1bOk\x1bOX", "Enter 0 9 + ="},  // application keypad
    // Alt + letter or digit; ESC + anything else is Esc and that key.
    {"\x1bq\x1bQ\x1bp\x1b"
     "a\x1bl\x1bz\x1bm",
     "@16 @16 @25 @30 @38 @44 @50"},
    {"\x1b"
     "1\x1b"
     "9\x1b"
     "0",
     "@120 @128 @129"},
    {"\x1b,\x1b\x7f\x1b\r", "Esc , Esc BS Esc Enter"},
    {"\x1bO\r", "@24 Enter"},  // ESC O cut by a control byte: Alt-O
    // UTF-8 into CP437.
    {"\xc3\xa9\xc3\xbc\xc2\xa3\xc3\xb1", "#130 #129 #156 #164"},
    {"\xc3\x87\xe2\x96\x91\xe2\x96\xa0\xc2\xa0", "#128 #176 #254 #255"},
    {"\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x98\xba", ""},  // euro, emoji, U+263A
    {"\xa9\xff\xc3\xa9\xa9", "#130"},                  // stray bytes
    {"\xc1\xa9\xe0\x83\xa9\xf0\x80\x83\xa9", ""},      // overlong forms of e-acute
    {"\xc3"
     "a\xe2\x96\x1b[A",
     "a Up"},  // cut short by other keys
    // Swallowed sequences, none leaking a byte.
    {"\x1b[99~\x1b[1;5x\x1b[?1;2c\x1bOz\x1b[E\x1b[[Z", ""},
    {"\x1b[200~hi\x1b[201~", "h i"},
    {"\x1b[I\x1b[O", ""},                             // focus
    {"\x1b[<0;12;5M\x1b[<0;12;5m\x1b[32;12;5M", ""},  // SGR, urxvt mouse
    {"\x1b[M !!\x1b[M\xff\x1b\x7fx", "x"},            // X10 mouse, raw bytes
    {"\x1b[1;\rx", "Enter x"},                        // broken by a control byte
    {"\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1A!",
     "!"},  // too long to be a key
};

TEST(KeyDecoder, DecodesSequencesSentAtOnce) {
    const auto t0 = Clock::time_point{} + 1h;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        KeyDecoder decoder;
        for (const char b : c.bytes) decoder.Feed(static_cast<std::uint8_t>(b), t0);
        EXPECT_EQ(Show(Drain(decoder, t0)), Canonical(c.keys));
        EXPECT_EQ(decoder.Deadline(), std::nullopt) << "a sequence was left waiting";
    }
}

TEST(KeyDecoder, DecodesSequencesReadOneByteAtATime) {
    const auto t0 = Clock::time_point{} + 1h;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        KeyDecoder decoder;
        std::vector<KeyText> keys;
        for (const char b : c.bytes) {
            decoder.Feed(static_cast<std::uint8_t>(b), t0);
            for (KeyText& key : Drain(decoder, t0)) keys.push_back(std::move(key));
        }
        EXPECT_EQ(Show(keys), Canonical(c.keys));
    }
}

// A moment in a timed script: `timeouts` escape timeouts of the decoder
// under test, plus `ms` milliseconds, after the start. Scripts written this
// way hold for any timeout longer than the largest offset they use (20 ms).
struct At {
    int timeouts;
    int ms;
};

// A script of what happens over time: at `at`, `bytes` arrive (if any), then
// every key ready at that moment is taken.
struct Step {
    At at;
    std::string_view bytes;
    std::string_view keys;
    std::optional<At> deadline;  // Deadline() afterwards
};

struct TimedCase {
    std::string_view name;
    std::vector<Step> steps;
};

const TimedCase kTimedCases[] = {
    {"lone ESC becomes Esc only at the timeout",
     {{{0, 0}, "\x1b", "", At{1, 0}},
      {{1, -1}, "", "", At{1, 0}},
      {{1, 0}, "", "Esc", std::nullopt}}},
    {"ESC [ A split across reads is Up",
     {{{0, 0}, "\x1b", "", At{1, 0}},
      {{0, 15}, "[", "", At{1, 15}},
      {{1, 14}, "A", "Up", std::nullopt}}},
    {"ESC, timeout, then x without a look in between",
     {{{0, 0}, "\x1b", "", At{1, 0}}, {{1, 10}, "x", "Esc x", std::nullopt}}},
    {"ESC ESC: the first is Esc at once",
     {{{0, 0}, "\x1b\x1b", "Esc", At{1, 0}}, {{1, 0}, "", "Esc", std::nullopt}}},
    {"each byte waits one timeout from the byte before",
     {{{0, 0}, "a\x1b", "a", At{1, 0}},
      {{1, -10}, "[", "", At{2, -10}},
      {{2, -11}, "", "", At{2, -10}},
      {{2, -10}, "", "Esc [", std::nullopt}}},
    {"ESC and a letter apart are Esc, then the letter, at once",
     {{{0, 0}, "\x1b", "", At{1, 0}}, {{0, 15}, "x", "Esc x", std::nullopt}}},
    {"abandoned ESC O that came together is Alt-O",
     {{{0, 0}, "\x1bO", "", At{1, 0}}, {{1, 0}, "", "@24", std::nullopt}}},
    {"abandoned ESC O that came apart is Esc, then O",
     {{{0, 0}, "\x1b", "", At{1, 0}},
      {{0, 15}, "O", "", At{1, 15}},
      {{1, 15}, "", "Esc O", std::nullopt}}},
    {"abandoned longer sequence gives nothing, later bytes are keys",
     {{{0, 0}, "\x1b[1;", "", At{1, 0}}, {{1, 10}, "5A", "5 A", std::nullopt}}},
    {"abandoned UTF-8 character gives nothing",
     {{{0, 10}, "\xc3", "", At{1, 10}}, {{1, 20}, "\xa9z", "z", std::nullopt}}},
    {"a new sequence gets its own timeout",
     {{{0, 0}, "\x1b", "", At{1, 0}},
      {{1, 0}, "", "Esc", std::nullopt},
      {{1, 20}, "\x1b", "", At{2, 20}},
      {{2, 19}, "OP", "F1", std::nullopt}}},
};

// Runs `steps` on `decoder`, measuring time in its own escape timeout.
void RunTimedSteps(KeyDecoder& decoder, const std::vector<Step>& steps) {
    const auto t0 = Clock::time_point{} + 1h;
    const auto when = [&](At at) {
        return t0 + at.timeouts * decoder.escape_timeout() + std::chrono::milliseconds(at.ms);
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("at " + std::to_string(step.at.timeouts) + " timeouts + " +
                     std::to_string(step.at.ms) + " ms");
        const auto now = when(step.at);
        for (const char b : step.bytes) decoder.Feed(static_cast<std::uint8_t>(b), now);
        EXPECT_EQ(Show(Drain(decoder, now)), Canonical(step.keys));
        if (step.deadline) {
            EXPECT_EQ(decoder.Deadline(), when(*step.deadline));
        } else {
            EXPECT_EQ(decoder.Deadline(), std::nullopt);
        }
    }
}

TEST(KeyDecoder, ResolvesPartialSequencesByTime) {
    // The default, and a longer timeout such as ESCDELAY may ask for.
    for (const auto timeout : {KeyDecoder::kDefaultEscapeTimeout, 100ms}) {
        for (const TimedCase& c : kTimedCases) {
            SCOPED_TRACE(std::string(c.name) + ", timeout " + std::to_string(timeout.count()) +
                         " ms");
            KeyDecoder decoder{timeout};
            ASSERT_EQ(decoder.escape_timeout(), timeout);
            RunTimedSteps(decoder, c.steps);
        }
    }
}

// Bytes arriving in reads `gap` apart, as the console takes them: after each
// read every key ready then is taken, and while nothing arrives the keys
// that fall due at the decoder's deadline are taken at that moment.
std::string ReadsApart(KeyDecoder& decoder, const std::vector<std::string_view>& reads,
                       std::chrono::milliseconds gap) {
    auto now = Clock::time_point{} + 1h;
    std::vector<KeyText> keys;
    const auto take = [&](Clock::time_point at) {
        for (KeyText& key : Drain(decoder, at)) keys.push_back(std::move(key));
    };
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (i > 0) {
            const auto next_read = now + gap;
            if (const auto deadline = decoder.Deadline(); deadline && *deadline <= next_read)
                take(*deadline);
            now = next_read;
        }
        for (const char b : reads[i]) decoder.Feed(static_cast<std::uint8_t>(b), now);
        take(now);
    }
    if (const auto deadline = decoder.Deadline()) take(*deadline);
    return Show(keys);
}

// A person clears the line with Esc and types on: however soon the next key
// follows, it is Esc and that key. Only the two bytes in one read -- as a
// terminal sends an Alt chord -- are Alt-0, and behind a multiplexer, which
// joins a person's Esc and next key into one write, not even that.
TEST(KeyDecoder, EscThenADigitIsEscAndTheDigitAtEveryGap) {
    struct GapCase {
        std::chrono::milliseconds gap;
        std::string_view keys;         // EscAndKey::AltChord
        std::string_view multiplexed;  // EscAndKey::EscThenKey
    };
    const GapCase cases[] = {
        {0ms, "@129", "Esc 0"},    {50ms, "Esc 0", "Esc 0"},  {100ms, "Esc 0", "Esc 0"},
        {300ms, "Esc 0", "Esc 0"}, {600ms, "Esc 0", "Esc 0"},
    };
    constexpr std::string_view kEscZero =
        "\x1b"
        "0";
    for (const GapCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.gap.count()) + " ms apart");
        // Gap 0: one read. Otherwise two reads, the gap between them.
        const std::vector<std::string_view> reads =
            c.gap == 0ms ? std::vector<std::string_view>{kEscZero}
                         : std::vector<std::string_view>{"\x1b", "0"};
        KeyDecoder by_default;
        EXPECT_EQ(ReadsApart(by_default, reads, c.gap), Canonical(c.keys));
        KeyDecoder multiplexed{KeyDecoder::kDefaultEscapeTimeout, EscAndKey::EscThenKey};
        EXPECT_EQ(ReadsApart(multiplexed, reads, c.gap), Canonical(c.multiplexed));
    }
}

// A slow link splits what a terminal sent in one write: the cursor and
// function keys are still one key, at every split point, up to gaps near the
// escape timeout; an Alt chord stays one while its bytes are a slow line's
// byte apart (1 ms at 9600 baud, 8 ms at 1200), no further.
TEST(KeyDecoder, KeysSplitAcrossReadsStayOneKey) {
    struct SplitCase {
        std::string_view bytes;
        std::string_view keys;
        std::chrono::milliseconds gap;
    };
    const SplitCase cases[] = {
        {"\x1b[A", "Up", 1ms},
        {"\x1b[A", "Up", 20ms},
        {"\x1bOD", "Left", 8ms},
        {"\x1bOP", "F1", 1ms},
        {"\x1bOP", "F1", 20ms},
        {"\x1b[15~", "F5", 1ms},
        {"\x1b[24~", "F12", 20ms},
        {"\x1b[1;5P", "@94", 8ms},
        {"\x1b[[A", "F1", 8ms},
        {"\x1b[3~", "Del", 20ms},
        {"\x1b"
         "a",
         "@30", 1ms},
        {"\x1b"
         "5",
         "@124", 8ms},
        {"\x1b"
         "a",
         "Esc a", 20ms},  // apart: a person's Esc, then a
    };
    for (const SplitCase& c : cases) {
        // Every way of cutting the bytes in two, and byte by byte.
        std::vector<std::vector<std::string_view>> splits;
        for (std::size_t at = 1; at < c.bytes.size(); ++at)
            splits.push_back({c.bytes.substr(0, at), c.bytes.substr(at)});
        std::vector<std::string_view> bytewise;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) bytewise.push_back(c.bytes.substr(i, 1));
        splits.push_back(bytewise);
        for (const auto& reads : splits) {
            std::string shown;
            for (const auto read : reads) shown += ::testing::PrintToString(std::string(read));
            SCOPED_TRACE(shown + ", " + std::to_string(c.gap.count()) + " ms apart");
            KeyDecoder decoder;
            EXPECT_EQ(ReadsApart(decoder, reads, c.gap), Canonical(c.keys));
        }
    }
}

TEST(KeyDecoder, DefaultTimeoutIsShortAndALongerSplitIsEscAndText) {
    // A lone Esc takes effect within a few tens of milliseconds.
    KeyDecoder by_default;
    EXPECT_LE(by_default.escape_timeout(), 50ms);
    EXPECT_GE(by_default.escape_timeout(), KeyDecoder::kSplitKeyGap);
    // The rest of Up later than that: the ESC was Esc, and the rest text.
    EXPECT_EQ(ReadsApart(by_default, {"\x1b", "[A"}, by_default.escape_timeout() + 1ms),
              Canonical("Esc [ A"));
    // ESCDELAY may ask for more patience.
    KeyDecoder patient{300ms};
    EXPECT_EQ(ReadsApart(patient, {"\x1b", "[A"}, 250ms), "Up");
}

TEST(KeyDecoder, ZeroTimeoutWaitsNotAtAll) {
    // ESCDELAY=0: a sequence in one read is still a key; an ESC that ends a
    // read is Esc at once, and whatever follows is a key of its own.
    const auto t0 = Clock::time_point{} + 1h;
    for (const auto timeout : {0ms, -5ms}) {
        SCOPED_TRACE(std::to_string(timeout.count()) + " ms");
        KeyDecoder decoder{timeout};
        EXPECT_EQ(decoder.escape_timeout(), 0ms);
        for (const char b : std::string_view("\x1b[A\x1bOP\x1b"
                                             "a"))
            decoder.Feed(static_cast<std::uint8_t>(b), t0);
        EXPECT_EQ(Show(Drain(decoder, t0)), Canonical("Up F1 @30"));
        decoder.Feed(0x1b, t0);
        EXPECT_EQ(Show(Drain(decoder, t0)), "Esc");
        EXPECT_EQ(decoder.Deadline(), std::nullopt);
        EXPECT_EQ(ReadsApart(decoder, {"\x1b", "[A"}, 1ms), Canonical("Esc [ A"));
    }
}

// Behind a multiplexer, ESC and a letter or digit in one read are Esc and
// that key; the keys a terminal sends as sequences are unchanged.
TEST(KeyDecoder, BehindAMultiplexerEscAndAKeyTogetherAreTwoKeys) {
    const Case cases[] = {
        {"\x1bq\x1bQ\x1b"
         "0",
         "Esc q Esc Q Esc 0"},
        {"\x1b[A\x1bOA\x1bOP\x1b[15~\x1b[1;5P\x1b[[A", "Up Up F1 F5 @94 F1"},
        {"\x1b,\x1b\x1b", "Esc , Esc Esc"},
        {"\x1bO", "Esc O"},
    };
    const auto t0 = Clock::time_point{} + 1h;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        KeyDecoder decoder{KeyDecoder::kDefaultEscapeTimeout, EscAndKey::EscThenKey};
        for (const char b : c.bytes) decoder.Feed(static_cast<std::uint8_t>(b), t0);
        std::vector<KeyText> keys = Drain(decoder, t0);
        if (const auto deadline = decoder.Deadline()) {
            for (KeyText& key : Drain(decoder, *deadline)) keys.push_back(std::move(key));
        }
        EXPECT_EQ(Show(keys), Canonical(c.keys));
    }
}

TEST(KeyDecoder, ClearForgetsKeysAndTheSequenceBegun) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder decoder;
    for (const char b : std::string_view("ab\x1b[1"))
        decoder.Feed(static_cast<std::uint8_t>(b), t0);
    decoder.Clear();
    EXPECT_EQ(decoder.Deadline(), std::nullopt);
    decoder.Feed('~', t0);
    EXPECT_EQ(Show(Drain(decoder, t0)), "~");
}

}  // namespace
}  // namespace molvanex
