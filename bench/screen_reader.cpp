/*
 * Replays the program's terminal output into an 80 x 25 libvterm screen and counts what its
 * screens showed. Feed splits the bytes at each full erase and, before passing the erase on, adds
 * the screen's non-blank cells to a finished total. Lines that libvterm pushes off the top are
 * counted through OnPushLine. CatchUp holds back a possible partial erase at the end of the
 * output; Finish feeds everything.
 */
#include "bench/screen_reader.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace molvanex::bench {

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr std::string_view kFullErase = "\x1b[2J";

bool IsNonBlank(std::uint32_t ch) {
    // 0: never written; above U+10FFFF: the right half of a wide character.
    return ch != 0 && ch != U' ' && ch != U'\u00a0' && ch <= 0x10ffff;
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example U+00E9 is below 0x800, so it becomes
// 0xc3 0xa9.
void AppendUtf8(std::uint32_t ch, std::string& out) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xc0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xe0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    }
}

struct VTermDeleter {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

}  // namespace

struct ScreenReader::Impl {
    // Counts the non-blank cells of each line scrolled off the top into scrolled_off, since those
    // cells are no longer on the screen for NonBlankNow to find.
    static int OnPushLine(int columns, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Impl*>(user);
        for (int column = 0; column < columns; ++column) {
            if (IsNonBlank(cells[column].chars[0])) ++self->scrolled_off;
        }
        return 1;
    }

    std::unique_ptr<VTerm, VTermDeleter> vt;
    VTermScreen* screen = nullptr;
    VTermScreenCallbacks callbacks{};
    std::size_t fed = 0;               // bytes of the output fed so far
    std::size_t finished_screens = 0;  // characters on screens that were erased
    std::size_t scrolled_off = 0;      // characters on lines scrolled off the top
    int screens = 0;                   // erased screens that showed any
};

ScreenReader::ScreenReader() : impl_(std::make_unique<Impl>()) {
    Impl& e = *impl_;
    e.vt.reset(vterm_new(kRows, kColumns));
    if (!e.vt) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(e.vt.get(), 1);
    e.screen = vterm_obtain_screen(e.vt.get());
    e.callbacks.sb_pushline = &Impl::OnPushLine;
    vterm_screen_set_callbacks(e.screen, &e.callbacks, &e);
    vterm_screen_reset(e.screen, 1);
}

ScreenReader::~ScreenReader() = default;

void ScreenReader::CatchUp(const std::string& output) {
    std::size_t end = output.size();
    // Hold back a tail that may be the start of a full erase split between
    // two reads, so that the erase is seen whole.
    for (std::size_t n = std::min(kFullErase.size() - 1, end - impl_->fed); n > 0; --n) {
        if (std::string_view(output).substr(end - n) == kFullErase.substr(0, n)) {
            end -= n;
            break;
        }
    }
    Feed(output, end);
}

void ScreenReader::Finish(const std::string& output) { Feed(output, output.size()); }

void ScreenReader::Feed(const std::string& output, std::size_t end) {
    Impl& e = *impl_;
    auto write = [&](std::size_t from, std::size_t to) {
        if (to > from) vterm_input_write(e.vt.get(), output.data() + from, to - from);
    };
    while (e.fed < end) {
        // An erase that runs past end counts as not found, so the bytes up to end go through as
        // plain output.
        const std::size_t erase = output.find(kFullErase, e.fed);
        if (erase == std::string::npos || erase + kFullErase.size() > end) {
            write(e.fed, end);
            e.fed = end;
            return;
        }
        write(e.fed, erase);
        // The screen as it stood just before the erase is finished.
        const std::size_t shown = NonBlankNow();
        e.finished_screens += shown;
        // Only a screen with something on it counts, so two erases in a row add no screen.
        if (shown > 0) ++e.screens;
        write(erase, erase + kFullErase.size());
        e.fed = erase + kFullErase.size();
    }
}

std::size_t ScreenReader::NonBlankNow() const {
    std::size_t count = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(impl_->screen, VTermPos{row, column}, &cell);
            if (IsNonBlank(cell.chars[0])) ++count;
        }
    }
    return count;
}

std::string ScreenReader::Row(int row) const {
    std::string text;
    for (int column = 0; column < kColumns; ++column) {
        VTermScreenCell cell{};
        // row is 1-based here, while libvterm counts from 0; never-written cells (0) become spaces
        // so that the columns keep their positions.
        vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, column}, &cell);
        const std::uint32_t ch = cell.chars[0];
        if (ch > 0x10ffff) continue;  // the right half of a wide character
        AppendUtf8(ch == 0 ? U' ' : ch, text);
    }
    // A row of blanks only gives npos, and npos + 1 wraps to 0, so the whole row is erased and an
    // empty string is returned.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

bool ScreenReader::Shows(std::string_view text) const {
    for (int row = 1; row <= kRows; ++row) {
        if (Row(row).find(text) != std::string::npos) return true;
    }
    return false;
}

std::size_t ScreenReader::CharactersShown() const {
    // The current screen is counted live, so the total grows while it is drawn and settles once an
    // erase moves it into finished_screens.
    return impl_->finished_screens + impl_->scrolled_off + NonBlankNow();
}

int ScreenReader::ScreensShown() const { return impl_->screens + (NonBlankNow() > 0 ? 1 : 0); }

}  // namespace molvanex::bench
