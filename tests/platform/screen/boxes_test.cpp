// The library's boxes: the stop box, the Ctrl-Break box, the message box and the critical-error prompt.
#include <gtest/gtest.h>

#include <functional>

#include "platform/screen/runtime.h"
#include "platform/screen/runtime_fixture.h"

namespace homeinv::test {
namespace {

bool frame_shows(const Frame& f, std::string_view text) {
    return text_picture(f).find(text) != std::string::npos;
}

// A screen with something on it, to see that the boxes put it back.
void busy_screen(Rig& t) {
    // The calls put a coloured, titled box and a moved cursor on the screen, so the picture saved
    // afterwards differs from a cleared one and a box that merely blanked its area would be
    // caught.
    t.rt.CLEAR_AREA();
    t.rt.OPEN(boxed(17, 61, 0x30, "HOME INVENTORY MENU"));
    t.rt.SET_CURSOR(5, 7);
}

TEST(StopBox, EscCtrlEscAndCtrlQEndTheProgram) {
    for (keys::Key k : {keys::Esc, keys::CtrlEsc, keys::CtrlQ}) {
        Rig t;
        // The x comes first, so the box has to refuse it and wait again; the single beep checked
        // below also shows that the quitting key makes no sound.
        t.con.type({'x', k});
        // The exception is caught by hand because its exit code is checked too, which EXPECT_THROW
        // could not do.
        try {
            t.rt.STOP("ITEM: FILE NOT FOUND");
            ADD_FAILURE() << "STOP returned for key " << std::hex << k;
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.code, 0);
        }
        EXPECT_EQ(t.con.beeps(), 1);  // the x
        EXPECT_TRUE(frame_shows(t.con.last_frame(), "'ITEM: FILE NOT FOUND'"));
        EXPECT_TRUE(frame_shows(t.con.last_frame(), "Press Esc to quit program, Enter to continue"));
    }
}

TEST(StopBox, EnterAndCtrlEnterContinueWithTheScreenRestored) {
    for (keys::Key k : {keys::Enter, keys::CtrlEnter}) {
        Rig t;
        busy_screen(t);
        const Frame before = t.rt.save_screen();
        t.con.type({keys::F1, k});
        t.rt.STOP("disk full");
        EXPECT_EQ(t.rt.save_screen(), before);
        EXPECT_EQ(t.con.beeps(), 1);  // F1 is no help in the box
        // The picture at the first wait, when the box is already drawn and F1 has not yet been
        // read.
        const Frame& shown = t.con.wait_frames().front();
        EXPECT_FALSE(shown.cursor_visible);
        // On 25 rows a box of 5 leaves 20, so it starts on row 11; on 80 columns a box of 50
        // leaves 30, so it starts in column 16.
        EXPECT_EQ(uniform_attr(shown, {11, 16, 5, 50}), 0x4Fu);  // 5 x 50, centred
        // Inside the frame are 48 columns. The message with its quotes takes 11, leaving 37
        // blanks: 18 on the left and the odd one on the right.
        EXPECT_EQ(row_chars(shown, 12, 16, 50),
                  "║" + std::string(18, ' ') + "'disk full'" + std::string(19, ' ') + "║");
    }
}

TEST(StopBox, ALongMessageStaysOnTheScreen) {
    Rig t;
    t.con.type({keys::Enter});
    t.rt.STOP(std::string(200, 'm'));
    const std::string row = row_chars(t.con.last_frame(), 12, 1, 80);
    // Three bytes, not three columns: the frame character takes three bytes in UTF-8. Finding it
    // in column 1 shows that the box did not start off the screen.
    EXPECT_EQ(row.substr(0, 3), "║");  // the box is 80 wide
    // Only the opening quote and the start of the text are checked; how the tail of the 200
    // characters is shown is left open.
    EXPECT_NE(row.find("'mmm"), std::string::npos);
}

TEST(BreakBox, ABreakShowsTheCtrlBreakBoxAtTheNextWait) {
    Rig t;
    busy_screen(t);
    const Frame before = t.rt.save_screen();
    t.con.type({ScriptConsole::kBreak, keys::Enter, 'k'});
    EXPECT_EQ(t.rt.ASK(), 'k');  // the box, Enter, then the wait goes on
    EXPECT_EQ(t.rt.save_screen(), before);
    bool seen = false;
    // Every recorded frame is searched, because the box has been taken down again by the time ASK
    // returns.
    for (const Frame& f : t.con.frames()) seen |= frame_shows(f, "'Ctrl-Break'");
    EXPECT_TRUE(seen);
}

TEST(BreakBox, EscEndsTheProgramAndPollBreakActsOnANotedBreak) {
    Rig t;
    t.con.type({ScriptConsole::kBreak, keys::Esc});
    // No ASK is needed: POLL_BREAK itself brings up the box and reads the Esc that ends the
    // program.
    EXPECT_THROW(t.rt.POLL_BREAK(), ProgramExit);
    Rig u;
    u.rt.POLL_BREAK();  // nothing noted: nothing happens
    EXPECT_TRUE(u.con.frames().empty());
}

TEST(BreakBox, ABreakDuringACCEPTShowsTheBoxAndTheFieldKeepsWaiting) {
    Rig t;
    Runtime::Procedure p(t.rt, "FORM");
    ScreenDesc d = boxed(5, 40, 0x4F);
    d.fields.push_back({.kind = FieldKind::Pause, .row = 3, .col = 6, .prompt = "PROMPT"});
    t.rt.OPEN(d);
    t.con.type({'a', ScriptConsole::kBreak, keys::CtrlEnter, 'b'});
    // ASK takes the a, so the break is met inside ACCEPT. Ctrl-Enter closes the box and the pause
    // field then completes with b, not with the key that answered the box.
    t.rt.ASK();
    t.rt.ACCEPT();
    EXPECT_EQ(t.rt.LAST_KEY(), 'b');
    EXPECT_EQ(t.rt.DONE_FIELD(), 1);
}

TEST(MessageBox, ThreeByFortyAtRowNineColumnTwentyWithABeep) {
    Rig t;
    busy_screen(t);
    const Frame before = t.rt.save_screen();
    t.con.type({'x', keys::Esc});
    t.rt.MESSAGE_BOX("No help for this topic can be found");
    EXPECT_EQ(t.rt.save_screen(), before);
    EXPECT_EQ(t.con.beeps(), 2);  // the box's own and the x
    const Frame& shown = t.con.wait_frames().front();
    EXPECT_EQ(uniform_attr(shown, {9, 20, 3, 40}), 0x1Fu);
    // The text is 35 characters long and the box has 38 columns inside its frame: one blank goes
    // before it and two after.
    EXPECT_EQ(row_chars(shown, 10, 20, 40), "║ No help for this topic can be found  ║");
    EXPECT_EQ(row_chars(shown, 9, 20, 1), "╔");
    EXPECT_EQ(row_chars(shown, 11, 59, 1), "╝");
    EXPECT_EQ(row_chars(shown, 8, 20, 40), row_chars(before, 8, 20, 40));
}

// Ctrl-C in a message box or the critical-error prompt is Ctrl-Break there as everywhere else: the
// Ctrl-Break box comes over the box; Enter goes back to it, Esc ends the program.
TEST(BreakBox, ABreakInAMessageBoxOrThePromptShowsTheCtrlBreakBoxOverIt) {
    const std::function<void(Runtime&)> boxes[] = {
        [](Runtime& rt) { rt.MESSAGE_BOX("No help is available"); },
        [](Runtime& rt) { EXPECT_EQ(rt.CRITICAL_ERROR("PRINTER", "not ready"), CriticalAnswer::Retry); },
    };
    for (const auto& box : boxes) {
        Rig t;
        busy_screen(t);
        const Frame before = t.rt.save_screen();
        // One script serves both boxes. After the break and its Enter, r answers the
        // critical-error prompt, which leaves the Esc unread, while the message box needs the Esc
        // to close.
        t.con.type({ScriptConsole::kBreak, keys::Enter, 'r', keys::Esc});
        box(t.rt);
        EXPECT_EQ(t.rt.save_screen(), before);
        const auto& waits = t.con.wait_frames();
        // ASSERT stops the test here, since the checks below index the first three waits.
        ASSERT_GE(waits.size(), 3u);
        // The box, then the Ctrl-Break box over it, then the box again.
        EXPECT_FALSE(frame_shows(waits[0], "'Ctrl-Break'"));
        EXPECT_TRUE(frame_shows(waits[1], "'Ctrl-Break'"));
        EXPECT_FALSE(frame_shows(waits[2], "'Ctrl-Break'"));
        EXPECT_EQ(text_picture(waits[2]), text_picture(waits[0]));

        Rig u;
        u.con.type({ScriptConsole::kBreak, keys::Esc});
        // Esc in the Ctrl-Break box must carry ProgramExit out through the box underneath, not
        // just close that box.
        EXPECT_THROW(box(u.rt), ProgramExit);
    }
}

TEST(CriticalError, AnswersByLetterAndEscIsFail) {
    struct Case {
        keys::Key key;
        CriticalAnswer answer;
    };
    // The letters are in mixed case because the prompt takes either.
    const Case cases[] = {{'a', CriticalAnswer::Abort},
                          {'R', CriticalAnswer::Retry},
                          {'i', CriticalAnswer::Ignore},
                          {'F', CriticalAnswer::Fail},
                          {keys::Esc, CriticalAnswer::Fail}};
    for (const Case& c : cases) {
        Rig t;
        busy_screen(t);
        const Frame before = t.rt.save_screen();
        // Enter is no answer: the prompt has no default and must go on waiting for the key under
        // test.
        t.con.type({keys::Enter, c.key});
        EXPECT_EQ(t.rt.CRITICAL_ERROR("PRN", "Printer out of paper"), c.answer);
        EXPECT_EQ(t.con.beeps(), 1);
        EXPECT_EQ(t.rt.save_screen(), before);
        EXPECT_TRUE(frame_shows(t.con.last_frame(), "PRN: Printer out of paper"));
        EXPECT_TRUE(frame_shows(t.con.last_frame(), "Abort, Retry, Ignore, Fail?"));
    }
}

// A reason too long for one line of the prompt is wrapped onto the next, between words, and read whole.
TEST(CriticalError, ALongReasonIsWrappedNotCut) {
    // With "/out.prn:" the path is one word of 71 characters. "PRINTER: cannot open " is 21 more,
    // too much for an 80-column row, so the first break has to fall before the path.
    const std::string path = "/home/someone/documents/household/inventory/printouts/december";
    const std::string reason = "cannot open " + path + "/out.prn: No such file or directory";
    for (const std::string& message : {reason, reason + " " + reason}) {
        Rig t;  // a blank screen: every frame line on it is the box's
        t.con.type({'f'});
        EXPECT_EQ(t.rt.CRITICAL_ERROR("PRINTER", message), CriticalAnswer::Fail);
        const Frame& shown = t.con.wait_frames().front();
        // The box's rows, their frame and blanks taken off, joined again.
        std::string text;
        int prompt_row = 0;
        for (int r = 1; r <= kRows; ++r) {
            std::string row = row_chars(shown, r, 1, 80);
            const auto left = row.find("║");
            if (left == std::string::npos) continue;
            row = row.substr(left + std::string("║").size());
            // The left side is already cut off, so the last frame character found is the right
            // side. Positions are in bytes, hence size() above instead of 1.
            row = row.substr(0, row.rfind("║"));
            const auto first = row.find_first_not_of(' ');
            // A blank row inside the box has nothing to trim; without this the npos would go into
            // substr.
            if (first == std::string::npos) continue;
            row = row.substr(first, row.find_last_not_of(' ') - first + 1);
            if (row == "Abort, Retry, Ignore, Fail?") {
                prompt_row = r;
                continue;
            }
            EXPECT_EQ(prompt_row, 0) << "the reason stands above the prompt";
            // Rows are joined with one blank, which restores the message only if each break fell
            // between words. A word cut in two would gain a blank and fail the comparison below.
            if (!text.empty()) text += ' ';
            text += row;
        }
        EXPECT_NE(prompt_row, 0);
        EXPECT_EQ(text, "PRINTER: " + message) << text_picture(shown);
    }
}

TEST(ScriptConsole, RunningOutOfKeysFailsWithThePicture) {
    Rig t;
    t.rt.SHOW(3, 3, "WHERE AM I");
    try {
        // The script is empty, so the wait throws ScriptExhausted instead of hanging the test.
        t.rt.ASK();
        FAIL() << "no exception";
    } catch (const ScriptExhausted& e) {
        EXPECT_NE(std::string(e.what()).find("WHERE AM I"), std::string::npos);
    }
}

TEST(ScriptConsole, TypedAheadKeysAreSeenByPollingOnly) {
    ScriptConsole con;
    con.type('a');
    con.type_ahead('b');
    // The a was not typed ahead, so neither key_waiting nor a read with a time limit sees it; only
    // the read without a limit gets it.
    EXPECT_FALSE(con.key_waiting());
    EXPECT_EQ(con.read_key(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(con.read_key(std::nullopt), keys::Key{'a'});
    // The b stood behind the a in the queue and shows up to polling once the a has been read.
    EXPECT_TRUE(con.key_waiting());
    EXPECT_EQ(con.read_key(std::chrono::milliseconds(0)), keys::Key{'b'});
    EXPECT_FALSE(con.key_waiting());
    // A timed read on an empty script returns nothing; it does not throw as an endless wait does.
    EXPECT_EQ(con.read_key(std::chrono::milliseconds(10)), std::nullopt);
}

}  // namespace
}  // namespace homeinv::test
