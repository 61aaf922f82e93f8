// A terminal emulated in-process (libvterm), for tests that hold the bytes a
// renderer, a console or a program wrote and must judge them as a real
// terminal would show them: glyphs, colours, blink, the cursor and whether it
// is shown, the alternate screen and the bell. It behaves as an xterm does:
// UTF-8 input, an alternate screen to switch to, and answers to queries (a
// cursor position report, for one) that go back on the keyboard side.
//
// Rows and columns are 1-based; a position outside the screen throws
// std::out_of_range.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace molvanex::testing {

// Colour value of a cell that is the terminal's default colour.
inline constexpr int kDefaultColour = -1;
// Colour value of a cell drawn with a direct (24-bit) colour.
inline constexpr int kDirectColour = -2;

struct CellInfo {
    // UTF-8 of the cell; " " for a blank cell, "" for the right half of a
    // double-width character.
    std::string text;
    // Palette index: 0-7 for SGR 30-37/40-47, 8-15 for SGR 90-97/100-107,
    // 16-255 for 256-colour indices; kDefaultColour or kDirectColour otherwise.
    int fg = kDefaultColour;
    int bg = kDefaultColour;
    // The red, green and blue of a direct colour (fg or bg kDirectColour,
    // SGR 38;2;r;g;b or 48;2;r;g;b); nullopt for a palette or default colour.
    std::optional<std::array<std::uint8_t, 3>> fg_rgb;
    std::optional<std::array<std::uint8_t, 3>> bg_rgb;
    bool blink = false;
    bool bold = false;
    bool reverse = false;
};

class ScreenEmulator {
public:
    // A freshly reset screen of `rows` x `columns`. Throws
    // std::invalid_argument for a size below 1 x 1.
    ScreenEmulator(int rows, int columns);
    ~ScreenEmulator();
    ScreenEmulator(const ScreenEmulator&) = delete;
    ScreenEmulator& operator=(const ScreenEmulator&) = delete;

    int rows() const;
    int columns() const;

    // Interprets `bytes` as output written to the terminal.
    void Feed(std::string_view bytes);
    // The window changes size, as a terminal's does when it is resized: what
    // is on the screen stays where it fits.
    void Resize(int rows, int columns);
    // What the terminal answered to the queries among the bytes fed so far
    // (bytes a program would read from its keyboard), oldest first; each
    // answer is handed out once.
    std::string TakeReplies();

    // The cell's contents and attributes.
    CellInfo Cell(int row, int column) const;
    // The row as a reader sees it: UTF-8, a double-width character once,
    // trailing blanks trimmed.
    std::string RowText(int row) const;
    // Every row as RowText gives it, joined with '\n'.
    std::string ScreenText() const;
    // The row's cells one character each, blanks kept (exactly `columns()`
    // characters): ASCII as it stands, a blank cell as ' ', anything else as
    // '?'.
    std::string Row(int row) const;

    // The rows that scrolled off the top of the screen, oldest first, each
    // as RowText gives it. What is scrolled away is never lost to a test
    // that must know everything the terminal showed.
    const std::vector<std::string>& ScrolledOff() const;

    // The cursor position {row, column}.
    std::pair<int, int> Cursor() const;
    bool cursor_visible() const;
    // Whether the alternate screen was ever switched to, even if left again.
    bool used_alt_screen() const;
    // The cursor's shape as DECSCUSR set it last.
    enum class CursorShape { Block, Underline, Bar };
    CursorShape cursor_shape() const;
    // The window title the bytes set (OSC 0 or 2); empty until one is set.
    const std::string& title() const;
    // How many times a title was set.
    int title_count() const;
    // BEL characters received outside control strings (a BEL that ends a
    // window title is no bell).
    int bell_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace molvanex::testing
