// Shared pieces of the run-time library tests: a runtime on a script console and the screens used by
// several tests (a menu laid out as the main menu, a boxed window of any size).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen/runtime.h"
#include "platform/screen/screen.h"
#include "platform/screen/script_console.h"
#include "support/screen_picture.h"

namespace homeinv::test {

struct Rig {
    ScriptConsole con;
    Runtime rt{con};

    const Frame& frame() const { return rt.screen().frame(); }
    std::string row(int r, int c, int w) const { return row_chars(frame(), r, c, w); }
    std::uint8_t attr(int r, int c) const { return rt.screen().at(r, c).attr; }
    std::uint8_t ch(int r, int c) const { return rt.screen().at(r, c).ch; }
};

// A framed window of the given size and attribute with an optional title on row 2.
inline ScreenDesc boxed(int height, int width, std::uint8_t attr, std::string title = {}) {
    ScreenDesc d{.height = height, .width = width, .attr = attr};
    d.texts.push_back({1, 1, box_line(0xC9, 0xCD, 0xBB, width)});
    for (int r = 2; r < height; ++r) d.texts.push_back({r, 1, box_line(0xBA, ' ', 0xBA, width)});
    d.texts.push_back({height, 1, box_line(0xC8, 0xCD, 0xBC, width)});
    if (!title.empty()) d.texts.push_back({2, 3, title});
    return d;
}

// The five choices where the main menu has them (window rows and columns).
inline std::vector<MenuChoice> menu_choices() {
    return {{5, 21, "DISPLAY HOME INVENTORY"},
            {7, 26, "UPDATE ROOMS"},
            {9, 20, "PRINT SERIAL NUMBER LIST"},
            {11, 22, "PRINT INVENTORY LIST"},
            {13, 30, "QUIT"}};
}

// The main menu's screen: 17 x 61 in 0x30, two stop fields and the menu field.
inline ScreenDesc menu_screen(std::string_view help = "MAIN.HLP") {
    ScreenDesc d = boxed(17, 61, 0x30, "HOME INVENTORY MENU");
    d.help = help;
    d.fields.push_back({.kind = FieldKind::Stop, .row = 16, .col = 58});
    d.fields.push_back({.kind = FieldKind::Stop, .row = 16, .col = 58});
    d.fields.push_back(
        {.kind = FieldKind::Menu, .row = 16, .col = 58, .width = 32, .choices = menu_choices()});
    return d;
}

}  // namespace homeinv::test
