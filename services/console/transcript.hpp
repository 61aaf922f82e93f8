// The run written as plain text, for output that is no terminal (a file, a
// pipe) or a terminal that cannot place its cursor (TERM=dumb or unset).
//
// The console tells the transcript what it does to the screen, in the order
// it does it; the transcript turns that into lines of text with no escape
// sequences: each screen's lines as they are written (the title line first,
// as the run writes it first), a blank line between screens, the prompts
// with the answer as it was accepted, and the code page 437 glyphs of every
// byte in the locale's charset (charset.hpp; UTF-8 unless told otherwise).
// Pure: it collects text, and the console writes it.
#pragma once

#include <string>
#include <string_view>

#include "services/text/charset.hpp"

namespace molvanex {

class Transcript {
public:
    explicit Transcript(Charset charset = Charset::Utf8) : charset_(charset) {}

    // A new screen begins (ClearScreen): the line in progress ends, and a
    // blank line parts it from the screen before.
    void Clear();
    // The cursor was placed on `row`: a line in progress ends when the row
    // changes, since the text goes on elsewhere.
    void MoveTo(int row);
    // Text written at the cursor, in the PC code page.
    void Text(std::string_view cp437);
    // The answer being typed, as it stands now, for a terminal that shows
    // only what is sent (TERM=dumb): echoed as a line-mode terminal echoes,
    // rubbed out (BS SP BS) back to where the old and the new text agree and
    // the rest written.
    void Echo(std::string_view cp437_now);
    // The answer as it was accepted or broken off: written after its prompt,
    // unless Echo has shown it already.
    void Answer(std::string_view cp437);
    // A line end: the line in progress (possibly empty, a blank row) ends.
    void LineEnd();
    // The end of the program: a line in progress ends, so the shell's next
    // output starts on a line of its own.
    void Finish();

    // The text collected since the last call, ready to write: a line in
    // progress (a prompt, say) is included as far as it goes, all but its
    // trailing blanks, which follow only if more text does.
    std::string Take();

private:
    Charset charset_;
    std::string out_;
    int pending_blanks_ = 0;
    bool line_open_ = false;     // something was written on the current line
    bool line_visible_ = false;  // ... other than blanks
    bool last_line_blank_ = true;
    int row_ = 0;
    bool echoing_ = false;  // Echo has shown the answer in progress
    std::string echoed_;    // ... as far as this
};

}  // namespace molvanex
