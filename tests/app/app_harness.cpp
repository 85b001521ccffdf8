/*
 * Reads captured screen frames back as UTF-8 text and bar positions; screen coordinates count from
 * 1, the cell arrays from 0.
 */
#include "app/app_harness.h"

#include "platform/console/cp437.h"

namespace homeinv::test {

std::string row_text(const Frame& frame, int row, int left, int width) {
    std::string bytes;
    // Only the right edge is clipped; row and left must already lie on the screen.
    for (int c = left; c < left + width && c <= kCols; ++c) {
        bytes.push_back(static_cast<char>(
            frame.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(c - 1)].ch));
    }
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    // Converted last, so that width counts screen cells, not UTF-8 bytes.
    return cp437_to_utf8(bytes);
}

std::vector<std::string> rows_text(const Frame& frame, int top, int left, int height, int width) {
    std::vector<std::string> out;
    for (int r = top; r < top + height; ++r) out.push_back(row_text(frame, r, left, width));
    return out;
}

std::vector<int> bar_rows(const Frame& frame, int top, int left, int height, std::uint8_t bar_attr) {
    std::vector<int> out;
    for (int r = top; r < top + height; ++r) {
        if (frame.cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(left - 1)].attr ==
            bar_attr) {
            // With top 5, a bar on screen row 7 gives 3.
            out.push_back(r - top + 1);
        }
    }
    return out;
}

}  // namespace homeinv::test
