#include "tests/harness/screen_emulator.hpp"

#include <cstdint>
#include <stdexcept>

namespace molvanex::testing {

ScreenEmulator::ScreenEmulator(int rows, int columns)
    : columns_(columns), vt_(vterm_new(rows, columns)) {
    if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            static_cast<ScreenEmulator*>(user)->cursor_visible_ = value->boolean != 0;
        }
        return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
}

ScreenEmulator::~ScreenEmulator() { vterm_free(vt_); }

void ScreenEmulator::Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

VTermScreenCell ScreenEmulator::Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
}

std::string ScreenEmulator::Row(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
        const std::uint32_t ch = Cell(row, column).chars[0];
        text += ch == 0 ? ' ' : ch < 128 ? static_cast<char>(ch) : '?';
    }
    return text;
}

std::pair<int, int> ScreenEmulator::Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
}

}  // namespace molvanex::testing
