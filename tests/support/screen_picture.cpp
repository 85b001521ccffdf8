/*
 * Turns a rectangle of a frame into strings or a single value that a test can compare. The
 * functions walk rows and columns by 1-based positions and fetch cells through cell_at, so a
 * rectangle may reach past the screen: cells out there read as blanks in text, as 00 in
 * attributes, and are skipped by uniform_attr.
 */
#include "support/screen_picture.h"

#include <optional>

#include "platform/console/cp437.h"

namespace homeinv::test {

namespace {

// Returns null outside 1..kRows and 1..kCols; inside, row 1, column 1 is cells[0][0].
const Cell* cell_at(const Frame& frame, int row, int col) {
    if (row < 1 || row > kRows || col < 1 || col > kCols) return nullptr;
    return &frame.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
}

}  // namespace

std::string row_chars(const Frame& frame, int row, int col, int width) {
    std::string out;
    for (int c = col; c < col + width; ++c) {
        const Cell* cell = cell_at(frame, row, c);
        append_utf8(out, cp437_to_unicode(cell ? cell->ch : ' '));
    }
    return out;
}

std::vector<std::string> text_rows(const Frame& frame, Rect rect) {
    std::vector<std::string> rows;
    for (int r = rect.row; r < rect.row + rect.height; ++r)
        rows.push_back(row_chars(frame, r, rect.col, rect.width));
    return rows;
}

std::string text_picture(const Frame& frame, Rect rect) {
    std::string out;
    for (const std::string& row : text_rows(frame, rect)) out += row + '\n';
    return out;
}

std::vector<std::string> attr_rows(const Frame& frame, Rect rect) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> rows;
    for (int r = rect.row; r < rect.row + rect.height; ++r) {
        std::string line;
        for (int c = rect.col; c < rect.col + rect.width; ++c) {
            const Cell* cell = cell_at(frame, r, c);
            const unsigned a = cell ? cell->attr : 0;
            // High half first: attribute 0x1F gives "1F", so a row has two digits per cell.
            line += kHex[(a >> 4) & 15];
            line += kHex[a & 15];
        }
        rows.push_back(line);
    }
    return rows;
}

std::optional<unsigned> uniform_attr(const Frame& frame, Rect rect) {
    std::optional<unsigned> value;
    for (int r = rect.row; r < rect.row + rect.height; ++r) {
        for (int c = rect.col; c < rect.col + rect.width; ++c) {
            const Cell* cell = cell_at(frame, r, c);
            if (!cell) continue;
            // The first cell on the screen sets the value, and one that differs ends the search. A
            // rectangle wholly off the screen gives nothing too.
            if (value && *value != cell->attr) return std::nullopt;
            value = cell->attr;
        }
    }
    return value;
}

}  // namespace homeinv::test
