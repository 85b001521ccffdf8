// The one-line prompt: over a row of the screen, edited as a text field, ended by Enter or the caller's
// keys, and gone without a trace afterwards.
#include "platform/screen/prompt.h"

#include <gtest/gtest.h>

#include "platform/screen/runtime_fixture.h"

namespace homeinv::test {
namespace {

// From column 2, a width of 78 reaches column 79 and leaves the frame lines in columns 1 and 80
// alone.
const LinePrompt kPrompt{.row = 24,
                         .col = 2,
                         .width = 78,
                         .attr = 0x71,
                         .label = "FIND:",
                         .field_width = 20,
                         .hint = "ENTER FINDS",
                         .help = "DISPLAY"};

class Prompt : public ::testing::Test {
  protected:
    void SetUp() override {
        ScreenDesc d = boxed(25, 80, 0x71);
        // Text on the prompt's own row, so that a prompt which failed to restore what it covered
        // would show.
        d.texts.push_back({24, 7, "PRESS F9 TO PRINT SERIAL NUMBERS"});
        rt.OPEN(d);
        beneath = rig.frame();
    }
    // The keys must be in the script before this call. The window count is compared around it,
    // since the prompt has to close whatever it opens.
    PromptAnswer ask(std::initializer_list<keys::Key> ends = {keys::Esc}) {
        const int windows = rt.open_windows();
        PromptAnswer a = ask_line(rt, kPrompt, ends);
        EXPECT_EQ(rt.open_windows(), windows);
        return a;
    }
    // Must stay the first member: rt and con refer into it, and caller is built on rt.
    Rig rig;
    Runtime& rt = rig.rt;
    ScriptConsole& con = rig.con;
    Runtime::Procedure caller{rt, "CALLER"};
    Frame beneath;
};

TEST_F(Prompt, ShowsOverItsRowAndGivesBackWhatWasTyped) {
    con.type_text("  brass lampx");
    con.type({keys::Backspace, keys::Enter});
    const PromptAnswer a = ask();
    EXPECT_EQ(a.key, keys::Enter);
    EXPECT_EQ(a.text, "brass lamp");
    // The picture at the first wait, before any key was taken, so the field is still blank.
    const Frame& waiting = con.wait_frames().at(0);
    EXPECT_EQ(row_chars(waiting, 24, 1, 80),
              "║ FIND: " + std::string(20, ' ') + "  ENTER FINDS" + std::string(38, ' ') + "║");
    // The cells count from 0, so this is row 24, column 9, the first place of the field.
    EXPECT_EQ(waiting.cells[23][8].attr, 0x17);  // the field being edited, in reverse
    EXPECT_EQ(waiting.cells[23][2].attr, 0x71);
    EXPECT_TRUE(waiting.cursor_visible);
    EXPECT_EQ(rig.frame().cells, beneath.cells);  // all of it gone again
}

TEST_F(Prompt, TheCallersKeysEndItAsTheyAre) {
    con.type_text("la");
    con.type(keys::Esc);
    PromptAnswer a = ask({keys::Esc, keys::F(3)});
    EXPECT_EQ(a.key, keys::Esc);
    EXPECT_EQ(a.text, "la");
    // The second prompt starts blank: nothing of the earlier text is carried over.
    con.type(keys::F(3));
    a = ask({keys::Esc, keys::F(3)});
    EXPECT_EQ(a.key, keys::F(3));
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(rig.frame().cells, beneath.cells);
}

// F1 does not end the prompt, as the x typed after it still arrives. The handler gets the name
// filled with blanks to eight characters.
TEST_F(Prompt, F1ShowsTheHelpItNames) {
    std::string shown;
    rt.set_help_handler([&](Runtime&, std::string_view name) { shown = name; });
    con.type({keys::F1, 'x', keys::Enter});
    EXPECT_EQ(ask().text, "x");
    EXPECT_EQ(shown, "DISPLAY ");
}

}  // namespace
}  // namespace homeinv::test
