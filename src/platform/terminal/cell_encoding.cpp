/*
 * Translates PC screen cells into what a terminal understands: attributes into SGR sequences, code
 * page 437 bytes into UTF-8, and an attribute into a cursor colour that shows up on it. An
 * attribute holds the foreground in bits 0-3, the background in bits 4-6 and blink in bit 7. The
 * two tables are worked out once for all 256 byte values and then shared, so drawing a cell takes
 * a lookup instead of building strings.
 */
#include "platform/terminal/cell_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "platform/console/cp437.h"

namespace homeinv {

// Bits 1 and 3 stay, bits 0 and 2 change places: 1 (blue) becomes 4, and 6 becomes 3.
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

// The weights add up to 1000 and the sum is not scaled back, so results are only good for
// comparing: colour 7 gives 170000, colour 1 gives 19380.
int luma(int pc) {
    const auto& c = kPalette[static_cast<std::size_t>(pc & 15)];
    return 299 * c[0] + 587 * c[1] + 114 * c[2];
}

// The relative luminance of a palette colour (sRGB, as contrast ratios are measured).
double luminance(int pc) {
    const auto& c = kPalette[static_cast<std::size_t>(pc & 15)];
    const auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
}

// How far apart two colours stand: from 1 (the same) to 21 (black and white).
double contrast(int a, int b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps black from dividing by zero and sets the upper limit: 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// A line cursor takes the candidate with the most contrast to the background. A block also has to
// differ from the text colour: on 0x1F, white on blue, black fails the 2.5 limit and white scores
// 100 + 1, so yellow wins with about 101.07 and the result is "#FFFF55".
std::string cursor_colour(std::uint8_t attr, bool block) {
    constexpr int kCandidates[] = {0, 15, 14};  // black, white, yellow
    // A block this far from the background stands out from it; below, the block is lost in the field.
    constexpr double kBlockStandsOut = 2.5;
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    int best = kCandidates[0];
    double best_score = -1;
    for (int c : kCandidates) {
        double score = contrast(c, bg);
        // Plain contrast never exceeds 21, so adding 100 puts each candidate that passes above
        // those that fail.
        if (block && score >= kBlockStandsOut) score = 100 + contrast(c, fg);  // ahead of every other
        // A tie keeps the earlier candidate.
        if (score > best_score) {
            best = c;
            best_score = score;
        }
    }
    const auto& rgb = kPalette[static_cast<std::size_t>(best)];
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "#";
    for (int v : rgb) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

SgrTable::SgrTable(bool no_color) {
    for (int a = 0; a < 256; ++a) {
        text[static_cast<std::size_t>(a)] = sgr_for_attr(static_cast<std::uint8_t>(a), no_color);
        same_as[static_cast<std::size_t>(a)] = a;
        // Finds the lowest attribute with the same sequence, so equal looks share one index.
        // Without colour, 0x07 and 0x0F both map to 0; with colour all 256 sequences differ and
        // each maps to itself.
        for (int b = 0; b < a; ++b) {
            if (text[static_cast<std::size_t>(b)] == text[static_cast<std::size_t>(a)]) {
                same_as[static_cast<std::size_t>(a)] = b;
                break;
            }
        }
    }
}

// Both tables are built on the first call, whichever is asked for, and the references stay valid
// until the program ends.
const SgrTable& sgr_table(bool no_color) {
    static const SgrTable colour(false);
    static const SgrTable plain(true);
    return no_color ? plain : colour;
}

GlyphTable::GlyphTable() {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // The length is given explicitly because c has no terminator and may itself be 0.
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
    // The leading 0 resets everything, so a sequence does not depend on the one before. 0x1F gives
    // 0;97;44 and 0x9E gives 0;5;93;44.
    std::string s = "\x1b[0";
    if (blink) s += ";5";
    if (no_color) {
        // Colours of equal weight are not reversed, so 0x00 stays plain while 0x70 gets the 7.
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
