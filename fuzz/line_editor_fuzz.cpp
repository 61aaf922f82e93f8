// Terminal bytes (key_stream.hpp's format) through the KeyDecoder into the
// LineEditor, as ReadLine types them.
//
// Invariants, after every key:
//   - the text is never longer than LineEditor::kMaxLength (255) bytes and
//     the edit position lies within 0 .. the text's size;
//   - Accepted (Enter) and Break (Ctrl-C) change nothing: Accepted hands over
//     the text as it stood; Refused changes nothing either;
//   - Moved leaves the text as it was;
//   - a character key (one byte other than Enter, Ctrl-C, Backspace and Esc)
//     either puts that byte at the old edit position and moves one past it
//     (growing the text by one when inserting or at its end, keeping its size
//     when overwriting), or is refused -- only when that would make the text
//     longer than 255 bytes;
//   - Backspace either removes the byte before the edit position and moves
//     back one, or is refused, only at position 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/key_stream.hpp"
#include "services/console/key_decoder.hpp"
#include "services/console/line_editor.hpp"

namespace {

using molvanex::KeyDecoder;
using molvanex::KeyText;
using molvanex::LineEditor;
using Result = LineEditor::Result;
namespace fuzz = molvanex::fuzz;

struct Snapshot {
    std::string text;
    std::size_t position;
    bool insert_mode;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(const LineEditor& editor) {
    return {editor.text(), editor.position(), editor.insert_mode()};
}

// A key that types its byte: one byte that is no control byte (those edit,
// or are refused with a beep).
bool IsCharacterKey(const KeyText& key) {
    if (key.size() != 1) return false;
    const auto c = static_cast<unsigned char>(key[0]);
    return c >= 32 && c != 127;
}

void CheckKey(const Snapshot& before, const KeyText& key, Result result, const LineEditor& editor) {
    const Snapshot after = Take(editor);
    FUZZ_CHECK(after.text.size() <= LineEditor::kMaxLength, "text of %zu bytes", after.text.size());
    FUZZ_CHECK(after.position <= after.text.size(), "position %zu in a text of %zu bytes",
               after.position, after.text.size());
    if (result == Result::Accepted || result == Result::Break || result == Result::Refused) {
        FUZZ_CHECK(after == before, "result %d changed the editor", static_cast<int>(result));
    }
    if (result == Result::Moved) FUZZ_CHECK(after.text == before.text, "Moved changed the text");

    if (IsCharacterKey(key)) {
        const bool overwrites = !before.insert_mode && before.position < before.text.size();
        const std::size_t grown = before.text.size() + (overwrites ? 0 : 1);
        if (result == Result::Refused) {
            FUZZ_CHECK(grown > LineEditor::kMaxLength,
                       "character %u refused in a text of %zu bytes",
                       static_cast<unsigned char>(key[0]), before.text.size());
        } else {
            FUZZ_CHECK(result == Result::Changed, "character key gave result %d",
                       static_cast<int>(result));
            FUZZ_CHECK(after.text.size() == grown && after.position == before.position + 1 &&
                           after.text[before.position] == key[0] &&
                           after.insert_mode == before.insert_mode,
                       "character %u at %zu: text %zu -> %zu bytes, position -> %zu",
                       static_cast<unsigned char>(key[0]), before.position, before.text.size(),
                       after.text.size(), after.position);
            FUZZ_CHECK(after.text.compare(0, before.position, before.text, 0, before.position) == 0,
                       "the text before the edit position changed");
        }
    }
    if (key == KeyText{'\b'}) {
        if (before.position == 0) {
            FUZZ_CHECK(result == Result::Refused, "Backspace at position 0 gave %d",
                       static_cast<int>(result));
        } else {
            std::string expected = before.text;
            expected.erase(before.position - 1, 1);
            FUZZ_CHECK(result == Result::Changed && after.text == expected &&
                           after.position == before.position - 1,
                       "Backspace at %zu", before.position);
        }
    }
    if (result == Result::Accepted) {
        FUZZ_CHECK(key == KeyText{'\r'}, "a key other than Enter accepted the line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyDecoder decoder(fuzz::EscapeTimeout(data, size));
    LineEditor editor;
    KeyDecoder::Clock::time_point now{};

    auto type_keys = [&] {
        while (const auto key = decoder.Next(now)) {
            const Snapshot before = Take(editor);
            const Result result = editor.Apply(*key);
            CheckKey(before, *key, result, editor);
        }
    };
    fuzz::ForEachEvent(
        data, size,
        [&](std::uint8_t byte) {
            decoder.Feed(byte, now);
            type_keys();
        },
        [&](fuzz::Milliseconds step) {
            now += step;
            type_keys();
        });
    now += decoder.escape_timeout();
    type_keys();
    // Enter at the end hands over exactly the text on the line.
    const std::string final_text = editor.text();
    const Result result = editor.Apply(KeyText{'\r'});
    FUZZ_CHECK(result == Result::Accepted && editor.text() == final_text,
               "Enter did not accept the text as it stood");
    return 0;
}
