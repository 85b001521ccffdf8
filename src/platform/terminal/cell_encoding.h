// How a screen cell reaches the terminal: its attribute as an SGR sequence, its code-page-437 byte as UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace homeinv {

// PC colour numbers and ANSI ones differ by the swap of the red and blue bits.
int pc_to_ansi_colour(int pc);  // 0..7 -> 0..7

// The SGR sequence that shows a PC attribute: CSI 0 ; [5 ;] fg ; bg m, foreground 30-37 or 90-97,
// background 40-47 (bit 7 is blink, never a bright background).  With no_color: CSI 0 [; 5] [; 7] m,
// reverse video where the background is lighter than the foreground, so bars and fields stay visible.
std::string sgr_for_attr(std::uint8_t attr, bool no_color);

// The colour of the cursor over a cell of this attribute, "#RRGGBB" for OSC 12: black, white or yellow,
// whichever stands out from the cell.  The line (overwrite) is thin: the colour that differs most from the
// background.  Over the block (insert) the terminal draws the letter in the text's colour (VTE, kitty) or
// the background's (xterm), and around a field lies its window, in the field's text colour: the block
// stands out from the background, and of the colours that do, it is the one that differs most from the
// text.
std::string cursor_colour(std::uint8_t attr, bool block);

// The SGR strings of the 256 attributes, and for each attribute the index of the first attribute with
// the same string (so that attributes that look alike do not resend it).
struct SgrTable {
    std::array<std::string, 256> text;
    std::array<int, 256> same_as{};
    explicit SgrTable(bool no_color);
};
const SgrTable& sgr_table(bool no_color);

// The UTF-8 text of each code-page-437 byte.
struct GlyphTable {
    std::array<std::string, 256> utf8;
    GlyphTable();
};
const GlyphTable& glyph_table();

}  // namespace homeinv
