// The frame diff: keeps what the terminal shows and turns the next frame into the bytes that change it.
#pragma once

#include <string>

#include "platform/console/console.h"

namespace homeinv {

class FrameRenderer {
  public:
    // With cursor_shapes, the cursor is a steady block while the frame says insert and a blinking line
    // otherwise (DECSCUSR; not on the Linux console, which has its own sequences), in a colour that stands
    // out from the cell it is on (OSC 12, cursor_colour(); the terminal's own with no_color).
    explicit FrameRenderer(bool no_color = false, bool cursor_shapes = false);

    // The terminal's contents are unknown (start, resize, resume): the next render repaints everything.
    void invalidate();

    // The bytes that make the terminal show `frame`: nothing when it already does.  Assumes autowrap is
    // off and every glyph one cell wide.
    std::string render(const Frame& frame);

  private:
    void move_to(std::string& out, int row, int col);

    bool no_color_;
    bool valid_ = false;
    Frame front_{};
    int sgr_ = -1;  // index of the last SGR sent into the attribute table, -1 unknown
    int row_ = 0;   // where the terminal's cursor is, 0 when unknown
    int col_ = 0;
    bool cursor_shown_ = false;
    bool cursor_shapes_ = false;
    int cursor_shape_ = -1;      // the shape last sent: 0 line, 1 block, -1 unknown
    std::string cursor_colour_;  // the colour sequence last sent, empty when unknown
};

}  // namespace homeinv
