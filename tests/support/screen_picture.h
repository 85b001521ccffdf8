// Pictures of a frame for compact expected screens in tests: the characters as UTF-8 text rows, and the
// attributes as rows of hex digits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/console/console.h"

namespace homeinv::test {

// A rectangle of the screen, 1-based; the default is the whole screen.
struct Rect {
    int row = 1;
    int col = 1;
    int height = kRows;
    int width = kCols;
};

// Each row of the rectangle as UTF-8 (code page 437 glyphs), trailing blanks kept.
std::vector<std::string> text_rows(const Frame& frame, Rect rect = {});
// The same rows joined, each ending in a newline.
std::string text_picture(const Frame& frame, Rect rect = {});
// One row's characters from a column, `width` cells (UTF-8).
std::string row_chars(const Frame& frame, int row, int col, int width);

// Each row of the rectangle with every cell's attribute as two hex digits, background then foreground
// ("30" black on cyan), cells separated by nothing: "3030300330".
std::vector<std::string> attr_rows(const Frame& frame, Rect rect = {});
// A rectangle's attributes when they are all one value, else nothing.
std::optional<unsigned> uniform_attr(const Frame& frame, Rect rect);

}  // namespace homeinv::test
