// The keyboard buffer alone: what becomes of each key offered, full or not,
// and the breaks and the end of input that are entries of their own.
#include "services/console/keyboard_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace molvanex {
namespace {

using Offered = KeyboardBuffer::Offered;

std::vector<std::string> Keys(KeyboardBuffer& buffer) {
    std::vector<std::string> keys;
    while (const auto entry = buffer.Take()) {
        keys.push_back(entry->kind == KeyEntry::Kind::Key     ? entry->key
                       : entry->kind == KeyEntry::Kind::Break ? "<break>"
                                                              : "<end>");
    }
    return keys;
}

// Fifteen keys fit; past them each key is dropped, the first of a burst with
// a beep, until the keyboard falls quiet. A Ctrl-C that finds it full is a
// break ahead of the keys; one that finds room is a key like any other.
TEST(KeyboardBuffer, FifteenKeysFitAndABurstPastThemBeepsOnce) {
    KeyboardBuffer buffer;
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(buffer.Offer(std::string(1, static_cast<char>('a' + i))), Offered::Queued) << i;
    EXPECT_EQ(buffer.room(), 0u);
    EXPECT_EQ(buffer.Offer("x"), Offered::DroppedBeep);
    EXPECT_EQ(buffer.Offer("y"), Offered::Dropped);
    EXPECT_EQ(buffer.Offer(ExtendedKey(59)), Offered::Dropped);
    EXPECT_FALSE(buffer.BreakWaiting());
    buffer.Quiet();
    EXPECT_EQ(buffer.Offer("z"), Offered::DroppedBeep) << "a new burst";
    EXPECT_EQ(buffer.Offer("\x03"), Offered::Break);
    EXPECT_TRUE(buffer.break_ahead());
    EXPECT_TRUE(buffer.BreakWaiting());
    const std::vector<std::string> kept = Keys(buffer);
    ASSERT_EQ(kept.size(), 15u);
    EXPECT_EQ(kept.front(), "a");
    EXPECT_EQ(kept.back(), "o");
    EXPECT_TRUE(buffer.break_ahead()) << "taking the keys leaves the break ahead";
    buffer.Clear();
    EXPECT_FALSE(buffer.break_ahead());

    EXPECT_EQ(buffer.Offer("\x03"), Offered::Queued) << "with room, Ctrl-C waits its turn";
    EXPECT_TRUE(buffer.BreakWaiting());
}

// A Ctrl-Break and the end of input take their place among the keys and are
// never dropped; breaks in a row are one.
TEST(KeyboardBuffer, BreaksAndTheEndOfInputAreEntriesInTheirPlace) {
    KeyboardBuffer buffer;
    buffer.Offer("1");
    buffer.AddBreak();
    buffer.AddBreak();
    buffer.Offer("2");
    buffer.AddBreak();
    for (int i = 0; i < 15; ++i) buffer.Offer("k");
    buffer.AddEndOfInput();
    EXPECT_TRUE(buffer.BreakWaiting());
    const std::vector<std::string> keys = Keys(buffer);
    ASSERT_GE(keys.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"1", "<break>", "2", "<break>", "k"}));
    EXPECT_EQ(keys.back(), "<end>");
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(buffer.BreakWaiting());
}

}  // namespace
}  // namespace molvanex
