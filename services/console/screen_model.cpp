/*
 * Keeps an 80 by 25 grid of character and attribute cells, plus the cursor and colours in state_,
 * and applies the console's writing rules to them. The checked operations validate every argument
 * and raise kIllegalFunctionCall before changing anything. They then build on WriteBytes, LineEnd
 * and ScrollRegionUp, which share the cursor. Wrapping waits: a full row leaves the cursor at
 * column 81 until the next byte.
 */
#include "services/console/screen_model.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "services/errors/errors.hpp"

namespace molvanex {

std::uint8_t FormAttribute(int foreground, int background) {
    // Example: foreground 20 on background 9 gives 4 + 16 * 1 = 20, and the blink bit makes it
    // 148.
    int attribute = foreground % 16 + 16 * (background % 8);
    if (foreground >= 16) attribute += 128;
    return static_cast<std::uint8_t>(attribute);
}

// state_.attribute already holds its default 7 here, since members are initialised before the body
// runs.
ScreenModel::ScreenModel() { cells_.fill(Cell{' ', state_.attribute}); }

void ScreenModel::ClearScreen() {
    cells_.fill(Cell{' ', state_.attribute});
    state_.cursor_row = 1;
    state_.cursor_column = 1;
    ++clear_count_;
}

void ScreenModel::SetColour(std::optional<int> foreground, std::optional<int> background,
                            std::optional<int> border) {
    // Every argument is checked before any is stored: a refused call changes
    // nothing.
    const bool none = !foreground && !background && !border;
    if (none || (foreground && (*foreground < 0 || *foreground > 31)) ||
        (background && (*background < 0 || *background > 15)) ||
        (border && (*border < 0 || *border > 15))) {
        RaiseError(err::kIllegalFunctionCall, "SetColour");
    }
    if (foreground) state_.foreground = *foreground;
    if (background) state_.background = *background;
    if (border) state_.border = *border;
    // Recomputed from the stored pair, so a call giving one colour still combines it with the
    // other.
    state_.attribute = FormAttribute(state_.foreground, state_.background);
}

void ScreenModel::LocateCursor(std::optional<int> row, std::optional<int> column,
                               std::optional<int> cursor_shown) {
    // Column stops at 80 here, while MoveCursor also takes the pending-wrap column 81.
    if ((cursor_shown && (*cursor_shown < 0 || *cursor_shown > 1)) ||
        (row && (*row < 1 || *row > kRows)) || (column && (*column < 1 || *column > kColumns))) {
        RaiseError(err::kIllegalFunctionCall, "LocateCursor");
    }
    if (cursor_shown) state_.cursor_shown = *cursor_shown == 1;
    if (row) state_.cursor_row = *row;
    if (column) state_.cursor_column = *column;
}

void ScreenModel::FitLineEnd(std::size_t length) {
    // At column 75 this is 6 (75 to 80), so a 7-byte text moves down first; at column 81 any text
    // does. From column 1 nothing moves, and a longer text wraps inside WriteBytes.
    const auto columns_left = static_cast<std::size_t>(kWrapColumn - state_.cursor_column);
    if (state_.cursor_column != 1 && length > columns_left) LineEnd();
}

void ScreenModel::PrintText(std::string_view text) {
    // An empty text returns before the fit rule, so it never ends a full row.
    if (text.empty()) return;
    FitLineEnd(text.size());
    WriteBytes(text);
}

void ScreenModel::PrintLine(std::string_view text) {
    PrintText(text);
    LineEnd();
}

void ScreenModel::PrintNumber(float value) { PrintLine(FormatNumber(value)); }

void ScreenModel::WriteBytes(std::string_view text) {
    for (char byte : text) {
        // 80 bytes from column 1 fill the row and leave the cursor at 81 without scrolling.
        if (state_.cursor_column == kWrapColumn) LineEnd();
        at(state_.cursor_row, state_.cursor_column) =
            Cell{static_cast<std::uint8_t>(byte), state_.attribute};
        ++state_.cursor_column;
    }
}

void ScreenModel::LineEnd() {
    state_.cursor_column = 1;
    if (state_.cursor_row >= kScrollBottom) {
        // Row 24 stays put; row 25 drops back into the region. Either way
        // the region scrolls and row 25 keeps its content.
        state_.cursor_row = kScrollBottom;
        ScrollRegionUp();
    } else {
        ++state_.cursor_row;
    }
}

void ScreenModel::ScrollRegionUp() {
    // Row 25 is never touched, and the freed row 24 is blanked in the current attribute.
    for (int row = 1; row < kScrollBottom; ++row) {
        for (int column = 1; column <= kColumns; ++column) at(row, column) = at(row + 1, column);
    }
    for (int column = 1; column <= kColumns; ++column) {
        at(kScrollBottom, column) = Cell{' ', state_.attribute};
    }
    ++scroll_count_;
}

void ScreenModel::MoveCursor(int row, int column) {
    if (row < 1 || row > kRows || column < 1 || column > kWrapColumn) {
        throw std::out_of_range("ScreenModel::MoveCursor(" + std::to_string(row) + ", " +
                                std::to_string(column) + ")");
    }
    state_.cursor_row = row;
    state_.cursor_column = column;
}

void ScreenModel::SetCursorShown(bool shown) { state_.cursor_shown = shown; }

const Cell& ScreenModel::cell(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) {
        throw std::out_of_range("ScreenModel::cell(" + std::to_string(row) + ", " +
                                std::to_string(column) + ")");
    }
    return cells_[(row - 1) * kColumns + (column - 1)];
}

std::string ScreenModel::RowText(int row) const {
    std::string text;
    for (int column = 1; column <= kColumns; ++column) {
        text += static_cast<char>(cell(row, column).ch);
    }
    return text;
}

std::string FormatNumber(float value) {
    // Negative zero gets the blank sign, like positive zero.
    const std::string sign = std::signbit(value) && value != 0.0f ? "-" : " ";
    if (std::isnan(value)) return " NaN ";
    if (std::isinf(value)) return sign + "Inf ";

    const double magnitude = std::fabs(static_cast<double>(value));
    char buffer[64];
    // A float of 2^23 or more is always whole, so the other path sees exponents up to 6 only.
    if (std::trunc(magnitude) == magnitude) {
        std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
        return sign + buffer + " ";
    }

    // Seven significant digits, then laid out without an exponent.
    std::snprintf(buffer, sizeof buffer, "%.6e", magnitude);  // d.dddddde+XX
    const std::string scientific = buffer;
    const auto e = scientific.find('e');
    // 0.5 gives 5.000000e-01: digits 5000000, exponent -1, trimmed to 5.
    std::string digits = scientific.substr(0, 1) + scientific.substr(2, e - 2);
    const int exponent = std::stoi(scientific.substr(e + 1));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string text;
    if (exponent >= 0) {
        const auto whole_digits = static_cast<std::size_t>(exponent) + 1;
        // Seven digits can swallow the fraction: 2345678.25 gives digits 2345678 and exponent 6,
        // so the text is 2345678.
        if (digits.size() <= whole_digits) {
            text = digits + std::string(whole_digits - digits.size(), '0');
        } else {
            text = digits.substr(0, whole_digits) + "." + digits.substr(whole_digits);
        }
    } else {
        // 0.01f prints as 1.000000e-02, so exponent -2 puts one zero after the point: .01.
        text = "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return sign + text + " ";
}

}  // namespace molvanex
