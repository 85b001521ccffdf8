// Window placement, opening and closing with the procedures, and the state that survives a RETURN.
#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime.h"
#include "platform/runtime_fixture.h"

namespace homeinv::test {
namespace {

// The expected origins follow one rule. The row goes directly under the area's first row if the
// window then ends by row 25, otherwise it ends just above that row, otherwise it is centred. The
// column starts right after the area, otherwise the window ends on the area's first column,
// otherwise it is centred on the 80 columns.
TEST(PlaceWindow, WorkedExamples) {
    struct Case {
        const char* what;
        Area last;
        int height, width;
        Position expect;
    };
    // The 9-row form under row 16 fills rows 17 to 25. Under row 17 it would need row 26, so it
    // starts at 17 - 9 = 8. The 48-wide form fits on neither side of columns 3 to 77 and is
    // centred at (80 - 48) / 2 + 1 = 17.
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

TEST(Open, MenuAtStartDrawsTheWindowAndSetsItsState) {
    Rig t;
    // These calls paint the whole screen in 0x07, the colour expected outside the window below.
    // The override has to be dropped again before OPEN, so that the window is drawn in its own
    // 0x30.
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
    // The window covers columns 10 to 70 (10 + 61 - 1), so column 71 is the first one it must
    // leave untouched.
    EXPECT_EQ(uniform_attr(t.frame(), {2, 71, 17, 10}), 0x07u);
    EXPECT_EQ(t.rt.FIELD_ROW(3), 17);
    // Field positions are screen coordinates: 67 would not even fit inside a window 61 columns
    // wide.
    EXPECT_EQ(t.rt.FIELD_COL(3), 67);
    EXPECT_EQ(t.rt.FIELD_HEIGHT(3), 1);
}

// Five windows deep, each opened by its own procedure over the others: every RETURN restores exactly the
// screen its window covered, and the caller's windows stay.
TEST(Open, NestedProceduresRestoreExactlyWhatWasBeneath) {
    Rig t;
    // Each row gets its own letter and attribute (row 1 is all B in attribute 1), so a restore
    // that is off by a row shows up.
    for (int r = 1; r <= kRows; ++r) {
        t.rt.SHOW(r, 1, std::string(80, static_cast<char>('A' + r)), static_cast<std::uint8_t>(r));
    }
    const Frame original = t.rt.save_screen();
    // A std::function, because the lambda has to call itself by name.
    std::function<void(int)> nest = [&](int depth) {
        if (depth > 5) return;
        Runtime::Procedure proc(t.rt, "P");
        ScreenDesc d = boxed(10, 30, static_cast<std::uint8_t>(0x10 * depth + 0x0E));
        // Origins run from (5, 10) at depth 1 to (17, 38) at depth 5. Each step is smaller than
        // the 10 by 30 window, so neighbouring windows overlap and the restore has covered cells
        // to bring back.
        d.fixed_row = 2 + 3 * depth;
        d.fixed_col = 3 + 7 * depth;
        t.rt.OPEN(d);
        // ASSERT returns from this level of the lambda only; the callers' checks still run.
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
        // Taken anew on each pass, so it already holds the x written by the passes before.
        const Frame before = t.rt.save_screen();
        {
            Runtime::Procedure inner(t.rt, "INNER");
            // Written before the inner windows open, so it belongs to the screen they cover and
            // must outlive the RETURN.
            t.rt.SHOW(4 + depth, 12, "x");
            t.rt.OPEN(boxed(5, 40, 0x4F));
            t.rt.OPEN(boxed(4, 30, 0x1E));  // two windows of one procedure: both close
            EXPECT_NE(t.rt.save_screen(), before);
            t.rt.SET_COLOR(7, 0);
        }
        // The override stays (program-wide), the screen does not change when it is restored.
        t.rt.SET_COLOR();
        Frame expect = before;
        // Cells count from 0: at depth 0, row 4 and column 12 are cells[3][11]. The x carries
        // 0x30, the colour of the outer window it lands in.
        expect.cells[static_cast<std::size_t>(4 + depth - 1)][11] = Cell{'x', 0x30};
        EXPECT_EQ(t.rt.save_screen(), expect) << depth;
    }
    EXPECT_EQ(t.rt.open_windows(), 1);
}

TEST(Open, ACalleeWithoutWindowsLeavesItsCallersWindowAndKeepsLastKey) {
    Rig t;
    // The key waits in the console's input, so the resets of LAST_KEY by both OPEN calls don't
    // lose it; ASK picks it up later.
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
    // LAST_KEY belongs to the program rather than to a procedure: the value read in the innermost
    // one outlives two returns.
    EXPECT_EQ(t.rt.LAST_KEY(), 'x');
}

TEST(Open, ProgramExitThroughTheProceduresClosesTheirWindows) {
    Rig t;
    // Queued beforehand, so that STOP finds the Esc on which it throws ProgramExit.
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
    // Unwinding destroys b and then a before the handler runs, so both windows are already closed,
    // the newest first.
    EXPECT_EQ(t.rt.open_windows(), 0);
    EXPECT_EQ(t.rt.save_screen(), blank);
}

}  // namespace
}  // namespace homeinv::test
