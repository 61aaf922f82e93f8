#include "services/console/line_editor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/key_decoder.hpp"

namespace molvanex {
namespace {

using Result = LineEditor::Result;

// Script notation: a plain character types that character; <Name> is a key
// from the table below; <#N> is the one-byte key with code N; {N} types N
// 'x' keys as setup (their results are not part of the expected results).
// Expected text uses {N} for N 'x' bytes too.
const std::map<std::string, KeyText, std::less<>> kKeyNames = {
    {"Enter", "\r"},
    {"BS", "\b"},
    {"Esc", "\x1b"},
    {"^C", "\x03"},
    {"Del", ExtendedKey(scan::kDel)},
    {"Ins", ExtendedKey(scan::kIns)},
    {"Left", ExtendedKey(scan::kLeft)},
    {"Right", ExtendedKey(scan::kRight)},
    {"Home", ExtendedKey(scan::kHome)},
    {"End", ExtendedKey(scan::kEnd)},
    {"Up", ExtendedKey(scan::kUp)},
    {"PgDn", ExtendedKey(scan::kPgDn)},
    {"F1", ExtendedKey(scan::kF1)},
    {"^A", "\x01"},
    {"^B", "\x02"},
    {"^E", "\x05"},
    {"^F", "\x06"},
    {"^H", "\x08"},
    {"^K", "\x0b"},
    {"^U", "\x15"},
    {"^W", "\x17"},
    {"Tab", "\t"},
};

char Letter(Result result) {
    switch (result) {
        case Result::Changed:
            return 'C';
        case Result::Moved:
            return 'M';
        case Result::Refused:
            return 'R';
        case Result::Accepted:
            return 'A';
        case Result::Break:
            return 'B';
    }
    return '?';
}

std::string ExpandCounts(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            const std::size_t close = text.find('}', i);
            out.append(std::stoul(std::string(text.substr(i + 1, close - i - 1))), 'x');
            i = close;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Runs the script; returns one result letter per key outside {N} setup runs.
std::string RunScript(LineEditor& editor, std::string_view script) {
    std::string results;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '{') {
            const std::size_t close = script.find('}', i);
            const auto count = std::stoul(std::string(script.substr(i + 1, close - i - 1)));
            for (std::size_t n = 0; n < count; ++n) editor.Apply("x");
            i = close;
        } else if (script[i] == '<') {
            const std::size_t close = script.find('>', i);
            const std::string_view name = script.substr(i + 1, close - i - 1);
            KeyText key;
            if (name[0] == '#') {
                key = KeyText{static_cast<char>(std::stoi(std::string(name.substr(1))))};
            } else {
                const auto it = kKeyNames.find(name);
                EXPECT_NE(it, kKeyNames.end()) << "unknown key in test script: " << name;
                if (it == kKeyNames.end()) return results;
                key = it->second;
            }
            results += Letter(editor.Apply(key));
            i = close;
        } else {
            results += Letter(editor.Apply(std::string_view(&script[i], 1)));
        }
    }
    return results;
}

struct Case {
    std::string_view script;
    std::string_view results;  // C Changed, M Moved, R Refused, A Accepted, B Break
    std::string_view text;
    std::size_t position;
    bool insert_mode;
};

const Case kCases[] = {
    // Typing, overwriting and inserting.
    {"abc", "CCC", "abc", 3, false},
    {"abc<Left><Left>X", "CCCMMC", "aXc", 2, false},
    {"abc<Left><Left><Ins>X", "CCCMMMC", "aXbc", 2, true},
    {"abc<Home>X<End>Y", "CCCMCMC", "XbcY", 4, false},
    {"<#130>~ <#255>", "CCCC", "\x82~ \xff", 4, false},
    {"<Ins><Ins>", "MM", "", 0, false},
    // Moving, and Right past the end typing a blank.
    {"ab<Left><Right>", "CCMM", "ab", 2, false},
    {"ab<Right>c", "CCCC", "ab c", 4, false},
    {"<Left>", "R", "", 0, false},
    // Deleting.
    {"abc<Left><BS>", "CCCMC", "ac", 1, false},
    {"<BS>", "R", "", 0, false},
    {"abc<Home><Del>", "CCCMC", "bc", 0, false},
    {"abc<Del>", "CCCR", "abc", 3, false},
    {"<Ins>abc<Left><Esc>", "MCCCMC", "", 0, true},
    {"<Esc>", "M", "", 0, false},  // nothing to clear is no fault
    // Keys the line has no use for; the two that end it.
    {"ab<F1><Up><PgDn>", "CCRRR", "ab", 2, false},
    {"ab<Left><^C>", "CCMB", "ab", 1, false},
    {"ab<Enter>", "CCA", "ab", 2, false},
    // The Unix line-editing keys.
    {"abc<^A>X<^E>Y", "CCCMCMC", "XbcY", 4, false},
    {"abc<^B><^B>X<^F>Y", "CCCMMCMC", "aXcY", 4, false},
    {"ab<^F>c", "CCCC", "ab c", 4, false},  // Ctrl-F is Right: past the end, a blank
    {"<^B>", "R", "", 0, false},
    {"abc<^H>", "CCCC", "ab", 2, false},
    {"9.99<^U>0.250",
     "CCCCC"
     "CCCCC",
     "0.250", 5, false},
    {"abcd<Left><Left><^U>", "CCCCMMC", "cd", 0, false},
    {"abcd<Left><Left><^K>", "CCCCMMC", "ab", 2, false},
    {"ab<^K><Home><^U>", "CCRMR", "ab", 0, false},  // nothing to delete: a beep
    {"0.250 typo<^W>",
     "CCCCC"
     "CCCCC"
     "C",
     "0.250 ", 6, false},
    {"0.25 ab  <^W><^W>",
     "CCCCC"
     "CCCC"
     "CC",
     "", 0, false},
    {"one two<Left><Left><^W>", "CCCCCCCMMC", "one wo", 4, false},
    {"<^W>", "R", "", 0, false},
    // Tab and the other control keys: a beep, nothing typed.
    {"a<Tab>b<#4><#10><#31><#127><#26>", "CRCRRRRR", "ab", 2, false},
    // The 255-byte limit.
    {"{255}a", "R", "{255}", 255, false},
    {"{255}<Home>a", "MC", "a{254}", 1, false},
    {"{255}<Ins><Home>a", "MMR", "{255}", 0, true},
    {"{254}<Ins>ab", "MCR", "{254}a", 255, true},
    {"{254}<Right><Right>", "CR", "{254} ", 255, false},
};

// A key that gives no character, by its PC scan code written out.
KeyText Extended(int scan_code) { return KeyText{'\0', static_cast<char>(scan_code)}; }

// The key table: every key the editor knows, and keys it must not type.
TEST(LineEditor, MapsKeysToEdits) {
    using Edit = LineEditor::Edit;
    const struct {
        KeyText key;
        Edit edit;
    } cases[] = {
        // The PC's keys (scan codes written out from the PC's table).
        {"\r", Edit::Accept},
        {"\x03", Edit::Break},
        {"\b", Edit::Backspace},
        {"\x1b", Edit::Clear},
        {Extended(75), Edit::Left},
        {Extended(77), Edit::Right},
        {Extended(71), Edit::Home},
        {Extended(79), Edit::End},
        {Extended(83), Edit::Delete},
        {Extended(82), Edit::ToggleInsert},
        // The Unix line-editing keys.
        {"\x01", Edit::Home},           // Ctrl-A
        {"\x05", Edit::End},            // Ctrl-E
        {"\x02", Edit::Left},           // Ctrl-B
        {"\x06", Edit::Right},          // Ctrl-F
        {"\x15", Edit::DeleteToStart},  // Ctrl-U
        {"\x0b", Edit::DeleteToEnd},    // Ctrl-K
        {"\x17", Edit::DeleteWord},     // Ctrl-W
        {"\x08", Edit::Backspace},      // Ctrl-H
        // Characters are typed, the code page's upper half included.
        {"0", Edit::Type},
        {".", Edit::Type},
        {" ", Edit::Type},
        {"~", Edit::Type},
        {"\x80", Edit::Type},
        {"\xff", Edit::Type},
        // Other control keys, and keys that give no character, are refused.
        {"\t", Edit::Refuse},
        {"\x04", Edit::Refuse},  // Ctrl-D
        {"\n", Edit::Refuse},
        {"\x0c", Edit::Refuse},  // Ctrl-L, where the console leaves it to the line
        {"\x1a", Edit::Refuse},  // Ctrl-Z, likewise
        {"\x1f", Edit::Refuse},
        {"\x7f", Edit::Refuse},
        {Extended(59), Edit::Refuse},   // F1
        {Extended(72), Edit::Refuse},   // Up
        {Extended(129), Edit::Refuse},  // Alt-0
        {Extended(3), Edit::Refuse},    // the PC's Ctrl-2 (NUL)
        {"", Edit::Refuse},
        {"ab", Edit::Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.key));
        EXPECT_EQ(LineEditor::EditFor(c.key), c.edit);
    }
}

TEST(LineEditor, FollowsKeyScripts) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.script));
        LineEditor editor;
        EXPECT_EQ(RunScript(editor, c.script), c.results);
        EXPECT_EQ(editor.text(), ExpandCounts(c.text));
        EXPECT_EQ(editor.position(), c.position);
        EXPECT_EQ(editor.insert_mode(), c.insert_mode);
    }
}

}  // namespace
}  // namespace molvanex
