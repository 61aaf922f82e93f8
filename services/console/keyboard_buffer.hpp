// The keyboard buffer: what a PC's holds, 15 keys, taken oldest first, with
// a Ctrl-Break and the end of keys from a pipe or a file as entries of their
// own. Pure: it only keeps entries and says what became of each key offered.
//
// A key that finds the buffer full is dropped, as a PC drops it, and the
// first of a burst of dropped keys asks for a beep; the burst ends when the
// keyboard falls quiet. A Ctrl-C that finds it full is no key that waits its
// turn but a break ahead of every key waiting, for the next line read to
// take at once. (Keys from a pipe or a file are never offered to a full
// buffer: they wait in the pipe.)
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>

#include "services/console/key_decoder.hpp"

namespace molvanex {

struct KeyEntry {
    enum class Kind { Key, Break, EndOfInput };
    Kind kind = Kind::Key;
    KeyText key;
};

class KeyboardBuffer {
public:
    static constexpr std::size_t kCapacity = 15;
    static constexpr std::string_view kCtrlC = "\x03";

    enum class Offered {
        Queued,
        Dropped,      // the buffer was full
        DroppedBeep,  // the buffer was full, and this key begins a burst: beep
        Break,        // a Ctrl-C that found the buffer full: a break ahead of all
    };

    Offered Offer(KeyText key);
    // A Ctrl-Break (SIGINT). Breaks in a row count as one: each would only
    // end the same wait. Never dropped.
    void AddBreak();
    // The keys from a pipe or a file have ended. Never dropped.
    void AddEndOfInput();
    // The keyboard fell quiet: the next key dropped begins a new burst.
    void Quiet() { beeped_ = false; }

    // The oldest entry, or nullopt.
    std::optional<KeyEntry> Take();
    // Drops every entry and the break ahead of them.
    void Clear();

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // Keys that fit before the buffer is full.
    std::size_t room() const { return size() < kCapacity ? kCapacity - size() : 0; }
    // A Ctrl-C found the buffer full: the next line read breaks at once.
    bool break_ahead() const { return break_ahead_; }
    // A break waits anywhere: ahead of the keys, as an entry, or as a Ctrl-C.
    bool BreakWaiting() const;

private:
    std::deque<KeyEntry> entries_;
    bool break_ahead_ = false;
    bool beeped_ = false;
};

}  // namespace molvanex
