/*
 * Changes the cells of one in-memory frame; nothing here sends it to a console. Drawing calls
 * resolve their attribute through out_attr() once, then touch only cells inside the screen edges.
 * save() and restore() walk a rectangle in the same order, which lets a packed list of cells find
 * its places again.
 */
#include "platform/screen/screen.h"

#include <algorithm>

namespace homeinv {

const Cell& Screen::at(int row, int col) const {
    // Static, so the reference returned for a position off the screen outlives the call.
    static const Cell kOff{};
    if (!on_screen(row, col)) return kOff;
    return frame_.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
}

void Screen::write(int row, int col, std::string_view text, std::uint8_t attr) {
    const std::uint8_t a = out_attr(attr);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int c = col + static_cast<int>(i);
        if (on_screen(row, c)) cell(row, c) = Cell{static_cast<std::uint8_t>(text[i]), a};
    }
}

void Screen::fill(int row, int col, int height, int width, std::uint8_t ch, std::uint8_t attr) {
    const std::uint8_t a = out_attr(attr);
    for (int r = row; r < row + height; ++r) {
        for (int c = col; c < col + width; ++c) {
            if (on_screen(r, c)) cell(r, c) = Cell{ch, a};
        }
    }
}

void Screen::paint(int row, int col, int width, std::uint8_t attr) {
    const std::uint8_t a = out_attr(attr);
    for (int c = col; c < col + width; ++c) {
        if (on_screen(row, c)) cell(row, c).attr = a;
    }
}

void Screen::scroll(int row, int col, int height, int width, int lines, std::uint8_t attr) {
    // Clip the rectangle first so that the moves below stay on the screen.
    const int top = std::max(row, 1);
    const int bottom = std::min(row + height - 1, kRows);
    const int left = std::max(col, 1);
    const int right = std::min(col + width - 1, kCols);
    if (top > bottom || left > right || lines == 0) return;
    const int h = bottom - top + 1;
    // Capped at the clipped height: on rows 5..8, lines = 9 gives n = 4, no row has a source
    // inside the rectangle, and all four become blank.
    const int n = std::min(lines < 0 ? -lines : lines, h);
    const Cell blank{' ', out_attr(attr)};
    if (lines > 0) {
        // Top row first, because each row is read from n rows below: with n = 1, row 5 must take
        // row 6 before row 6 is overwritten.
        for (int r = top; r <= bottom; ++r) {
            for (int c = left; c <= right; ++c) cell(r, c) = r + n <= bottom ? cell(r + n, c) : blank;
        }
    } else {
        // Bottom row first for the same reason: the source now lies above, and must be read before
        // it is overwritten.
        for (int r = bottom; r >= top; --r) {
            for (int c = left; c <= right; ++c) cell(r, c) = r - n >= top ? cell(r - n, c) : blank;
        }
    }
}

Screen::Saved Screen::save(int row, int col, int height, int width) const {
    Saved s{row, col, height, width, {}};
    for (int r = row; r < row + height; ++r) {
        for (int c = col; c < col + width; ++c) {
            if (on_screen(r, c)) s.cells.push_back(at(r, c));
        }
    }
    return s;
}

void Screen::restore(const Saved& saved) {
    std::size_t i = 0;
    for (int r = saved.row; r < saved.row + saved.height; ++r) {
        for (int c = saved.col; c < saved.col + saved.width; ++c) {
            // The index advances only for cells on the screen, matching what save() stored;
            // advancing it for clipped cells would shift the rest of the rectangle.
            if (on_screen(r, c) && i < saved.cells.size()) cell(r, c) = saved.cells[i++];
        }
    }
}

void Screen::show_cursor(int row, int col) {
    frame_.cursor_visible = true;
    frame_.cursor_row = std::clamp(row, 1, kRows);
    frame_.cursor_col = std::clamp(col, 1, kCols);
}

void Screen::hide_cursor() {
    frame_.cursor_visible = false;
}

}  // namespace homeinv
