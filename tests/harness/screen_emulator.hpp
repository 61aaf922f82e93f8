// A terminal emulated in-process (libvterm), for tests that hold the bytes a
// renderer or a console wrote and must judge them as a real terminal would
// show them: glyphs, colours, blink, the cursor and whether it is shown.
#pragma once

#include <vterm.h>

#include <string>
#include <string_view>
#include <utility>

namespace molvanex::testing {

class ScreenEmulator {
public:
    // A freshly reset screen of `rows` x `columns`, taking UTF-8.
    ScreenEmulator(int rows, int columns);
    ~ScreenEmulator();
    ScreenEmulator(const ScreenEmulator&) = delete;
    ScreenEmulator& operator=(const ScreenEmulator&) = delete;

    // Interprets `bytes` as output written to the terminal.
    void Feed(std::string_view bytes);

    // The 1-based cell as libvterm holds it.
    VTermScreenCell Cell(int row, int column) const;
    // The 1-based row's text, one character a column, blanks kept: ASCII as
    // it stands, a blank cell as ' ', anything else as '?'.
    std::string Row(int row) const;
    // The 1-based cursor position {row, column}.
    std::pair<int, int> Cursor() const;
    bool cursor_visible() const { return cursor_visible_; }

private:
    int columns_;
    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_{};
    bool cursor_visible_ = true;
};

}  // namespace molvanex::testing
