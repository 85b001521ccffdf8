// The screen operations: the colour override, clearing, scrolling, texts, the cursor and the last area.
#include <gtest/gtest.h>

#include "platform/screen/runtime.h"
#include "platform/screen/runtime_fixture.h"

namespace homeinv::test {
namespace {

// The background goes into the high four bits and the low four bits of the foreground into the
// others; a foreground of 16 or more also sets the top bit. For 23 on 4 that is 0x80 + 0x40 + 0x07
// = 0xC7.
TEST(SetColor, AttributeFromForegroundAndBackground) {
    struct Case {
        int fg, bg;
        unsigned attr;
    };
    const Case cases[] = {{7, 0, 0x07},  {0, 7, 0x70},  {15, 1, 0x1F},
                          {16, 0, 0x80}, {23, 4, 0xC7}, {31, 7, 0xFF}};
    for (const Case& c : cases) {
        // A new Rig for each case, so no override is left from the case before.
        Rig t;
        t.rt.SET_COLOR(c.fg, c.bg);
        EXPECT_EQ(t.rt.current_attr(), c.attr) << c.fg << "," << c.bg;
        t.rt.SHOW(1, 1, "x", 0x4E);  // the override wins over the attribute asked for
        EXPECT_EQ(t.attr(1, 1), c.attr);
    }
}

TEST(SetColor, OverrideAppliesToWindowsUntilItEnds) {
    Rig t;
    Runtime::Procedure p(t.rt, "CONTENTS");
    t.rt.SET_COLOR(7, 0);
    t.rt.OPEN(boxed(5, 20, 0x4F));
    EXPECT_EQ(uniform_attr(t.frame(), {2, 1, 5, 20}), 0x07u);
    // Without arguments the call ends the override.
    t.rt.SET_COLOR();
    EXPECT_EQ(t.rt.current_attr(), 0x4F);  // the top window's attribute
    // Row 2 of the window is row 3 of the screen, as the window begins on screen row 2.
    t.rt.SHOW_IN_WINDOW(2, 2, "abc");
    EXPECT_EQ(t.attr(3, 2), 0x4F);
    t.rt.SET_BORDER(3);  // changes nothing here
    EXPECT_EQ(t.rt.current_attr(), 0x4F);
}

// The steps build on each other: each scroll or clear works on the lines left by the one before,
// and last_area follows the latest operation, so their order matters.
TEST(ScreenOps, ClearScrollShowAndTheLastArea) {
    Rig t;
    EXPECT_EQ(t.rt.last_area().row, 1);
    EXPECT_EQ(t.rt.last_area().col, 1);
    EXPECT_EQ(t.rt.last_area().width, 0);
    t.rt.SET_COLOR(7, 0);
    // Without arguments it clears the whole screen of 25 rows and 80 columns.
    t.rt.CLEAR_AREA();
    EXPECT_EQ(t.rt.last_area().height, 25);
    EXPECT_EQ(t.rt.last_area().width, 80);
    t.rt.SET_COLOR(0, 7);
    for (int r = 4; r <= 8; ++r) t.rt.SHOW(r, 3, "line " + std::to_string(r));
    EXPECT_EQ(t.rt.last_area().row, 8);
    EXPECT_EQ(t.rt.last_area().col, 3);
    EXPECT_EQ(t.rt.last_area().width, 6);
    t.rt.SET_COLOR(1, 2);
    t.rt.SCROLL_AREA(4, 3, 5, 10, 1);
    EXPECT_EQ(
        text_rows(t.frame(), {4, 3, 5, 10}),
        (std::vector<std::string>{"line 5    ", "line 6    ", "line 7    ", "line 8    ", "          "}));
    EXPECT_EQ(t.attr(8, 3), 0x21);  // the freed line in the current attribute
    EXPECT_EQ(t.attr(4, 3), 0x70);  // moved cells keep theirs
    t.rt.SCROLL_AREA(4, 3, 5, 10, -2);
    EXPECT_EQ(
        text_rows(t.frame(), {4, 3, 5, 10}),
        (std::vector<std::string>{"          ", "          ", "line 5    ", "line 6    ", "line 7    "}));
    EXPECT_EQ(t.rt.last_area().height, 5);
    EXPECT_EQ(t.rt.last_area().width, 10);
    // Clears columns 3 to 6, the word "line", and leaves the 5 in column 8.
    t.rt.CLEAR_AREA(6, 3, 1, 4);
    EXPECT_EQ(t.row(6, 1, 12), "       5    ");
    EXPECT_EQ(t.rt.last_area().row, 6);
    EXPECT_EQ(t.rt.last_area().width, 4);
    t.rt.SHOW(25, 78, "clipped");  // off the edge: clipped, nothing else touched
    EXPECT_EQ(t.row(25, 78, 3), "cli");
}

TEST(ScreenOps, CursorShownAndHidden) {
    Rig t;
    EXPECT_FALSE(t.frame().cursor_visible);
    t.rt.SET_CURSOR(12, 40);
    EXPECT_TRUE(t.frame().cursor_visible);
    EXPECT_EQ(t.frame().cursor_row, 12);
    EXPECT_EQ(t.frame().cursor_col, 40);
    // Without arguments the cursor is hidden.
    t.rt.SET_CURSOR();
    EXPECT_FALSE(t.frame().cursor_visible);
}

// The width counts both ends, so a width of 2 has no filling. Reversing swaps the two colours and
// keeps three bits of each: in 0x4B the B becomes 3, which gives 0x34.
TEST(ScreenOps, BoxLineAndReverse) {
    EXPECT_EQ(box_line(0xC9, 0xCD, 0xBB, 5), "\xC9\xCD\xCD\xCD\xBB");
    EXPECT_EQ(box_line(0xBA, ' ', 0xBA, 2), "\xBA\xBA");
    EXPECT_EQ(reverse_attr(0x30), 0x03);
    EXPECT_EQ(reverse_attr(0x4B), 0x34);
    EXPECT_EQ(reverse_attr(0x1E), 0x61);
    EXPECT_EQ(reverse_attr(0x71), 0x17);
}

}  // namespace
}  // namespace homeinv::test

namespace homeinv::test {
namespace {

TEST(ScreenOps, StartUpTextsShowAtOnceWithoutAWait) {
    Rig t;
    t.rt.SET_COLOR(7, 0);
    t.rt.CLEAR_AREA();
    t.rt.SHOW(25, 32, "OPENING FILE: ITEM");
    // An ASSERT, because the next line reads the second frame and must not run without it.
    ASSERT_EQ(t.con.frames().size(), 2u);
    EXPECT_EQ(row_chars(t.con.frames()[1], 25, 32, 18), "OPENING FILE: ITEM");
    Runtime::Procedure p(t.rt, "MAIN");
    t.rt.OPEN(boxed(5, 20, 0x30));
    t.rt.SHOW(1, 1, "in a window");  // shown at the next wait
    // With a procedure running and a window open, drawing adds no frame of its own, so the count
    // is still two.
    EXPECT_EQ(t.con.frames().size(), 2u);
}

}  // namespace
}  // namespace homeinv::test
