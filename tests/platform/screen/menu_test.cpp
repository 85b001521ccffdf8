// The menu field, laid out as the main menu: the highlight, every key of its table, and help on F1.
#include <gtest/gtest.h>

#include "platform/screen/runtime.h"
#include "platform/screen/runtime_fixture.h"

namespace homeinv::test {
namespace {

// The main menu at its start-up place (rows 2..18, columns 10..70), waiting in its menu field.
struct MenuRig : Rig {
    std::string var = std::string(32, ' ');
    Runtime::Procedure proc{rt, "MAIN"};
    explicit MenuRig(std::string_view help = "MAIN.HLP") {
        rt.CLEAR_AREA();
        rt.OPEN(menu_screen(help), {{}, {}, {.text = {var.data(), var.size()}}});
        rt.SET_CURSOR();
        rt.EXIT_KEYS();
        rt.EXIT_KEYS(keys::CtrlEsc);
        rt.EXIT_KEYS(keys::CtrlEnter);
        // These two ACCEPTs pass the stop fields 1 and 2 without a key, and the GOTO_FIELD then
        // makes the menu, field 3, the next one.
        rt.ACCEPT();
        rt.ACCEPT();
        rt.GOTO_FIELD(Runtime::Rel::After);
    }
    // Sets the menu variable in place (the window holds a view of its bytes).
    void set_var(std::string_view text) {
        // The text is cut or padded to exactly 32 characters and copied over the old bytes.
        // Assigning a new string to var could move its buffer and leave the window's view
        // dangling.
        std::string t(text.substr(0, var.size()));
        t.resize(var.size(), ' ');
        std::copy(t.begin(), t.end(), var.begin());
    }
    // Presses the keys, then Enter: the choice taken.
    int choose(std::initializer_list<keys::Key> ks) {
        // Callers pass only the keys before the Enter. Tests may call this repeatedly on one rig:
        // ACCEPT comes back to the menu, which starts from what var then holds.
        con.type(ks);
        con.type(keys::Enter);
        rt.ACCEPT();
        EXPECT_EQ(rt.DONE_FIELD(), 3);
        return rt.MENU_CHOICE();
    }
};

TEST(Menu, HighlightCoversExactlyTheChoiceText) {
    MenuRig t;
    t.con.type({keys::Down});
    t.con.type(keys::Enter);
    t.rt.ACCEPT();
    // The first frame: choice 1 (screen row 6, columns 30..51) in 0x03, its neighbours in 0x30.
    const Frame& f = t.con.wait_frames().front();
    // One column more is read on each side of the text, 24 in all, so the expected string is 30,
    // then 03 for each of the 22 characters, then 30. A highlight one column too wide or too
    // narrow fails.
    EXPECT_EQ(
        attr_rows(f, {6, 29, 1, 24}).front(), "30" + [] {
            std::string s;
            for (int i = 0; i < 22; ++i) s += "03";
            return s;
        }() + "30");
    // Screen row 8 holds choice 2, which is not lit until the Down has been read.
    EXPECT_EQ(uniform_attr(f, {8, 11, 1, 59}), 0x30u);
    EXPECT_EQ(t.rt.MENU_CHOICE(), 2);
    // The choice taken is written back in full width: 12 characters and 20 blanks make the 32 of
    // the variable.
    EXPECT_EQ(t.var, "UPDATE ROOMS" + std::string(20, ' '));
    // The last area is the highlighted choice: screen row 8, columns 35..46.
    EXPECT_EQ(t.rt.last_area().row, 8);
    EXPECT_EQ(t.rt.last_area().col, 35);
    EXPECT_EQ(t.rt.last_area().width, 12);
}

TEST(Menu, StartsOnTheChoiceMatchingTheVariable) {
    MenuRig t;
    EXPECT_EQ(t.choose({}), 1);  // blank variable: choice 1
    EXPECT_EQ(t.choose({keys::End}), 5);
    EXPECT_EQ(t.choose({}), 5);  // the choice last taken
    // The new text overrides the 5 taken last, so the start comes from the variable's bytes and
    // not from a remembered number.
    t.set_var("PRINT INVENTORY LIST");
    EXPECT_EQ(t.choose({}), 4);
    // The match with the variable minds upper and lower case, unlike the character keys, where p
    // finds PRINT.
    t.set_var("print inventory list");  // no match: choice 1
    EXPECT_EQ(t.choose({}), 1);
}

TEST(Menu, MovingKeys) {
    struct Case {
        const char* what;
        std::initializer_list<keys::Key> keys;
        int expect;
    };
    const Case cases[] = {
        {"Down", {keys::Down}, 2},
        {"Down wraps from QUIT", {keys::End, keys::Down}, 1},
        {"Up wraps from the first", {keys::Up}, 5},
        {"Up", {keys::End, keys::Up}, 4},
        {"Tab", {keys::Tab, keys::Tab}, 3},
        {"Tab wraps", {keys::End, keys::Tab}, 1},
        {"Shift-Tab wraps", {keys::ShiftTab}, 5},
        {"Home", {keys::End, keys::Home}, 1},
        {"End", {keys::End}, 5},
    };
    for (const Case& c : cases) {
        MenuRig t;
        EXPECT_EQ(t.choose(c.keys), c.expect) << c.what;
        EXPECT_EQ(t.con.beeps(), 0) << c.what;
    }
}

TEST(Menu, LeftAndRightByTheDistanceRule) {
    // From each choice: Left, Right.
    const int expect[5][2] = {{3, 2}, {1, 5}, {4, 4}, {3, 5}, {4, 4}};
    // In the table the row is from - 1, column 0 is Left and column 1 is Right. From choice 2,
    // Left gives 1 and Right gives 5; from 3 and from 5 both keys give 4, so Left and Right do not
    // always undo each other.
    for (int from = 1; from <= 5; ++from) {
        for (int side = 0; side < 2; ++side) {
            MenuRig t;
            // Starting through the variable puts the highlight on the choice without any moving
            // keys, so one key alone decides the result.
            t.set_var(menu_choices()[static_cast<std::size_t>(from - 1)].text);
            const int got = t.choose({side == 0 ? keys::Left : keys::Right});
            EXPECT_EQ(got, expect[from - 1][side]) << "from " << from << (side == 0 ? " Left" : " Right");
        }
    }
}

TEST(Menu, NoWrapStaysAtTheEnds) {
    Rig t;
    Runtime::Procedure p(t.rt, "MENU");
    ScreenDesc d = menu_screen();
    // Index 2 is field 3, the menu; the change must come before OPEN.
    d.fields[2].wrap = false;
    std::string var(32, ' ');
    t.rt.OPEN(d, {{}, {}, {.text = {var.data(), var.size()}}});
    t.rt.GOTO_FIELD(3);
    // The blank variable starts the highlight on choice 1, where Up and Shift-Tab would both wrap
    // to 5 if wrapping were on.
    t.con.type({keys::Up, keys::ShiftTab, keys::Enter});
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.MENU_CHOICE(), 1);
}

TEST(Menu, CharacterKeysCycleThroughTheChoicesBeginningWithThem) {
    struct Case {
        const char* what;
        std::initializer_list<keys::Key> keys;
        int expect;
        int beeps;
    };
    // Choices 3 and 4 begin with P, so three presses go 3, 4, 3. Only choice 1 begins with D, so
    // from there D comes round to it again without a beep. A refused key leaves the highlight
    // alone: after Alt-X, P still goes to 3.
    const Case cases[] = {
        {"P", {'P'}, 3, 0},
        {"P P", {'P', 'P'}, 4, 0},
        {"P P P", {'P', 'P', 'P'}, 3, 0},
        {"lower case p", {'p', 'p'}, 4, 0},
        {"Ctrl-P", {keys::Ctrl('P')}, 3, 0},
        {"Alt-P", {keys::Alt('P'), keys::Alt('P')}, 4, 0},
        {"q", {'q'}, 5, 0},
        {"U", {'U'}, 2, 0},
        {"D on DISPLAY stays", {'D'}, 1, 0},
        {"X beeps", {'X'}, 1, 1},
        {"Alt-X beeps", {keys::Alt('X'), 'P'}, 3, 1},
        {"F2 beeps", {keys::F(2)}, 1, 1},
        {"Ins beeps", {keys::Ins}, 1, 1},
    };
    for (const Case& c : cases) {
        MenuRig t;
        EXPECT_EQ(t.choose(c.keys), c.expect) << c.what;
        EXPECT_EQ(t.con.beeps(), c.beeps) << c.what;
    }
}

TEST(Menu, EscLeavesBackwardWithoutAChoice) {
    MenuRig t;
    // A choice is taken first so that the 0 expected after Esc shows a reset and not a value that
    // was never set.
    t.choose({keys::Down});
    ASSERT_EQ(t.rt.MENU_CHOICE(), 2);
    t.con.type({keys::Esc});
    t.rt.ACCEPT();  // back over the stop fields to field 1
    EXPECT_EQ(t.rt.DONE_FIELD(), 1);
    EXPECT_EQ(t.rt.LAST_KEY(), keys::Esc);
    EXPECT_EQ(t.rt.MENU_CHOICE(), 0);
    EXPECT_EQ(t.con.beeps(), 0);
    EXPECT_EQ(uniform_attr(t.frame(), {8, 11, 1, 59}), 0x30u);  // the highlight is gone
}

TEST(Menu, CtrlEnterWithScreenToVarsAndFinishScreenTakesTheHighlightedChoice) {
    MenuRig t;
    // Two Downs move the highlight from 1 to 3. Ctrl-Enter is an exit key set in MenuRig, so it
    // ends the ACCEPT at once.
    t.con.type({keys::Down, keys::Down, keys::CtrlEnter});
    t.rt.ACCEPT();
    ASSERT_EQ(t.rt.LAST_KEY(), keys::CtrlEnter);
    t.rt.SCREEN_TO_VARS();
    t.rt.GOTO_FIELD(Runtime::Rel::Current);
    t.rt.FINISH_SCREEN();
    // The script is empty by now: FINISH_SCREEN makes this ACCEPT complete the menu without a
    // wait, and so the last key is 0 while the choice is still the highlighted one.
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.DONE_FIELD(), 3);
    EXPECT_EQ(t.rt.LAST_KEY(), 0);
    EXPECT_EQ(t.rt.MENU_CHOICE(), 3);
    EXPECT_EQ(t.var.substr(0, 24), "PRINT SERIAL NUMBER LIST");
}

TEST(Menu, F1ShowsTheScreensHelpAndTheMenuKeepsWaiting) {
    MenuRig t;
    std::vector<std::string> shown;
    // The handler only notes the name and reads no key, so the Enter is left for the menu; F1 and
    // Shift-F1 each add one entry.
    t.rt.set_help_handler([&](Runtime&, std::string_view name) { shown.emplace_back(name); });
    EXPECT_EQ(t.choose({keys::Down, keys::F1, keys::ShiftF1}), 2);
    EXPECT_EQ(shown, (std::vector<std::string>{"MAIN.HLP", "MAIN.HLP"}));
    EXPECT_EQ(t.con.beeps(), 0);
}

TEST(Menu, F1InsideTheHelpWindowDoesNotOpenAnother) {
    MenuRig t;
    int calls = 0;
    keys::Key seen = 0;
    t.rt.set_help_handler([&](Runtime& rt, std::string_view) {
        ++calls;
        // The second F1 is read here, while help is open. It must arrive as a plain key, since
        // opening help again would raise calls to 2.
        seen = rt.wait_key();
    });
    EXPECT_EQ(t.choose({keys::F1, keys::F1}), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, keys::F1);
}

TEST(Menu, F1WithoutAHelpNameIsAnOrdinaryKeyAndReturnIsReserved) {
    {
        MenuRig t("");
        int calls = 0;
        t.rt.set_help_handler([&](Runtime&, std::string_view) { ++calls; });
        EXPECT_EQ(t.choose({keys::F1}), 1);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(t.con.beeps(), 1);  // the menu refuses it
    }
    {
        MenuRig t("return");
        int calls = 0;
        t.rt.set_help_handler([&](Runtime&, std::string_view) { ++calls; });
        EXPECT_EQ(t.choose({keys::F1}), 1);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(t.con.beeps(), 0);  // consumed, nothing shown
    }
    {
        MenuRig t("");
        // The screen has no help name of its own, so the name given here applies: "helpwindowname"
        // is cut to its first eight letters, and the file name gains its extension.
        t.rt.SET_HELP("CONTENTS", "helpwindowname");
        EXPECT_EQ(t.rt.help_file(), "CONTENTS.HLP");
        EXPECT_EQ(t.rt.current_help_name(), "HELPWIND");  // the program-wide name, cut and upper case
    }
}

TEST(Menu, DefaultHelpShowsNoHelpIsAvailable) {
    MenuRig t;
    t.con.type({keys::F1});
    t.con.type(keys::Enter);  // closes the box
    t.con.type(keys::Enter);  // takes choice 1
    const Frame before = t.rt.save_screen();
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.MENU_CHOICE(), 1);
    bool seen = false;
    // Row 10, columns 21 to 58, is the inside of the message box, which starts in column 20 and is
    // 40 wide.
    for (const Frame& f : t.con.frames())
        seen |= row_chars(f, 10, 21, 38).find("No help is available") != std::string::npos;
    EXPECT_TRUE(seen);
    // The one beep is the message box's own; F1 and the two Enters add none.
    EXPECT_EQ(t.con.beeps(), 1);
    // Only the text is compared, so the colours of the highlight play no part.
    EXPECT_EQ(text_picture(t.frame()), text_picture(before));
}

}  // namespace
}  // namespace homeinv::test
