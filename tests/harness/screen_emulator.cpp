/*
 * Wraps a libvterm terminal behind a pimpl: Feed hands written bytes to the library, and its
 * callbacks record into Impl what the cell grid cannot show, namely query answers, lines scrolled
 * off the top, bells, titles, cursor visibility and shape, and use of the alternate screen. The
 * readers turn libvterm cells at 1-based positions into UTF-8 text and colour values, every cell
 * read passing one bounds check. The constructor must register the callbacks before its final
 * reset.
 */
#include "tests/harness/screen_emulator.hpp"

#include <vterm.h>

#include <cstdint>
#include <stdexcept>

namespace molvanex::testing {
namespace {

// libvterm keeps the right half of a double-width character as this marker.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;

struct VTermDeleter {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

// Encodes a code point as one to four UTF-8 bytes by range; e.g. U+00E9 gives 0xC0|(0xE9>>6) =
// 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out += "\xEF\xBF\xBD";  // U+FFFD: libvterm never stores these, but stay valid UTF-8
    }
}

// Gives nothing for the right half of a wide character, so it is counted once, a blank for an
// empty cell, and otherwise the base character followed by any combining characters up to the
// first zero.
std::string CellText(const VTermScreenCell& cell) {
    if (cell.chars[0] == kWideContinuation) return "";
    if (cell.chars[0] == 0) return " ";
    std::string text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        AppendUtf8(text, cell.chars[i]);
    }
    return text;
}

// Default is tested before the colour's kind, so a default colour reads as kDefaultColour;
// anything neither default nor indexed counts as direct.
int PaletteIndex(const VTermColor& colour, bool is_default) {
    if (is_default) return kDefaultColour;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return kDirectColour;
}

// Only a non-default RGB colour has components to report; e.g. SGR 38;2;255;0;0 yields {255, 0,
// 0}.
std::optional<std::array<std::uint8_t, 3>> DirectRgb(const VTermColor& colour, bool is_default) {
    if (is_default || !VTERM_COLOR_IS_RGB(&colour)) return std::nullopt;
    return std::array<std::uint8_t, 3>{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

}  // namespace

// Holds the libvterm objects and everything the callbacks record, at a stable heap address that
// libvterm receives as the callbacks' user pointer.
struct ScreenEmulator::Impl {
    int rows;
    int columns;
    std::unique_ptr<VTerm, VTermDeleter> vt;
    VTermScreen* screen = nullptr;
    VTermScreenCallbacks callbacks{};
    std::string replies;
    std::vector<std::string> scrolled_off;
    bool cursor_visible = true;
    // Latches: set on a switch to the alternate screen and never cleared on the switch back.
    bool used_alt_screen = false;
    int bells = 0;
    std::string title;
    int titles = 0;
    CursorShape cursor_shape = CursorShape::Block;

    // libvterm hands over the bytes it would send back to the program, such as query answers; they
    // wait here for TakeReplies.
    static void OnOutput(const char* bytes, std::size_t length, void* user) {
        static_cast<Impl*>(user)->replies.append(bytes, length);
    }
    static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean != 0;
        if (prop == VTERM_PROP_ALTSCREEN && value->boolean) self->used_alt_screen = true;
        // Underline and left bar map to their own shapes; any other value reads as Block.
        if (prop == VTERM_PROP_CURSORSHAPE) {
            self->cursor_shape =
                value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::Underline
                : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                   : CursorShape::Block;
        }
        if (prop == VTERM_PROP_TITLE) {
            // A title without text is kept as empty, and each setting counts even when it repeats
            // the previous title.
            self->title = value->string != nullptr ? value->string : "";
            ++self->titles;
        }
        return 1;  // accept, so libvterm records the property
    }
    // Called for each line leaving the top; its cells are joined and trimmed as RowText does, so
    // the two compare equal.
    static int OnPushLine(int columns, const VTermScreenCell* cells, void* user) {
        std::string text;
        for (int column = 0; column < columns; ++column) text += CellText(cells[column]);
        text.erase(text.find_last_not_of(' ') + 1);
        static_cast<Impl*>(user)->scrolled_off.push_back(std::move(text));
        return 1;
    }
    static int OnBell(void* user) {
        ++static_cast<Impl*>(user)->bells;
        return 1;
    }

    VTermScreenCell RawCell(int row, int column) const {
        // Positions are checked against the current size, which Resize keeps up to date, then made
        // 0-based: row 25, column 1 becomes VTermPos{24, 0}.
        if (row < 1 || row > rows || column < 1 || column > columns) {
            throw std::out_of_range("terminal position " + std::to_string(row) + ";" +
                                    std::to_string(column) + " is outside the " +
                                    std::to_string(rows) + "x" + std::to_string(columns) +
                                    " screen");
        }
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
        return cell;
    }
};

ScreenEmulator::ScreenEmulator(int rows, int columns) : impl_(std::make_unique<Impl>()) {
    if (rows < 1 || columns < 1) throw std::invalid_argument("ScreenEmulator: bad size");
    Impl& e = *impl_;
    e.rows = rows;
    e.columns = columns;
    e.vt.reset(vterm_new(rows, columns));
    if (!e.vt) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(e.vt.get(), 1);
    vterm_output_set_callback(e.vt.get(), &Impl::OnOutput, &e);
    e.screen = vterm_obtain_screen(e.vt.get());
    // Real xterm has an alternate screen; without it libvterm refuses the
    // switch, and a program that used it could not be caught doing so.
    vterm_screen_enable_altscreen(e.screen, 1);
    e.callbacks.settermprop = &Impl::OnTermProp;
    e.callbacks.bell = &Impl::OnBell;
    e.callbacks.sb_pushline = &Impl::OnPushLine;
    vterm_screen_set_callbacks(e.screen, &e.callbacks, &e);
    // The hard reset comes last, once the callbacks are set, so whatever properties it reports
    // reach OnTermProp.
    vterm_screen_reset(e.screen, 1);
}

ScreenEmulator::~ScreenEmulator() = default;

int ScreenEmulator::rows() const { return impl_->rows; }
int ScreenEmulator::columns() const { return impl_->columns; }

void ScreenEmulator::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t taken = vterm_input_write(impl_->vt.get(), bytes.data(), bytes.size());
        // vterm_input_write returns how many bytes it took; a zero ends the loop instead of
        // retrying forever.
        if (taken == 0) break;  // libvterm takes everything; never spin if it should not
        bytes.remove_prefix(taken);
    }
}

void ScreenEmulator::Resize(int rows, int columns) {
    if (rows < 1 || columns < 1) throw std::invalid_argument("ScreenEmulator: bad size");
    // The cached counts follow the new size so bounds checks and row loops use it.
    vterm_set_size(impl_->vt.get(), rows, columns);
    impl_->rows = rows;
    impl_->columns = columns;
}

std::string ScreenEmulator::TakeReplies() {
    std::string replies;
    replies.swap(impl_->replies);
    return replies;
}

CellInfo ScreenEmulator::Cell(int row, int column) const {
    const VTermScreenCell cell = impl_->RawCell(row, column);
    CellInfo info;
    info.text = CellText(cell);
    info.fg = PaletteIndex(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    info.bg = PaletteIndex(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    info.fg_rgb = DirectRgb(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    info.bg_rgb = DirectRgb(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    info.blink = cell.attrs.blink != 0;
    info.bold = cell.attrs.bold != 0;
    info.reverse = cell.attrs.reverse != 0;
    return info;
}

std::string ScreenEmulator::RowText(int row) const {
    std::string text;
    for (int column = 1; column <= impl_->columns; ++column) {
        text += CellText(impl_->RawCell(row, column));
    }
    // Trims trailing blanks; an all-blank row becomes "", since npos + 1 wraps to 0 and erases
    // everything.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string ScreenEmulator::ScreenText() const {
    std::string text;
    for (int row = 1; row <= impl_->rows; ++row) {
        // Rows are separated, not ended, by '\n': 25 rows give 24 separators.
        if (row > 1) text += '\n';
        text += RowText(row);
    }
    return text;
}

std::string ScreenEmulator::Row(int row) const {
    std::string text;
    for (int column = 1; column <= impl_->columns; ++column) {
        // Only the base character is read: a combining mark is dropped, and a wide character's
        // right half, whose marker is above 127, shows as '?'.
        const std::uint32_t ch = impl_->RawCell(row, column).chars[0];
        text += ch == 0 ? ' ' : ch < 128 ? static_cast<char>(ch) : '?';
    }
    return text;
}

const std::vector<std::string>& ScreenEmulator::ScrolledOff() const { return impl_->scrolled_off; }

std::pair<int, int> ScreenEmulator::Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt.get()), &pos);
    return {pos.row + 1, pos.col + 1};
}

bool ScreenEmulator::cursor_visible() const { return impl_->cursor_visible; }
bool ScreenEmulator::used_alt_screen() const { return impl_->used_alt_screen; }
int ScreenEmulator::bell_count() const { return impl_->bells; }
ScreenEmulator::CursorShape ScreenEmulator::cursor_shape() const { return impl_->cursor_shape; }
const std::string& ScreenEmulator::title() const { return impl_->title; }
int ScreenEmulator::title_count() const { return impl_->titles; }

}  // namespace molvanex::testing
