// The screens the program draws, read back through libvterm from the bytes it
// wrote to its terminal, and what they showed.
//
// The reader is fed everything the program wrote so far (PtyProcess::output)
// and takes the part it has not seen. A screen ends where a full erase
// (ESC [ 2 J) begins the next one; the program sends one for every clear.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace molvanex::bench {

class ScreenReader {
public:
    // An 80 x 25 screen, blank, reading UTF-8.
    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;
    ScreenReader(ScreenReader&&) = delete;
    ScreenReader& operator=(ScreenReader&&) = delete;

    // Feeds the bytes of `output` past those fed before. `output` must
    // begin with everything fed before. A tail that may be the start of a
    // full erase is held back until more comes, or until Finish.
    void CatchUp(const std::string& output);
    // Feeds all of `output` that is left, held-back tail included: the
    // program has ended.
    void Finish(const std::string& output);

    // Whether some row of the screen holds `text`.
    bool Shows(std::string_view text) const;
    // Row `row` (1-25) as text, without trailing blanks.
    std::string Row(int row) const;

    // Printable non-blank characters on the screens drawn so far: each
    // finished screen as it stood just before its erase, the current one as
    // it stands, and every line scrolled off the top. A cell counts when it
    // holds a character other than a space or a no-break space.
    std::size_t CharactersShown() const;
    // Screens that showed at least one such character, the current one
    // included.
    int ScreensShown() const;

private:
    struct Impl;
    void Feed(const std::string& output, std::size_t end);
    std::size_t NonBlankNow() const;

    std::unique_ptr<Impl> impl_;
};

}  // namespace molvanex::bench
