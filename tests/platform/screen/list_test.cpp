// The list field of the browses: where the bar starts, how it moves over rows that show text and which
// keys complete the field.
#include <gtest/gtest.h>

#include "platform/screen/runtime.h"
#include "platform/screen/runtime_fixture.h"

namespace homeinv::test {
namespace {

// The item list's screen: full screen in 0x71, two stop fields and the list over rows 4..22, columns
// 3..77, leaving backward to field 2.  `filled` rows of the list show text.
struct ListRig : Rig {
    // The list works on this byte through the pointer given to OPEN: it holds the starting row
    // before ACCEPT and the completed row after it, so it must outlive the open screen.
    std::uint8_t bar = 1;
    // The base Rig is built before this member and destroyed after it, so rt is there for the
    // whole life of the procedure.
    Runtime::Procedure proc{rt, "SHOW_ITEMS"};
    explicit ListRig(int filled, std::uint8_t start = 1) : bar(start) {
        ScreenDesc d = boxed(25, 80, 0x71, "HOME INVENTORY");
        d.help = "DISPLAY";
        d.fields.push_back({.kind = FieldKind::Stop, .row = 24, .col = 70});
        d.fields.push_back({.kind = FieldKind::Stop, .row = 24, .col = 70});
        d.fields.push_back(
            {.kind = FieldKind::List, .row = 4, .col = 3, .width = 75, .rows = 19, .back_field = 2});
        // One binding for each field, in field order: the two stop fields have none, the list has
        // its row.
        rt.OPEN(d, {{}, {}, {.row_index = &bar}});
        // Row r of the list is screen row 3 + r. Rows beyond filled stay blank, and the list tells
        // them from real rows by their text alone.
        for (int r = 1; r <= filled; ++r) rt.SHOW_IN_WINDOW(3 + r, 4, "item " + std::to_string(r));
        rt.EXIT_KEYS();
        rt.EXIT_KEYS(keys::CtrlEsc);
        rt.EXIT_KEYS(keys::CtrlEnter);
        rt.EXIT_KEYS(keys::F10);
        rt.EXIT_KEYS(keys::F9);
        rt.GOTO_FIELD(3);
    }
    // Runs the list with the keys; the row and key it completed with.
    std::pair<int, keys::Key> run(std::initializer_list<keys::Key> ks) {
        con.type(ks);
        rt.ACCEPT();
        EXPECT_EQ(rt.DONE_FIELD(), 3);
        // A key left over would mean that the field completed earlier than the case says.
        EXPECT_EQ(con.keys_left(), 0u);
        return {bar, rt.LAST_KEY()};
    }
};

TEST(List, MovesAndTheirEnds) {
    struct Case {
        const char* what;
        int filled;
        std::uint8_t start;
        // The array behind this list lives as long as the cases array only because the cases are
        // brace-initialised aggregates; giving Case a constructor would leave it dangling.
        std::initializer_list<keys::Key> keys;
        int row;
        keys::Key key;
    };
    // In the blank-rows case five rows have text and the bar starts on 5. A single Down finds no
    // text on rows 6 to 19 and completes the field with row 19, so the completed row may be a
    // blank one.
    const Case cases[] = {
        {"Down then Enter", 19, 1, {keys::Down, keys::Down, keys::Enter}, 3, keys::Enter},
        {"Down on row 19 completes", 19, 19, {keys::Down}, 19, keys::Down},
        {"Up on row 1 completes", 19, 1, {keys::Up}, 1, keys::Up},
        {"Tab and Right move as Down", 19, 1, {keys::Tab, keys::Right, keys::Enter}, 3, keys::Enter},
        {"Tab on row 19 completes", 19, 19, {keys::Tab}, 19, keys::Tab},
        {"Shift-Tab and Left move as Up", 19, 5, {keys::ShiftTab, keys::Left, keys::Enter}, 3, keys::Enter},
        {"Down runs over blank rows to row 19", 5, 5, {keys::Down}, 19, keys::Down},
        {"End on a short list stops on its last row", 5, 1, {keys::End, keys::Enter}, 5, keys::Enter},
        {"Home", 19, 9, {keys::Home, keys::Enter}, 1, keys::Enter},
        {"start on a blank row: the first row with text", 5, 12, {keys::Enter}, 1, keys::Enter},
        {"start out of range", 5, 0, {keys::Enter}, 1, keys::Enter},
        {"F2 beeps and is ignored", 19, 4, {keys::F(2), keys::Enter}, 4, keys::Enter},
        {"exit key", 19, 7, {keys::F10}, 7, keys::F10},
    };
    for (const Case& c : cases) {
        ListRig t(c.filled, c.start);
        const auto [row, key] = t.run(c.keys);
        EXPECT_EQ(row, c.row) << c.what;
        EXPECT_EQ(key, c.key) << c.what;
        // Only the case that opens with F2 expects a beep; moves and completing keys are silent.
        EXPECT_EQ(t.con.beeps(), c.keys.size() > 1 && *c.keys.begin() == keys::F(2) ? 1 : 0) << c.what;
    }
}

// Ctrl- and Alt-arrows (and the other modified keys of their own) are no moves: they beep, the bar stays.
TEST(List, ModifiedArrowsBeepAndLeaveTheBar) {
    const keys::Key unnamed[] = {keys::CtrlUp,
                                 keys::CtrlDown,
                                 keys::AltUp,
                                 keys::AltDown,
                                 keys::AltLeft,
                                 keys::AltRight,
                                 keys::with_alt(keys::PgDn),
                                 keys::with_ctrl(keys::Del)};
    for (keys::Key k : unnamed) {
        ListRig t(19, 6);
        // Enter completes the field, as the modified key must not; row 6 then shows that the bar
        // never moved.
        const auto [row, key] = t.run({k, keys::Enter});
        EXPECT_EQ(row, 6) << std::hex << k;
        EXPECT_EQ(key, keys::Enter) << std::hex << k;
        EXPECT_EQ(t.con.beeps(), 1) << std::hex << k;
    }
}

TEST(List, KeysThatCompleteTheField) {
    // Ctrl-Enter, Ctrl-Esc and F9 complete because ListRig names them as exit keys; the others
    // complete by the list's own rule, without being named.
    const keys::Key completing[] = {keys::Enter, keys::Backspace, keys::PgUp,     keys::PgDn, keys::Ins,
                                    keys::Del,   keys::CtrlPgUp,  keys::CtrlPgDn, ' ',        'a',
                                    0xFF,        keys::CtrlEnter, keys::CtrlEsc,  keys::F9};
    for (keys::Key k : completing) {
        ListRig t(19, 6);
        // No Enter follows, so a key that failed to complete the field would run the script dry
        // and throw.
        const auto [row, key] = t.run({k});
        EXPECT_EQ(row, 6) << std::hex << k;
        EXPECT_EQ(key, k) << std::hex << k;
        EXPECT_EQ(t.con.beeps(), 0) << std::hex << k;
    }
    // The opposite group: each is followed by Enter, which has to be the key that completes. Ctrl
    // and Alt letters are refused here, though the menu takes them as letters.
    for (keys::Key k : {keys::F(2), keys::F1, keys::CtrlHome, keys::Alt('A'), keys::Ctrl('A')}) {
        ListRig t(19, 6);
        // An empty handler keeps F1 from opening the default help box, which would take the Enter
        // meant for the list.
        t.rt.set_help_handler([](Runtime&, std::string_view) {});
        const auto [row, key] = t.run({k, keys::Enter});
        EXPECT_EQ(key, keys::Enter) << std::hex << k;
        EXPECT_EQ(t.con.beeps(), k == keys::F1 ? 0 : 1) << std::hex << k;  // F1 is help here
    }
}

TEST(List, EscAndShiftTabOnRowOneLeaveBackwardToTheNamedField) {
    for (keys::Key k : {keys::Esc, keys::ShiftTab, keys::Left}) {
        // Esc leaves from any row, so it is tried from row 8. Shift-Tab and Left are moves
        // elsewhere and leave only from row 1; Up on row 1 differs, completing field 3 instead.
        ListRig t(19, k == keys::Esc ? 8 : 1);
        t.con.type({k});
        t.rt.ACCEPT();
        // Field 2 is the back_field named in ListRig, and the next field is again the one after
        // it, the list.
        EXPECT_EQ(t.rt.DONE_FIELD(), 2) << std::hex << k;
        EXPECT_EQ(t.rt.LAST_KEY(), k);
        EXPECT_EQ(t.rt.NEXT_FIELD(), 3);
    }
}

TEST(List, AnEmptyListCompletesAtOnce) {
    ListRig t(0, 4);
    // No key is typed, so any wait would throw. With no text on any row the list has nowhere to
    // put the bar and leaves the starting row 4 as it was.
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.DONE_FIELD(), 3);
    EXPECT_EQ(t.bar, 4);
    EXPECT_EQ(t.con.keys_read(), 0);
    EXPECT_TRUE(t.con.frames().empty());
}

TEST(List, TheBarShowsInReverseWhileItWaitsAndIsTheLastArea) {
    ListRig t(19, 3);
    const Frame before = t.rt.save_screen();
    t.run({keys::Down, keys::Enter});
    const Frame& waiting = t.con.wait_frames()[1];  // the bar on row 4 of the list: screen row 7
    // Reverse swaps the two halves of the attribute: 0x71 becomes 0x17. Row 6, where the bar stood
    // before the Down, has its own colour back.
    EXPECT_EQ(uniform_attr(waiting, {7, 3, 1, 75}), 0x17u);
    EXPECT_EQ(uniform_attr(waiting, {6, 3, 1, 75}), 0x71u);
    // The cells count from 0: [6][1] and [6][77] are screen row 7, columns 2 and 78, just outside
    // the list's columns 3 to 77.
    EXPECT_EQ(waiting.cells[6][1].attr, 0x71);  // the frame beside it
    EXPECT_EQ(waiting.cells[6][77].attr, 0x71);
    EXPECT_EQ(t.rt.save_screen(), before);  // the bar is gone once the field completes
    // The last area stays at the bar's final place even though the bar itself is no longer drawn.
    EXPECT_EQ(t.rt.last_area().row, 7);
    EXPECT_EQ(t.rt.last_area().col, 3);
    EXPECT_EQ(t.rt.last_area().width, 75);
}

TEST(List, BrowseEntryPassesTheStopFieldsAndEscLeaves) {
    ListRig t(3);
    t.rt.GOTO_FIELD(1);
    // Nothing is typed yet: a stop field completes without waiting, and the last key is 0 after
    // both.
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.DONE_FIELD(), 1);
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.DONE_FIELD(), 2);
    EXPECT_EQ(t.rt.LAST_KEY(), 0);
    t.rt.GOTO_FIELD(3);
    t.con.type({keys::Esc});
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.DONE_FIELD(), 2);
    t.rt.GOTO_FIELD(Runtime::Rel::Before);
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.DONE_FIELD(), 1);
    // Stop field 1 reads no key of its own, so the Esc that left the list is still the last key
    // and tells the caller which way it is going.
    EXPECT_EQ(t.rt.LAST_KEY(), keys::Esc);
}

}  // namespace
}  // namespace homeinv::test
