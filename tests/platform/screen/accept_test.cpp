// ACCEPT: the order of the fields, moving backward, exit keys, complete mode, GOTO_FIELD and the pause,
// text and number fields, driven through the script console.
#include <gtest/gtest.h>

#include "platform/screen/runtime.h"
#include "platform/screen/runtime_fixture.h"

namespace homeinv::test {
namespace {

FieldDesc stop() {
    return {.kind = FieldKind::Stop, .row = 2, .col = 2};
}
FieldDesc pause(int row = 2, std::string_view prompt = "") {
    return {.kind = FieldKind::Pause, .row = row, .col = 3, .prompt = prompt};
}

// A 10 x 40 window at a fixed place with the given fields.
ScreenDesc screen_of(std::vector<FieldDesc> fields, std::uint8_t attr = 0x1E) {
    ScreenDesc d = boxed(10, 40, attr);
    d.fixed_row = 5;
    d.fixed_col = 11;
    d.fields = std::move(fields);
    return d;
}

struct Returned {
    int field;
    keys::Key key;
    friend bool operator==(const Returned&, const Returned&) = default;
};
std::ostream& operator<<(std::ostream& os, const Returned& r) {
    return os << "{field " << r.field << ", key 0x" << std::hex << r.key << std::dec << "}";
}

Returned accept(Rig& t) {
    t.rt.ACCEPT();
    return {t.rt.DONE_FIELD(), t.rt.LAST_KEY()};
}

TEST(Accept, BackwardGoesToTheNearestFieldRestedIn) {
    Rig t;
    Runtime::Procedure p(t.rt, "FORM");
    t.rt.OPEN(screen_of({stop(), pause(), pause(), stop(), pause()}));
    t.con.type({'a', keys::Esc, 'b', 'c', keys::Up, 'd'});
    EXPECT_EQ(accept(t), (Returned{1, 0}));  // a stop field completes at once
    EXPECT_EQ(accept(t), (Returned{2, 'a'}));
    EXPECT_EQ(accept(t), (Returned{2, 'b'}));  // Esc in 3: back to 2, which waits again
    EXPECT_EQ(accept(t), (Returned{3, 'c'}));
    EXPECT_EQ(accept(t), (Returned{4, 'c'}));  // stop: LAST_KEY unchanged
    EXPECT_EQ(accept(t), (Returned{3, 'd'}));  // Up in 5 skips the stop field 4
    EXPECT_EQ(t.con.beeps(), 0);
}

TEST(Accept, BackwardWithNothingRestedGoesToFieldOneAndBeepsOnlyFromFieldOne) {
    {
        Rig t;  // fields jumped over by GOTO_FIELD were never rested in: back to the stop field 1
        Runtime::Procedure p(t.rt, "FORM");
        t.rt.OPEN(screen_of({stop(), pause(), pause()}));
        t.con.type({keys::Esc});
        EXPECT_EQ(accept(t), (Returned{1, 0}));
        t.rt.GOTO_FIELD(3);
        EXPECT_EQ(accept(t), (Returned{1, keys::Esc}));
        EXPECT_EQ(t.con.beeps(), 0);
        EXPECT_EQ(t.rt.NEXT_FIELD(), 2);
    }
    {
        Rig t;  // field 1 a pause field: leaving it backward beeps and it waits again
        Runtime::Procedure p(t.rt, "FORM");
        t.rt.OPEN(screen_of({pause(), pause()}));
        t.rt.GOTO_FIELD(2);
        t.con.type({keys::Up, keys::Up, keys::Esc, 'x'});
        EXPECT_EQ(accept(t), (Returned{1, 'x'}));
        EXPECT_EQ(t.con.beeps(), 2);
    }
}

TEST(Accept, ExitKeysEndAtOnceWithTheFieldCountingAsCompleted) {
    Rig t;
    Runtime::Procedure p(t.rt, "FORM");
    t.rt.OPEN(screen_of({pause(), pause(), pause()}));
    t.rt.EXIT_KEYS(keys::CtrlEsc);
    t.rt.EXIT_KEYS(keys::F(2), keys::F(5));
    t.rt.EXIT_KEYS(keys::Esc);
    t.con.type({keys::F(4), keys::Esc, keys::F(6), keys::CtrlEsc});
    EXPECT_EQ(accept(t), (Returned{1, keys::F(4)}));  // inside the range
    EXPECT_EQ(accept(t), (Returned{2, keys::Esc}));   // Esc as an exit key does not move backward
    EXPECT_EQ(accept(t), (Returned{3, keys::F(6)}));  // outside the range: an ordinary key
    EXPECT_EQ(accept(t), (Returned{3, keys::CtrlEsc}));
    t.rt.EXIT_KEYS();  // emptied: F4 is ordinary again
    t.con.type({keys::F(4)});
    EXPECT_EQ(accept(t), (Returned{3, keys::F(4)}));
    EXPECT_EQ(t.rt.NEXT_FIELD(), 3);
}

TEST(Accept, TheExitKeyListHoldsSixteenEntries) {
    Rig t;
    Runtime::Procedure p(t.rt, "FORM");
    t.rt.OPEN(screen_of({pause(), pause()}));
    for (int i = 1; i <= 16; ++i) t.rt.EXIT_KEYS(keys::Alt(static_cast<char>('A' + i)));
    t.rt.EXIT_KEYS(keys::Esc);  // the 17th: no room
    t.con.type({keys::Alt('Q'), keys::Esc, 'z'});
    EXPECT_EQ(accept(t), (Returned{1, keys::Alt('Q')}));
    EXPECT_EQ(accept(t), (Returned{1, 'z'}));  // Esc moved back from 2 to 1
}

TEST(Accept, AfterTheLastFieldTheNextAcceptStartsThereAgain) {
    Rig t;
    Runtime::Procedure p(t.rt, "FORM");
    t.rt.OPEN(screen_of({stop(), pause()}));
    t.con.type({'a', 'b'});
    EXPECT_EQ(accept(t), (Returned{1, 0}));
    EXPECT_EQ(accept(t), (Returned{2, 'a'}));
    EXPECT_EQ(t.rt.NEXT_FIELD(), 2);
    EXPECT_EQ(accept(t), (Returned{2, 'b'}));
}

TEST(Accept, GotoFieldAbsoluteAndRelative) {
    Rig t;
    Runtime::Procedure p(t.rt, "FORM");
    t.rt.OPEN(screen_of({stop(), stop(), stop(), stop()}));
    t.rt.GOTO_FIELD(3);
    EXPECT_EQ(t.rt.NEXT_FIELD(), 3);
    EXPECT_EQ(accept(t), (Returned{3, 0}));
    EXPECT_EQ(t.rt.NEXT_FIELD(), 4);
    t.rt.GOTO_FIELD(Runtime::Rel::Current);
    EXPECT_EQ(t.rt.NEXT_FIELD(), 3);
    t.rt.GOTO_FIELD(Runtime::Rel::Before);
    EXPECT_EQ(t.rt.NEXT_FIELD(), 2);
    t.rt.GOTO_FIELD(Runtime::Rel::After);
    EXPECT_EQ(t.rt.NEXT_FIELD(), 4);
    t.rt.GOTO_FIELD(99);
    EXPECT_EQ(t.rt.NEXT_FIELD(), 4);
    t.rt.GOTO_FIELD(0);
    EXPECT_EQ(t.rt.NEXT_FIELD(), 1);
    EXPECT_EQ(accept(t), (Returned{1, 0}));
    t.rt.GOTO_FIELD(Runtime::Rel::Before);  // before field 1: field 1
    EXPECT_EQ(t.rt.NEXT_FIELD(), 1);
}

ScreenDesc complete_screen() {
    FieldDesc menu{
        .kind = FieldKind::Menu, .row = 5, .col = 3, .width = 10, .choices = {{5, 3, "ONE"}, {6, 3, "TWO"}}};
    return screen_of({stop(), pause(), menu, pause(), pause()});
}

TEST(Accept, CompleteModeRunsThroughTheFieldsAndEndsAfterTheLast) {
    Rig t;
    Runtime::Procedure p(t.rt, "FORM");
    std::string var(10, ' ');
    var.replace(0, 3, "TWO");
    t.rt.OPEN(complete_screen(), {{}, {}, {.text = {var.data(), var.size()}}});
    t.con.type({'a', 'z'});
    EXPECT_EQ(accept(t), (Returned{1, 0}));
    EXPECT_EQ(accept(t), (Returned{2, 'a'}));
    t.rt.FINISH_SCREEN();
    EXPECT_EQ(t.rt.LAST_KEY(), 0);
    EXPECT_EQ(accept(t), (Returned{3, 0}));
    EXPECT_EQ(t.rt.MENU_CHOICE(), 2);  // the menu took its highlighted choice
    EXPECT_EQ(var, "TWO       ");
    EXPECT_EQ(t.rt.NEXT_FIELD(), 4);
    EXPECT_EQ(accept(t), (Returned{4, 0}));
    EXPECT_EQ(accept(t), (Returned{5, 0}));
    EXPECT_EQ(t.con.keys_read(), 1);
    EXPECT_EQ(accept(t), (Returned{5, 'z'}));  // complete mode ended with the last field
}

TEST(Accept, GotoTheFieldJustCompletedEndsCompleteMode) {
    Rig t;
    Runtime::Procedure p(t.rt, "FORM");
    std::string var(10, ' ');
    t.rt.OPEN(complete_screen(), {{}, {}, {.text = {var.data(), var.size()}}});
    t.rt.FINISH_SCREEN();
    EXPECT_EQ(accept(t), (Returned{1, 0}));
    EXPECT_EQ(accept(t), (Returned{2, 0}));
    t.rt.GOTO_FIELD(Runtime::Rel::Current);  // back to field 2: complete mode is over
    t.con.type({'q'});
    EXPECT_EQ(accept(t), (Returned{2, 'q'}));
    EXPECT_EQ(t.con.keys_left(), 0u);
}

TEST(Accept, EachWindowKeepsItsOwnFieldState) {
    Rig t;
    Runtime::Procedure outer(t.rt, "OUTER");
    t.rt.OPEN(screen_of({stop(), pause(), pause()}));
    t.con.type({'a', 'b', 'c', keys::Esc});
    EXPECT_EQ(accept(t), (Returned{1, 0}));
    EXPECT_EQ(accept(t), (Returned{2, 'a'}));
    {
        Runtime::Procedure inner(t.rt, "INNER");
        t.rt.OPEN(screen_of({pause(), pause()}));
        EXPECT_EQ(t.rt.NEXT_FIELD(), 1);
        EXPECT_EQ(accept(t), (Returned{1, 'b'}));
        t.rt.FINISH_SCREEN();
    }
    EXPECT_EQ(t.rt.NEXT_FIELD(), 3);
    EXPECT_EQ(accept(t), (Returned{3, 'c'}));  // not in complete mode: the inner window had it
    t.rt.GOTO_FIELD(3);
    EXPECT_EQ(t.con.keys_left(), 1u);
    t.con.type({'d'});
    EXPECT_EQ(accept(t), (Returned{2, 'd'}));  // field 2 was rested in before the call
}

// The print confirmation box: one pause field with a prompt, Esc added to the exit keys.
TEST(PauseField, ShowsItsPromptWhileWaitingAndRefusesUpInFieldOne) {
    Rig t;
    Runtime::Procedure p(t.rt, "CONFIRM_PRT");
    t.rt.SHOW(10, 29, "PRINT SERIAL NUMBER LIST");
    ScreenDesc d = boxed(5, 40, 0x4F);
    d.fields.push_back(
        {.kind = FieldKind::Pause, .row = 3, .col = 6, .prompt = "ESC TO CANCEL-ANY KEY TO PRINT"});
    t.rt.OPEN(d);
    const Frame before = t.rt.save_screen();
    t.rt.EXIT_KEYS(keys::CtrlEsc);
    t.rt.EXIT_KEYS(keys::Esc);
    t.con.type({keys::Up, keys::F1});
    EXPECT_EQ(accept(t), (Returned{1, keys::F1}));  // no help name: F1 is any key
    EXPECT_EQ(t.con.beeps(), 1);
    ASSERT_GE(t.con.wait_frames().size(), 2u);
    EXPECT_EQ(row_chars(t.con.wait_frames().front(), 13, 26, 30), "ESC TO CANCEL-ANY KEY TO PRINT");
    EXPECT_EQ(t.con.wait_frames().front().cells[12][25].attr, 0x4F);
    EXPECT_EQ(t.rt.last_area().row, 13);
    EXPECT_EQ(t.rt.last_area().col, 26);
    EXPECT_EQ(t.rt.last_area().width, 30);
    EXPECT_EQ(t.rt.save_screen(), before);  // the cells under the prompt are back
    t.con.type({keys::Esc});
    EXPECT_EQ(accept(t), (Returned{1, keys::Esc}));
}

// --- Text and number fields --------------------------------------------------------------------------

struct FormRig : Rig {
    std::string room = std::string(10, ' ');
    std::int64_t value = 0;
    ScreenDesc desc = screen_of({stop(),
                                 {.kind = FieldKind::Text, .row = 3, .col = 5, .width = 10, .required = true},
                                 {.kind = FieldKind::Number, .row = 4, .col = 5, .width = 8},
                                 stop()});
    Runtime::Procedure proc{rt, "FORM"};
    FormRig() {
        rt.OPEN(desc, {{},
                       {.text = {room.data(), room.size()}},
                       {.get_number = [this] { return value; },
                        .set_number = [this](std::int64_t v) { value = v; }},
                       {}});
        rt.VARS_TO_SCREEN();
        rt.EXIT_KEYS(keys::CtrlEnter);
        rt.ACCEPT();  // field 1
    }
};

TEST(TextField, EditsInReverseAndStoresLeftJustifiedOnCompletion) {
    FormRig t;
    t.con.type({' ', ' '});
    t.con.type_text("den");
    t.con.type(keys::Enter);
    EXPECT_EQ(accept(t), (Returned{2, keys::Enter}));
    EXPECT_EQ(t.room, "den       ");
    EXPECT_EQ(t.row(7, 15, 10), "den       ");  // the field shows the stored text in the window colour
    EXPECT_EQ(t.attr(7, 15), 0x1E);
    const Frame& typing = t.con.wait_frames()[3];  // after the second blank and the "d"
    EXPECT_EQ(row_chars(typing, 7, 15, 10), "  d       ");
    EXPECT_EQ(typing.cells[6][14].attr, 0x61);  // reverse of 0x1E
    EXPECT_TRUE(typing.cursor_visible);
    EXPECT_EQ(typing.cursor_col, 18);
    EXPECT_FALSE(t.frame().cursor_visible);  // hidden again once the field is left
    EXPECT_EQ(t.rt.last_area().row, 7);
    EXPECT_EQ(t.rt.last_area().width, 10);
}

TEST(TextField, TheCursorShowsTheInsertState) {
    FormRig t;
    t.con.type({'a', keys::Ins, 'b', keys::Enter, keys::Enter});
    EXPECT_EQ(accept(t), (Returned{2, keys::Enter}));
    const auto& w = t.con.wait_frames();
    ASSERT_GE(w.size(), 4u);
    EXPECT_FALSE(w[0].cursor_insert);  // overwrite when the program starts
    EXPECT_FALSE(w[1].cursor_insert);
    EXPECT_TRUE(w[2].cursor_insert);  // after Ins
    EXPECT_EQ(accept(t), (Returned{3, keys::Enter}));
    EXPECT_TRUE(t.con.wait_frames().back().cursor_insert);  // the number field types in insert entry
}

TEST(TextField, ARequiredBlankFieldBeepsShowsBlocksAndStays) {
    FormRig t;
    t.con.type({keys::Enter, 'x', 'k', keys::Enter});
    EXPECT_EQ(accept(t), (Returned{2, keys::Enter}));
    EXPECT_EQ(t.con.beeps(), 1);
    bool saw_blocks = false;
    for (const Frame& f : t.con.frames()) saw_blocks |= row_chars(f, 7, 15, 10) == "██████████";
    EXPECT_TRUE(saw_blocks);
    EXPECT_EQ(t.room, "k         ");  // the key after the blocks only took them away
}

TEST(TextField, ExitKeyCompletesWithoutTheRequiredCheckAndCompleteModeStopsAtTheBlankField) {
    FormRig t;
    t.con.type({keys::CtrlEnter});
    EXPECT_EQ(accept(t), (Returned{2, keys::CtrlEnter}));
    EXPECT_EQ(t.con.beeps(), 0);
    t.rt.SCREEN_TO_VARS();
    t.rt.GOTO_FIELD(Runtime::Rel::Current);
    t.rt.FINISH_SCREEN();
    t.con.type(
        {'x', 'a', keys::Enter});  // the blank required field stops complete mode; x takes the blocks away
    EXPECT_EQ(accept(t), (Returned{2, keys::Enter}));
    EXPECT_EQ(t.con.beeps(), 1);
    EXPECT_EQ(t.room, "a         ");
}

TEST(NumberField, TypesLikeACalculatorAndEscKeepsTheOldValue) {
    FormRig t;
    t.room = "hall      ";
    t.rt.VARS_TO_SCREEN(2);
    t.con.type({keys::Enter, '1', '5', '0', '0', keys::Enter});
    EXPECT_EQ(accept(t), (Returned{2, keys::Enter}));
    EXPECT_EQ(accept(t), (Returned{3, keys::Enter}));
    EXPECT_EQ(t.value, 1500);
    EXPECT_EQ(t.row(8, 15, 8), "   1,500");
    t.rt.GOTO_FIELD(3);
    t.con.type({'9', keys::Up, keys::Esc});  // Up discards the 9; back in the text field; Esc goes on back
    EXPECT_EQ(accept(t), (Returned{1, keys::Esc}));
    EXPECT_EQ(t.value, 1500);
    EXPECT_EQ(t.row(8, 15, 8), "   1,500");
}

TEST(Fields, ScreenToVarsAndVarsToScreen) {
    FormRig t;
    t.rt.SHOW(7, 15, "garage    ");
    t.rt.SHOW(8, 15, "  12,345");
    t.rt.SCREEN_TO_VARS();
    EXPECT_EQ(t.room, "garage    ");
    EXPECT_EQ(t.value, 12345);
    t.room = "attic     ";
    t.value = 7;
    t.rt.VARS_TO_SCREEN(3);
    EXPECT_EQ(t.row(7, 15, 10), "garage    ");
    EXPECT_EQ(t.row(8, 15, 8), "       7");
    t.rt.VARS_TO_SCREEN();
    EXPECT_EQ(t.row(7, 15, 10), "attic     ");
}

}  // namespace
}  // namespace homeinv::test
