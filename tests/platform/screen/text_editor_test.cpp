#include "platform/screen/text_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/keys.h"

namespace homeinv {
namespace {

using keys::Key;
using Outcome = EditOutcome;

constexpr bool kIns = true;   // insert
constexpr bool kOvr = false;  // overwrite

struct Case {
    const char* text;  // the field's text on entry; its length is the field's
    int start;         // the cursor before the keys (reached with Right presses)
    bool insert;
    std::vector<Key> keys;
    const char* want_text;
    int want_cursor;
    int want_beeps;
    Outcome want_last = Outcome::Continue;  // what the last key did
};

void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        int beeps = 0;
        bool insert = c.insert;
        TextEditor ed(c.text, insert, /*required=*/false, /*left_justify=*/true, [&] { ++beeps; });
        for (int i = 0; i < c.start; ++i) ed.handle(keys::Right);
        ASSERT_EQ(ed.cursor(), c.start) << c.text;
        ASSERT_EQ(beeps, 0);
        Outcome last = Outcome::Continue;
        for (const Key k : c.keys) last = ed.handle(k);
        std::ostringstream where;
        where << "text \"" << c.text << "\" from " << c.start << (c.insert ? " insert" : " overwrite")
              << ", keys" << std::hex;
        for (const Key k : c.keys) where << " 0x" << k;
        const std::string at = where.str();
        EXPECT_EQ(ed.text(), c.want_text) << at;
        EXPECT_EQ(ed.cursor(), c.want_cursor) << at;
        EXPECT_EQ(beeps, c.want_beeps) << at;
        EXPECT_EQ(last, c.want_last) << at;
    }
}

TEST(TextEditor, Characters) {
    run_table({
        {"abc       ", 0, kOvr, {'X'}, "Xbc       ", 1, 0},
        {"abc       ", 3, kOvr, {'X', 'Y'}, "abcXY     ", 5, 0},
        {"abcdefghij", 9, kOvr, {'X'}, "abcdefghiX", 10, 0},
        {"abcdefghij", 10, kOvr, {'X'}, "abcdefghij", 10, 1},
        {"abc", 0, kOvr, {'W', 'X', 'Y', 'Z'}, "WXY", 3, 1},
        {"abc       ", 1, kIns, {'X'}, "aXbc      ", 2, 0},
        {"abc      Z", 1, kIns, {'X'}, "abc      Z", 1, 1},  // the last character is no blank
        {"abc       ", 9, kIns, {'X'}, "abc      X", 10, 0},
        {"abcdefgh  ", 0, kIns, {'1', '2', '3'}, "12abcdefgh", 2, 1},  // fills, then refuses
        {"abc       ", 10, kIns, {'X'}, "abc       ", 10, 1},
        {"abc  ", 0, kOvr, {' ', 0x82, 0xFF, '~'}, " \x82\xFF~ ", 4, 0},  // blank and high bytes
    });
}

TEST(TextEditor, CursorMoves) {
    run_table({
        {"abc       ", 9, kOvr, {keys::Right}, "abc       ", 10, 0},
        {"abc       ", 10, kOvr, {keys::Right}, "abc       ", 10, 1},
        {"abc       ", 0, kOvr, {keys::Left}, "abc       ", 0, 1},
        {"abc       ", 5, kOvr, {keys::Left}, "abc       ", 4, 0},
        {"abc       ", 7, kOvr, {keys::Home}, "abc       ", 0, 0},
        // End: after the last non-blank, from either side; 0 when blank; a full field in two steps.
        {"abc def   ", 0, kOvr, {keys::End}, "abc def   ", 7, 0},
        {"abc def   ", 9, kOvr, {keys::End}, "abc def   ", 7, 0},
        {"          ", 5, kOvr, {keys::End}, "          ", 0, 0},
        {"abcdefghij", 0, kOvr, {keys::End}, "abcdefghij", 9, 0},
        {"abcdefghij", 0, kOvr, {keys::End, keys::End}, "abcdefghij", 10, 0},
        {"abcdefghij", 10, kOvr, {keys::End}, "abcdefghij", 10, 0},
        // Tab and Shift-Tab by eights.
        {"                    ", 0, kOvr, {keys::Tab}, "                    ", 8, 0},
        {"                    ", 8, kOvr, {keys::Tab}, "                    ", 16, 0},
        {"                    ", 16, kOvr, {keys::Tab}, "                    ", 20, 0},
        {"                    ", 20, kOvr, {keys::Tab}, "                    ", 20, 1},
        {"          ", 3, kOvr, {keys::Tab, keys::Tab}, "          ", 10, 0},
        {"                    ", 0, kOvr, {keys::ShiftTab}, "                    ", 0, 1},
        {"                    ", 5, kOvr, {keys::ShiftTab}, "                    ", 0, 0},
        {"                    ", 8, kOvr, {keys::ShiftTab}, "                    ", 0, 0},
        {"                    ", 9, kOvr, {keys::ShiftTab}, "                    ", 8, 0},
        {"                    ", 20, kOvr, {keys::ShiftTab, keys::ShiftTab}, "                    ", 8, 0},
    });
}

TEST(TextEditor, WordMoves) {
    const Key R = keys::CtrlRight;
    const Key L = keys::CtrlLeft;
    run_table({
        // Ctrl-Right: to the first character of the next word, or to n - 1 when none follows.
        {"abc def   ", 0, kOvr, {R}, "abc def   ", 4, 0},
        {"abc def   ", 2, kOvr, {R}, "abc def   ", 4, 0},
        {"abc def   ", 3, kOvr, {R}, "abc def   ", 4, 0},
        {"abc def   ", 4, kOvr, {R}, "abc def   ", 9, 0},
        {"abc def   ", 9, kOvr, {R}, "abc def   ", 9, 0},
        {"abc def   ", 10, kOvr, {R}, "abc def   ", 9, 0},
        {"abc   def ", 1, kOvr, {R}, "abc   def ", 6, 0},
        {"   abc", 0, kOvr, {R}, "   abc", 3, 0},
        {"abcdefghij", 0, kOvr, {R}, "abcdefghij", 9, 0},
        // Ctrl-Left: to the place just after the word before, or to 0.
        {"abc def   ", 5, kOvr, {L}, "abc def   ", 3, 0},
        {"abc def   ", 4, kOvr, {L}, "abc def   ", 3, 0},
        {"abc def   ", 3, kOvr, {L}, "abc def   ", 0, 0},  // on the blank after a word: one left first
        {"abc def   ", 7, kOvr, {L}, "abc def   ", 3, 0},
        {"abc def   ", 9, kOvr, {L}, "abc def   ", 7, 0},
        {"abc def   ", 10, kOvr, {L}, "abc def   ", 7, 0},
        {"abc def   ", 10, kOvr, {L, L, L}, "abc def   ", 0, 0},
        {"abc   def ", 7, kOvr, {L}, "abc   def ", 3, 0},
        {"abcdefghij", 10, kOvr, {L}, "abcdefghij", 0, 0},  // the place n counts as a blank
        {"  abc", 3, kOvr, {L}, "  abc", 0, 0},
        {"   abc", 0, kOvr, {L}, "   abc", 0, 0},
        {"abc", 0, kOvr, {L}, "abc", 0, 0},
    });
}

TEST(TextEditor, Deleting) {
    run_table({
        {"abcdef    ", 0, kIns, {keys::Backspace}, "abcdef    ", 0, 0},
        {"abcdef    ", 3, kIns, {keys::Backspace}, "abdef     ", 2, 0},
        {"abcdef    ", 3, kOvr, {keys::Backspace}, "ab def    ", 2, 0},
        {"abcdefghij", 10, kIns, {keys::Backspace, keys::Backspace}, "abcdefgh  ", 8, 0},
        {"abcdef    ", 1, kOvr, {keys::Del}, "acdef     ", 1, 0},
        {"abcdefghij", 9, kOvr, {keys::Del}, "abcdefghi ", 9, 0},
        {"abcdef    ", 10, kOvr, {keys::Del}, "abcdef    ", 10, 1},
        {"abc       ", 1, kOvr, {keys::KeypadStar}, "a bc      ", 1, 0},
        {"abcdefghij", 1, kOvr, {keys::KeypadStar}, "abcdefghij", 1, 1},
        {"abc       ", 10, kOvr, {keys::KeypadStar}, "abc       ", 10, 1},
        {"abc def   ", 5, kOvr, {keys::CtrlHome}, "          ", 0, 0},
        {"abc def   ", 5, kOvr, {keys::CtrlEnd}, "abc d     ", 5, 0},
        {"abc def   ", 10, kOvr, {keys::CtrlEnd}, "abc def   ", 10, 0},
    });
}

TEST(TextEditor, CaseSwitchAndUnusedKeys) {
    const Key S = keys::CtrlBackslash;
    run_table({
        {"abc def", 0, kOvr, {S, S, S}, "ABC def", 3, 0},
        {"aBc", 1, kOvr, {S}, "abc", 2, 0},
        {"a1\x82", 1, kOvr, {S, S}, "a1\x82", 3, 0},  // only the letters a-z and A-Z switch
        {"abc", 3, kOvr, {S}, "abc", 3, 1},
        {"abc",
         1,
         kOvr,
         {keys::F1, keys::PgUp, keys::PgDn, keys::Alt('X'), keys::Ctrl('A'), keys::F(12)},
         "abc",
         1,
         6},
        // Modified arrows are keys of their own: no move, no completion.
        {"abc",
         1,
         kOvr,
         {keys::CtrlUp, keys::CtrlDown, keys::AltUp, keys::AltDown, keys::AltLeft, keys::AltRight},
         "abc",
         1,
         6},
    });
}

TEST(TextEditor, InsKeySwitchesTheProgramWideState) {
    bool insert = false;
    TextEditor first("ab   ", insert, false, true, [] {});
    first.handle(keys::Ins);
    EXPECT_TRUE(insert);
    first.handle('X');
    EXPECT_EQ(first.text(), "Xab  ");
    // A later field types in the state as left.
    TextEditor second("cd   ", insert, false, true, [] {});
    EXPECT_TRUE(second.insert_mode());
    second.handle('Y');
    EXPECT_EQ(second.text(), "Ycd  ");
    second.handle(keys::Ins);
    EXPECT_FALSE(insert);
}

TEST(TextEditor, LeavingTheField) {
    int beeps = 0;
    bool insert = false;
    auto make = [&](const char* text) { return TextEditor(text, insert, false, true, [&] { ++beeps; }); };

    {  // Enter and Down complete forward; the stored text loses its leading blanks.
        auto ed = make("  ab  ");
        EXPECT_EQ(ed.handle(keys::Enter), Outcome::Forward);
        EXPECT_EQ(ed.result(), "ab    ");
        EXPECT_EQ(ed.text(), "  ab  ");
        auto down = make("x");
        EXPECT_EQ(down.handle(keys::Down), Outcome::Forward);
    }
    {  // A field that is not left-justified keeps them.
        TextEditor ed("  ab", insert, false, false, [] {});
        EXPECT_EQ(ed.handle(keys::Enter), Outcome::Forward);
        EXPECT_EQ(ed.result(), "  ab");
    }
    {  // Up restores the text and moves backward.
        auto ed = make("abc");
        ed.handle('X');
        EXPECT_EQ(ed.handle(keys::Up), Outcome::Backward);
        EXPECT_EQ(ed.text(), "abc");
    }
    {  // Esc in an unchanged field moves backward at once.
        auto ed = make("abc");
        ed.handle(keys::Right);
        ed.handle(keys::Left);
        EXPECT_FALSE(ed.changed());
        EXPECT_EQ(ed.handle(keys::Esc), Outcome::Backward);
    }
    {  // Esc after a change restores, stays at 0 unchanged; the second Esc moves backward.
        auto ed = make("abc");
        ed.handle(keys::Right);
        ed.handle('X');
        EXPECT_TRUE(ed.changed());
        EXPECT_EQ(ed.handle(keys::Esc), Outcome::Continue);
        EXPECT_EQ(ed.text(), "abc");
        EXPECT_EQ(ed.cursor(), 0);
        EXPECT_FALSE(ed.changed());
        EXPECT_EQ(ed.handle(keys::Esc), Outcome::Backward);
    }
    {  // Keys that beep or do nothing are no change.
        auto ed = make("abc");
        ed.handle(keys::Backspace);  // at 0
        ed.handle(keys::F1);
        ed.handle(keys::Ins);
        ed.handle(keys::Ins);
        EXPECT_FALSE(ed.changed());
    }
    EXPECT_EQ(beeps, 1);  // the F1
}

TEST(TextEditor, RequiredFieldShowsBlocksUntilTheNextKey) {
    int beeps = 0;
    bool insert = false;
    TextEditor ed("     ", insert, /*required=*/true, true, [&] { ++beeps; });
    EXPECT_EQ(ed.handle(keys::Enter), Outcome::Continue);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(ed.show_blocks());
    // The next key only takes the blocks away.
    EXPECT_EQ(ed.handle('k'), Outcome::Continue);
    EXPECT_FALSE(ed.show_blocks());
    EXPECT_EQ(ed.text(), "     ");
    EXPECT_EQ(ed.handle(keys::Down), Outcome::Continue);
    EXPECT_TRUE(ed.show_blocks());
    EXPECT_EQ(ed.handle(keys::Esc), Outcome::Continue);  // even Esc: it is spent on the blocks
    EXPECT_EQ(beeps, 2);
    // Complete mode stops here too.
    EXPECT_EQ(ed.complete(), Outcome::Continue);
    EXPECT_TRUE(ed.show_blocks());
    ed.handle(keys::Home);
    ed.handle(keys::Right);
    ed.handle('k');
    EXPECT_EQ(ed.text(), " k   ");
    EXPECT_EQ(ed.handle(keys::Enter), Outcome::Forward);
    EXPECT_EQ(ed.result(), "k    ");
    EXPECT_EQ(beeps, 3);
    // Backward is never refused.
    TextEditor back("   ", insert, true, true, [&] { ++beeps; });
    EXPECT_EQ(back.handle(keys::Up), Outcome::Backward);
    // A field that is not required completes blank.
    TextEditor optional("   ", insert, false, true, [&] { ++beeps; });
    EXPECT_EQ(optional.complete(), Outcome::Forward);
    EXPECT_EQ(beeps, 3);
}

// Any key sequence keeps the text at its length and the cursor within 0..n.
TEST(TextEditor, RandomKeysKeepTheFieldInShape) {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    const Key named[] = {keys::Right,
                         keys::Left,
                         keys::Home,
                         keys::End,
                         keys::Tab,
                         keys::ShiftTab,
                         keys::CtrlLeft,
                         keys::CtrlRight,
                         keys::Backspace,
                         keys::Del,
                         keys::KeypadStar,
                         keys::CtrlHome,
                         keys::CtrlEnd,
                         keys::CtrlBackslash,
                         keys::Ins,
                         keys::F1,
                         ' ',
                         'a',
                         'Z',
                         0xDB};
    for (int round = 0; round < 300; ++round) {
        const int n = static_cast<int>(rng() % 13);
        std::string text;
        for (int i = 0; i < n; ++i) text += (rng() % 3 == 0) ? ' ' : static_cast<char>('a' + rng() % 26);
        bool insert = rng() % 2 == 0;
        TextEditor ed(text, insert, rng() % 2 == 0, true, [] {});
        for (int k = 0; k < 60; ++k) {
            ed.handle(named[rng() % std::size(named)]);
            ASSERT_EQ(static_cast<int>(ed.text().size()), n) << "seed " << seed << " round " << round;
            ASSERT_GE(ed.cursor(), 0);
            ASSERT_LE(ed.cursor(), n) << "seed " << seed << " round " << round;
        }
        ASSERT_EQ(ed.result().size(), static_cast<size_t>(n));
    }
}

}  // namespace
}  // namespace homeinv
