// The 80x25 screen model of the run-time library: a frame of cells, the colour override of SET_COLOR and
// the last screen area the library worked with.
//
// Everything the library draws goes through write() and fill(), which put the override (while one is set)
// in place of the attribute asked for.  Saved rectangles go back exactly as they were taken (restore() is
// not output: the override does not touch it).  Rows and columns are 1-based; whatever lies off the screen
// is clipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/console/console.h"

namespace homeinv {

// The last screen area the library worked with (program-wide state): windows with no fixed
// position are placed next to it.
struct Area {
    int row = 1;
    int col = 1;
    int height = 0;
    int width = 0;
};

class Screen {
  public:
    // A rectangle of cells taken from the screen, to be put back later.
    struct Saved {
        int row = 1;
        int col = 1;
        int height = 0;
        int width = 0;
        std::vector<Cell> cells;  // row by row, clipped cells left out
    };

    Frame& frame() { return frame_; }
    const Frame& frame() const { return frame_; }
    const Cell& at(int row, int col) const;  // row 1..25, column 1..80

    // The colour override: while set, every output uses it in place of the attributes asked for.
    void set_override(std::optional<std::uint8_t> attr) { override_ = attr; }
    std::optional<std::uint8_t> override_attr() const { return override_; }
    std::uint8_t out_attr(std::uint8_t attr) const { return override_ ? *override_ : attr; }

    void write(int row, int col, std::string_view text, std::uint8_t attr);
    void fill(int row, int col, int height, int width, std::uint8_t ch, std::uint8_t attr);
    // Changes the attribute of a run of cells on one row, keeping their characters (highlights).
    void paint(int row, int col, int width, std::uint8_t attr);
    // Moves the rectangle's lines up (lines > 0) or down (lines < 0); the freed lines become blanks.
    void scroll(int row, int col, int height, int width, int lines, std::uint8_t attr);

    Saved save(int row, int col, int height, int width) const;
    void restore(const Saved& saved);

    void show_cursor(int row, int col);
    void hide_cursor();

    Area last_area() const { return last_; }
    void set_last_area(Area area) { last_ = area; }

  private:
    static bool on_screen(int row, int col) { return row >= 1 && row <= kRows && col >= 1 && col <= kCols; }
    Cell& cell(int row, int col) {
        return frame_.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
    }

    Frame frame_{};
    std::optional<std::uint8_t> override_{};
    Area last_{};  // row 1, column 1, width 0 at start
};

}  // namespace homeinv
