// Small text helpers of the procedures.
#pragma once

#include <string>
#include <string_view>

namespace homeinv {

// The text without its leading and trailing blanks, centred in `width` characters: (width - L + 1) / 2
// blanks in front (an odd leftover blank goes to the left), blanks after up to the width.  An all-blank
// text stays all blanks; a text longer than the width is cut.
inline std::string centred(std::string_view text, int width) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string(static_cast<std::size_t>(width), ' ');
    std::size_t last = text.find_last_not_of(' ');
    std::string_view core = text.substr(first, last - first + 1);
    int length = static_cast<int>(core.size());
    if (length > width) core = core.substr(0, static_cast<std::size_t>(width)), length = width;
    std::string out(static_cast<std::size_t>((width - length + 1) / 2), ' ');
    out += core;
    out.resize(static_cast<std::size_t>(width), ' ');
    return out;
}

}  // namespace homeinv
