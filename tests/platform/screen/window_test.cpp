// Window placement, opening and closing with the procedures, and the state that survives a RETURN.
#include <gtest/gtest.h>

#include <functional>

#include "platform/screen/runtime.h"
#include "platform/screen/runtime_fixture.h"

namespace homeinv::test {
namespace {

TEST(PlaceWindow, WorkedExamples) {
    struct Case {
        const char* what;
        Area last;
        int height, width;
        Position expect;
    };
    const Case cases[] = {
        {"menu after the start-up screen", {1, 1, 25, 80}, 17, 61, {2, 10}},
        {"item form under the bar on row 4", {4, 3, 1, 75}, 9, 48, {5, 17}},
        {"item form under the bar on row 16", {16, 3, 1, 75}, 9, 48, {17, 17}},
        {"item form above the bar on row 17", {17, 3, 1, 75}, 9, 48, {8, 17}},
        {"item form above the bar on row 22", {22, 3, 1, 75}, 9, 48, {13, 17}},
        {"confirmation from PRINT SERIAL NUMBER LIST", {10, 29, 1, 24}, 5, 40, {11, 21}},
        {"confirmation from PRINT INVENTORY LIST", {12, 31, 1, 20}, 5, 40, {13, 21}},
        {"confirmation from the bar on row 20", {20, 3, 1, 75}, 5, 40, {21, 21}},
        {"confirmation from the bar on row 21", {21, 3, 1, 75}, 5, 40, {16, 21}},
        {"confirmation from the bar on row 22", {22, 3, 1, 75}, 5, 40, {17, 21}},
        {"right of a short area", {5, 10, 1, 5}, 3, 20, {6, 15}},
        {"ends at the area's start when narrower", {5, 70, 1, 10}, 3, 20, {6, 51}},
        {"centred vertically when neither fits", {12, 1, 1, 0}, 20, 10, {3, 1}},
        {"column below 1 counts as 1", {3, 0, 1, 0}, 3, 10, {4, 1}},
        {"column above 80 counts as 80", {3, 95, 1, 0}, 3, 10, {4, 71}},
    };
    for (const Case& c : cases) {
        const Position p = place_window(c.last, c.height, c.width);
        EXPECT_EQ(p.row, c.expect.row) << c.what;
        EXPECT_EQ(p.col, c.expect.col) << c.what;
    }
}

// Each test of the rule at the exact fit and one past it, worked out by hand.  The rows keep the column
// trivial (an area of width 0 at column 1) and the columns keep the row trivial (an area on row 1, a window
// of one row), so a row that fails names the one test that is wrong.
TEST(PlaceWindow, EachBranchAtItsBoundary) {
    struct Case {
        const char* what;
        int ar, ac, aw;  // the last area's row, column and width
        int wh, ww;      // the window's height and width
        int top, left;
    };
    const Case cases[] = {
        // Top row: AR + 1 when 25 - AR >= WH.
        {"fits exactly below (25 - AR == WH)", 16, 1, 0, 9, 10, 17, 1},
        {"one row short below: above instead", 17, 1, 0, 9, 10, 8, 1},
        {"one row under row 24", 24, 1, 0, 1, 10, 25, 1},
        {"one row from row 25: above", 25, 1, 0, 1, 10, 24, 1},
        // Else AR - WH when WH <= AR - 1.
        {"fits exactly above (WH == AR - 1)", 14, 1, 0, 13, 10, 1, 1},
        {"one row too tall for above: centred", 14, 1, 0, 14, 10, 6, 1},
        // Else (25 - WH) div 2 + 1.
        {"centred, odd height", 13, 1, 0, 15, 10, 6, 1},
        // Left column: AC + AW when 81 - AC - AW >= WW.
        {"fits exactly to the right (81 - AC - AW == WW)", 1, 10, 5, 1, 66, 2, 15},
        {"one column short on the right, wider than AC: centred", 1, 10, 5, 1, 67, 2, 7},
        {"one column short on the right, narrower than AC: ends at AC", 1, 70, 5, 1, 7, 2, 64},
        // Else (80 - WW) div 2 + 1 when WW > AC, else AC - WW + 1.
        {"as wide as AC (WW == AC): ends at AC", 1, 40, 10, 1, 40, 2, 1},
        {"one wider than AC: centred", 1, 40, 10, 1, 41, 2, 20},
        // AC taken as 1 below 1 and as 80 above 80.
        {"column 1", 1, 1, 70, 1, 10, 2, 71},
        {"column 0 counts as 1", 1, 0, 70, 1, 10, 2, 71},
        {"column -5 counts as 1", 1, -5, 0, 1, 10, 2, 1},
        {"column 80", 1, 80, 0, 1, 1, 2, 80},
        {"column 81 counts as 80", 1, 81, 0, 1, 1, 2, 80},
    };
    for (const Case& c : cases) {
        const Position p = place_window(Area{c.ar, c.ac, 1, c.aw}, c.wh, c.ww);
        EXPECT_EQ(p.row, c.top) << c.what;
        EXPECT_EQ(p.col, c.left) << c.what;
    }
}

TEST(Open, MenuAtStartDrawsTheWindowAndSetsItsState) {
    Rig t;
    t.rt.SET_COLOR(7, 0);
    t.rt.CLEAR_AREA();
    t.rt.SET_COLOR();
    Runtime::Procedure proc(t.rt, "MAIN");
    t.con.type(keys::Esc);  // LAST_KEY before OPEN is reset
    t.rt.ASK();
    ASSERT_EQ(t.rt.LAST_KEY(), keys::Esc);
    const Area before = t.rt.last_area();
    t.rt.OPEN(menu_screen());
    EXPECT_EQ(t.rt.LAST_KEY(), 0);
    EXPECT_EQ(t.rt.NEXT_FIELD(), 1);
    EXPECT_EQ(t.rt.window_origin().row, 2);
    EXPECT_EQ(t.rt.window_origin().col, 10);
    EXPECT_EQ(t.rt.last_area().row, before.row);  // OPEN leaves the last area alone
    EXPECT_EQ(t.rt.last_area().width, before.width);
    EXPECT_EQ(
        t.row(2, 10, 61), "╔" + std::string() + [] {
            std::string s;
            for (int i = 0; i < 59; ++i) s += "═";
            return s;
        }() + "╗");
    EXPECT_EQ(t.row(3, 12, 19), "HOME INVENTORY MENU");
    EXPECT_EQ(t.row(6, 30, 22), "DISPLAY HOME INVENTORY");
    EXPECT_EQ(uniform_attr(t.frame(), {2, 10, 17, 61}), 0x30u);
    EXPECT_EQ(uniform_attr(t.frame(), {1, 1, 1, 80}), 0x07u);  // outside: the blank screen
    EXPECT_EQ(uniform_attr(t.frame(), {2, 71, 17, 10}), 0x07u);
    EXPECT_EQ(t.rt.FIELD_ROW(3), 17);
    EXPECT_EQ(t.rt.FIELD_COL(3), 67);
    EXPECT_EQ(t.rt.FIELD_HEIGHT(3), 1);
}

// Five windows deep, each opened by its own procedure over the others: every RETURN restores exactly the
// screen its window covered, and the caller's windows stay.
TEST(Open, NestedProceduresRestoreExactlyWhatWasBeneath) {
    Rig t;
    for (int r = 1; r <= kRows; ++r) {
        t.rt.SHOW(r, 1, std::string(80, static_cast<char>('A' + r)), static_cast<std::uint8_t>(r));
    }
    const Frame original = t.rt.save_screen();
    std::function<void(int)> nest = [&](int depth) {
        if (depth > 5) return;
        Runtime::Procedure proc(t.rt, "P");
        ScreenDesc d = boxed(10, 30, static_cast<std::uint8_t>(0x10 * depth + 0x0E));
        d.fixed_row = 2 + 3 * depth;
        d.fixed_col = 3 + 7 * depth;
        t.rt.OPEN(d);
        ASSERT_EQ(t.rt.open_windows(), depth);
        const Frame mine = t.rt.save_screen();
        nest(depth + 1);
        // The callee returned: its window is gone, ours is still here and on top, as it was.
        EXPECT_EQ(t.rt.open_windows(), depth);
        EXPECT_EQ(t.rt.window_origin().row, 2 + 3 * depth);
        EXPECT_EQ(text_picture(t.frame()), text_picture(mine)) << depth;
        EXPECT_EQ(attr_rows(t.frame()), attr_rows(mine)) << depth;
    };
    nest(1);
    EXPECT_EQ(t.rt.open_windows(), 0);
    EXPECT_EQ(t.rt.save_screen(), original);
}

TEST(Open, EachReturnRestoresTheScreenBeforeTheCall) {
    Rig t;
    Runtime::Procedure outer(t.rt, "OUTER");
    t.rt.CLEAR_AREA();
    t.rt.OPEN(boxed(17, 61, 0x30, "OUTER"));
    for (int depth = 0; depth < 4; ++depth) {
        const Frame before = t.rt.save_screen();
        {
            Runtime::Procedure inner(t.rt, "INNER");
            t.rt.SHOW(4 + depth, 12, "x");
            t.rt.OPEN(boxed(5, 40, 0x4F));
            t.rt.OPEN(boxed(4, 30, 0x1E));  // two windows of one procedure: both close
            EXPECT_NE(t.rt.save_screen(), before);
            t.rt.SET_COLOR(7, 0);
        }
        // The override stays (program-wide), the screen does not change when it is restored.
        t.rt.SET_COLOR();
        Frame expect = before;
        expect.cells[static_cast<std::size_t>(4 + depth - 1)][11] = Cell{'x', 0x30};
        EXPECT_EQ(t.rt.save_screen(), expect) << depth;
    }
    EXPECT_EQ(t.rt.open_windows(), 1);
}

TEST(Open, ACalleeWithoutWindowsLeavesItsCallersWindowAndKeepsLastKey) {
    Rig t;
    t.con.type('x');
    Runtime::Procedure caller(t.rt, "SHOW_ITEMS");
    t.rt.OPEN(boxed(25, 80, 0x71));
    {
        Runtime::Procedure callee(t.rt, "PRINT_INV");  // opens nothing
        {
            Runtime::Procedure confirm(t.rt, "CONFIRM_PRT");
            t.rt.OPEN(boxed(5, 40, 0x4F));
            t.rt.ASK();
        }
        EXPECT_EQ(t.rt.open_windows(), 1);
    }
    EXPECT_EQ(t.rt.open_windows(), 1);
    EXPECT_EQ(t.rt.LAST_KEY(), 'x');
}

TEST(Open, ProgramExitThroughTheProceduresClosesTheirWindows) {
    Rig t;
    t.con.type({keys::Esc});
    const Frame blank = t.rt.save_screen();
    try {
        Runtime::Procedure a(t.rt, "A");
        t.rt.OPEN(boxed(10, 30, 0x30));
        Runtime::Procedure b(t.rt, "B");
        t.rt.OPEN(boxed(8, 20, 0x4F));
        t.rt.STOP("fatal");
        FAIL() << "STOP returned on Esc";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(t.rt.open_windows(), 0);
    EXPECT_EQ(t.rt.save_screen(), blank);
}

}  // namespace
}  // namespace homeinv::test
