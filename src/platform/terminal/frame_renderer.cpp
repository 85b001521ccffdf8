#include "platform/terminal/frame_renderer.h"

#include <cstddef>

#include "platform/terminal/cell_encoding.h"

namespace homeinv {

FrameRenderer::FrameRenderer(bool no_color, bool cursor_shapes)
    : no_color_(no_color), cursor_shapes_(cursor_shapes) {}

void FrameRenderer::invalidate() {
    valid_ = false;
}

void FrameRenderer::move_to(std::string& out, int row, int col) {
    if (row == row_ && col == col_) return;
    out += "\x1b[";
    out += std::to_string(row);
    out += ';';
    out += std::to_string(col);
    out += 'H';
    row_ = row;
    col_ = col;
}

std::string FrameRenderer::render(const Frame& frame) {
    // Changed cells closer than this are sent together: rewriting a few equal cells is cheaper than a
    // cursor movement.
    constexpr int kGap = 3;
    const SgrTable& sgr = sgr_table(no_color_);
    const GlyphTable& glyphs = glyph_table();
    std::string out;
    const bool full = !valid_;
    if (full) {
        out += "\x1b[?25l\x1b[0m\x1b[2J";
        cursor_shown_ = false;
        cursor_shape_ = -1;
        cursor_colour_.clear();
        sgr_ = -1;
        row_ = col_ = 0;
    }
    bool hidden_for_drawing = false;
    for (int r = 0; r < kRows; ++r) {
        const auto& next = frame.cells[static_cast<std::size_t>(r)];
        const auto& shown = front_.cells[static_cast<std::size_t>(r)];
        int c = 0;
        while (c < kCols) {
            if (!full && next[static_cast<std::size_t>(c)] == shown[static_cast<std::size_t>(c)]) {
                ++c;
                continue;
            }
            // A run from c to end (inclusive), extended over short gaps of equal cells.
            int end = c;
            for (int j = c + 1; j < kCols && j - end - 1 <= kGap; ++j) {
                if (full || next[static_cast<std::size_t>(j)] != shown[static_cast<std::size_t>(j)]) end = j;
            }
            if (cursor_shown_ && !hidden_for_drawing) {
                out += "\x1b[?25l";  // no cursor flying over the screen while it changes
                cursor_shown_ = false;
                hidden_for_drawing = true;
            }
            move_to(out, r + 1, c + 1);
            for (int k = c; k <= end; ++k) {
                const Cell cell = next[static_cast<std::size_t>(k)];
                const int look = sgr.same_as[cell.attr];
                if (look != sgr_) {
                    out += sgr.text[cell.attr];
                    sgr_ = look;
                }
                out += glyphs.utf8[cell.ch];
            }
            // Autowrap is off: after the last column the cursor stays on it.
            col_ = end + 2 <= kCols ? end + 2 : 0;
            if (col_ == 0) row_ = 0;
            c = end + 1;
        }
    }
    front_.cells = frame.cells;
    valid_ = true;
    if (frame.cursor_visible) {
        const int row = frame.cursor_row < 1 ? 1 : (frame.cursor_row > kRows ? kRows : frame.cursor_row);
        const int col = frame.cursor_col < 1 ? 1 : (frame.cursor_col > kCols ? kCols : frame.cursor_col);
        move_to(out, row, col);
        const int shape = frame.cursor_insert ? 1 : 0;
        if (cursor_shapes_ && shape != cursor_shape_) {
            out += shape ? "\x1b[2 q" : "\x1b[3 q";
            cursor_shape_ = shape;
        }
        if (cursor_shapes_) {
            // A terminal left to its own cursor colour may draw the cursor in the cell's colours (VTE's
            // block in the text's colour, lost in the window around the field; its line one pixel high in
            // that colour too), so the colour is chosen for the cell, as the cursor moves over the fields.
            const std::uint8_t attr =
                frame.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)].attr;
            const std::string colour =
                no_color_ ? "\x1b]112\x1b\\" : "\x1b]12;" + cursor_colour(attr, shape == 1) + "\x1b\\";
            if (colour != cursor_colour_) {
                out += colour;
                cursor_colour_ = colour;
            }
        }
        if (!cursor_shown_) {
            out += "\x1b[?25h";
            cursor_shown_ = true;
        }
    } else if (cursor_shown_) {
        out += "\x1b[?25l";
        cursor_shown_ = false;
    }
    return out;
}

}  // namespace homeinv
