#include "platform/terminal/cell_encoding.h"

#include <cstddef>
#include <string_view>

#include "platform/console/cp437.h"

namespace homeinv {

int pc_to_ansi_colour(int pc) {
    return (pc & 0b1010) | ((pc & 1) << 2) | ((pc & 4) >> 2);
}

namespace {

// The CGA palette, for telling which of two colours is lighter.
constexpr std::array<std::array<int, 3>, 16> kPalette = {{{0, 0, 0},
                                                          {0, 0, 170},
                                                          {0, 170, 0},
                                                          {0, 170, 170},
                                                          {170, 0, 0},
                                                          {170, 0, 170},
                                                          {170, 85, 0},
                                                          {170, 170, 170},
                                                          {85, 85, 85},
                                                          {85, 85, 255},
                                                          {85, 255, 85},
                                                          {85, 255, 255},
                                                          {255, 85, 85},
                                                          {255, 85, 255},
                                                          {255, 255, 85},
                                                          {255, 255, 255}}};

int luma(int pc) {
    const auto& c = kPalette[static_cast<std::size_t>(pc & 15)];
    return 299 * c[0] + 587 * c[1] + 114 * c[2];
}

}  // namespace

SgrTable::SgrTable(bool no_color) {
    for (int a = 0; a < 256; ++a) {
        text[static_cast<std::size_t>(a)] = sgr_for_attr(static_cast<std::uint8_t>(a), no_color);
        same_as[static_cast<std::size_t>(a)] = a;
        for (int b = 0; b < a; ++b) {
            if (text[static_cast<std::size_t>(b)] == text[static_cast<std::size_t>(a)]) {
                same_as[static_cast<std::size_t>(a)] = b;
                break;
            }
        }
    }
}

const SgrTable& sgr_table(bool no_color) {
    static const SgrTable colour(false);
    static const SgrTable plain(true);
    return no_color ? plain : colour;
}

GlyphTable::GlyphTable() {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        utf8[static_cast<std::size_t>(b)] = cp437_to_utf8(std::string_view(&c, 1));
    }
}

const GlyphTable& glyph_table() {
    static const GlyphTable table;
    return table;
}

std::string sgr_for_attr(std::uint8_t attr, bool no_color) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    const bool blink = (attr & 0x80) != 0;
    std::string s = "\x1b[0";
    if (blink) s += ";5";
    if (no_color) {
        if (luma(bg) > luma(fg)) s += ";7";
    } else {
        s += ';';
        s += std::to_string((fg & 8 ? 90 : 30) + pc_to_ansi_colour(fg & 7));
        s += ';';
        s += std::to_string(40 + pc_to_ansi_colour(bg));
    }
    s += 'm';
    return s;
}

}  // namespace homeinv
