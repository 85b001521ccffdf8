/*
 * Feeds lists of keys to a NumberEditor and checks the text it shows, its value, its cursor
 * column, the beeps and what the last key did. Most tests are tables of Case rows given to
 * run_table, which builds a new editor for each row, so rows share no state. The texts are eight
 * columns wide: digits stand in columns 0 to 3 and 5 to 7, the separator in column 4, and column 8
 * is the place past the end. An editor starts in insert entry on column 7; Ins, or a move with
 * Left or Right, takes it to overwrite entry. The last test presses random keys and checks the
 * rules that hold after each one.
 */
#include "platform/screen/number_editor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/keys.h"
#include "platform/screen/picture.h"

namespace homeinv {
namespace {

using keys::Key;
using Outcome = EditOutcome;

// A key list from a string of typed characters.
std::vector<Key> typed(const std::string& s) {
    std::vector<Key> out;
    // The step through unsigned char keeps a byte of 0x80 or more from becoming a negative number
    // where char is signed.
    for (const char c : s) out.push_back(static_cast<Key>(static_cast<unsigned char>(c)));
    return out;
}

// The left list is a copy, so it can grow without touching the caller's. A braced list cannot
// stand beside +, which is why the rows spell out std::vector<Key>.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    std::int64_t start;
    std::vector<Key> keys;
    const char* want_shown;
    std::int64_t want_value;
    int want_col;
    int want_beeps;
    // Only rows whose last key leaves the field need to give this.
    Outcome want_last = Outcome::Continue;
};

// The checks are EXPECTs, so a row that fails reports all its differences and the rows after it
// still run.
void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        int beeps = 0;
        NumberEditor ed(c.start, [&] { ++beeps; });
        Outcome last = Outcome::Continue;
        // Each key overwrites the outcome of the one before, so only the last is compared; with no
        // keys it stays Continue.
        for (const Key k : c.keys) last = ed.handle(k);
        // The start value is written before std::hex and so stays decimal; the keys after it come
        // out in hexadecimal.
        std::ostringstream where;
        where << "from " << c.start << ", keys" << std::hex;
        for (const Key k : c.keys) where << " 0x" << k;
        const std::string at = where.str();
        EXPECT_EQ(ed.shown(), c.want_shown) << at;
        EXPECT_EQ(ed.value(), c.want_value) << at;
        EXPECT_EQ(ed.cursor_col(), c.want_col) << at;
        EXPECT_EQ(beeps, c.want_beeps) << at;
        EXPECT_EQ(last, c.want_last) << at;
    }
}

constexpr Key Bs = keys::Backspace;
constexpr Key Ins = keys::Ins;
constexpr Key L = keys::Left;
constexpr Key R = keys::Right;

// Digits come in at the right while the cursor stays on column 7. Backspace drops the last digit,
// toward zero: 1500 becomes 150 and -25 becomes -2. An eighth digit beeps and is lost, but leading
// zeros take up no room. Clearing happens once: 12, Backspace, 9 gives 19, since digits had been
// typed before the correction.
TEST(NumberEditor, InsertEntryWorksLikeACalculator) {
    run_table({
        {0, {}, "       0", 0, 7, 0},
        {9999999, {}, "9999,999", 9999999, 7, 0},
        {950, {}, "     950", 950, 7, 0},
        {0, typed("1500"), "   1,500", 1500, 7, 0},
        {950, typed("1"), "       1", 1, 7, 0},  // the first digit clears the old number
        {-25, typed("3"), "       3", 3, 7, 0},  // ... sign included
        {0, typed("1234567"), "1234,567", 1234567, 7, 0},
        {0, typed("12345678"), "1234,567", 1234567, 7, 1},
        {0, typed("123456789"), "1234,567", 1234567, 7, 2},
        {0, typed("0001"), "       1", 1, 7, 0},
        {0, typed("1 5"), "     105", 105, 7, 0},  // a blank is a 0
        {0, typed(" "), "       0", 0, 7, 0},
        {1500, {Bs}, "     150", 150, 7, 0},
        {1234567, {Bs, Bs, Bs, Bs}, "     123", 123, 7, 0},
        {5, {Bs, Bs}, "       0", 0, 7, 0},
        {-25, {Bs}, "      -2", -2, 7, 0},
        // The first digit typed since the field was entered clears the number, also after a correction.
        {1500, {Bs, '9'}, "       9", 9, 7, 0},
        {1500, {Bs, Bs, '9', '5'}, "      95", 95, 7, 0},
        {123456, {keys::CtrlEnd, '9'}, "       9", 9, 7, 0},
        {1500, {Ins, Ins, Bs, '4'}, "       4", 4, 7, 0},
        {1500, {L, R, Ins, '7'}, "       7", 7, 7, 0},  // moves alone leave the old value untouched
        {0, typed("12") + std::vector<Key>{Bs} + typed("9"), "      19", 19, 7, 0},
    });
}

// A digit replaces the one under the cursor, with blanks before the number counting as zeros: 9 on
// column 0 of 1,500 gives 9001,500. Backspace moves left first and then puts a 0 there, so from
// column 7 of 1234,567 it gives 1234,507 with the cursor on column 6. Both directions step over
// column 4.
TEST(NumberEditor, OverwriteEntry) {
    run_table({
        {1500, {Ins}, "   1,500", 1500, 0, 0},
        {1500, {Ins, '9'}, "9001,500", 9001500, 1, 0},
        {1500, {L}, "   1,500", 1500, 6, 0},
        {1500, {L, '7'}, "   1,570", 1570, 7, 0},
        {1500, {L, L, L, '2'}, "   2,500", 2500, 5, 0},  // moves on over the separator
        {1500, {L, L, L, L}, "   1,500", 1500, 2, 0},
        {1500, {keys::End, '3'}, "   1,503", 1503, 8, 0},
        {1500, {keys::End, '3', '4'}, "   1,503", 1503, 8, 1},  // past the end digits beep
        {1500, {R}, "   1,500", 1500, 8, 0},
        {1500, {R, R}, "   1,500", 1500, 8, 1},
        {1500, {R, L}, "   1,500", 1500, 7, 0},
        {1500, {Ins, L}, "   1,500", 1500, 0, 1},
        {1500, {Ins, R, R, R, R}, "   1,500", 1500, 5, 0},
        {1500, {Ins, ' ', ' ', ' ', ' ', ' '}, "       0", 0, 6, 0},  // blanks as zeros
        {1234567, {keys::End, Bs}, "1234,507", 1234507, 6, 0},
        {1234567, {keys::End, Bs, Bs, Bs}, "1230,007", 1230007, 3, 0},  // back over the separator
        {1234567, {R, Bs}, "1234,560", 1234560, 7, 0},
        {1234567, {Ins, Bs}, "1234,567", 1234567, 0, 1},
        {1500, {L, '7', Ins}, "   1,570", 1570, 7, 0},        // back to insert entry: on the last position
        {1500, {L, '7', Ins, '3'}, "  15,703", 15703, 7, 0},  // no clearing: a digit was typed already
        {1500, {Ins, Ins}, "   1,500", 1500, 7, 0},
        {1500, {Ins, Ins, '2'}, "       2", 2, 7, 0},
    });
}

// Ctrl-End puts zeros from the cursor to the end: from column 5, 1234,567 becomes 1234,000, and
// from column 8 nothing changes. Ctrl-Home makes the value 0 and keeps the kind of entry, so the
// cursor ends on column 7 in insert entry and on column 0 in overwrite entry.
TEST(NumberEditor, OtherKeys) {
    run_table({
        {1500, {keys::Home}, "   1,500", 1500, 7, 0},  // insert entry: Home is the last position
        {1500, {L, keys::Home}, "   1,500", 1500, 0, 0},
        {1500, {keys::Tab, keys::ShiftTab}, "   1,500", 1500, 7, 2},
        {1500, {','}, "   1,500", 1500, 7, 1},
        {1500, {Ins, R, R, R, R, ','}, "   1,500", 1500, 5, 0},  // just after the separator: nothing
        {1500, {Ins, R, R, R, ','}, "   1,500", 1500, 3, 1},
        {1500, typed("a.*/") + std::vector<Key>{keys::Del, keys::F1, keys::PgUp, keys::CtrlBackslash},
         "   1,500", 1500, 7, 8},
        {1500, {keys::CtrlHome}, "       0", 0, 7, 0},
        {-1500, {L, keys::CtrlHome}, "       0", 0, 0, 0},
        {1234567, {L, L, keys::CtrlEnd}, "1234,000", 1234000, 5, 0},
        {1234567, {keys::CtrlEnd}, "1234,560", 1234560, 7, 0},
        {1234567, {R, keys::CtrlEnd}, "1234,567", 1234567, 8, 0},
    });
}

// A sign key sets the sign and does not toggle it: minus on -25 leaves -25. It also completes the
// field, and 0 gets no minus.
TEST(NumberEditor, SignsComplete) {
    run_table({
        {1500, {'-'}, "  -1,500", -1500, 7, 0, Outcome::Forward},
        {0, typed("25-"), "     -25", -25, 7, 0, Outcome::Forward},
        {-25, {'+'}, "      25", 25, 7, 0, Outcome::Forward},
        {-25, {'-'}, "     -25", -25, 7, 0, Outcome::Forward},
        {0, typed("1234567-"), "-1234567", -1234567, 7, 0, Outcome::Forward},
        {0, {'-'}, "       0", 0, 7, 0, Outcome::Forward},
    });
}

// Enter and Down keep what was typed, while Up puts the old value back before it moves backward.
TEST(NumberEditor, LeavingTheField) {
    run_table({
        {1500, {keys::Enter}, "   1,500", 1500, 7, 0, Outcome::Forward},
        {1500, typed("42") + std::vector<Key>{keys::Down}, "      42", 42, 7, 0, Outcome::Forward},
        {1500, {keys::Up}, "   1,500", 1500, 7, 0, Outcome::Backward},
        {1500, typed("42") + std::vector<Key>{keys::Up}, "   1,500", 1500, 7, 0, Outcome::Backward},
        {1500, {L, keys::Esc}, "   1,500", 1500, 6, 0, Outcome::Backward},  // moves change nothing
        // Esc after a change: the old value, insert entry, last position; then Esc leaves.
        {1500, {L, L, '9', keys::Esc}, "   1,500", 1500, 7, 0},
        {1500, {L, L, '9', keys::Esc, keys::Esc}, "   1,500", 1500, 7, 0, Outcome::Backward},
        {1500, {'9', keys::Esc, '3'}, "       3", 3, 7, 0},  // typing after Esc starts afresh
    });
    // The tables do not look at changed(), insert_entry() or complete(), so this part works on an
    // editor of its own.
    NumberEditor ed(1500, [] {});
    // Left brings overwrite entry, without which the return to insert entry after Esc would prove
    // nothing.
    ed.handle(L);
    ed.handle('9');
    EXPECT_TRUE(ed.changed());
    EXPECT_FALSE(ed.insert_entry());
    ed.handle(keys::Esc);
    EXPECT_FALSE(ed.changed());
    EXPECT_TRUE(ed.insert_entry());
    EXPECT_EQ(ed.complete(), Outcome::Forward);
}

// A value the seven digit positions cannot hold (from a damaged record) is kept until the user edits it.
TEST(NumberEditor, AValueTooLongForThePictureIsNotLostByLookingAtIt) {
    // Eight digits show as asterisks. A sign key changes the sign and keeps all the digits, a
    // digit starts a new number, and Backspace gives 0, not 1234567. Esc brings back the full old
    // value.
    run_table({
        {12345678, {}, "********", 12345678, 7, 0},
        {12345678, {L, R, keys::Home, keys::Enter}, "********", 12345678, 0, 0, Outcome::Forward},
        {12345678, {'-'}, "********", -12345678, 7, 0, Outcome::Forward},
        {-12345678, {'+'}, "********", 12345678, 7, 0, Outcome::Forward},
        {12345678, {'5'}, "       5", 5, 7, 0},
        {12345678, {Bs}, "       0", 0, 7, 0},
        {12345678, {'5', keys::Esc}, "********", 12345678, 7, 0},
    });
}

// Whatever the keys, the cursor stays on a digit position or past the end, the shown text is the picture
// of the value, and the value fits seven digits once edited.
TEST(NumberEditor, RandomKeysKeepTheFieldInShape) {
    // The fixed seed gives the same keys on each run, so a failing round can be repeated.
    const unsigned seed = 19890105;
    std::mt19937 rng(seed);
    // Enter, Up, Down and the signs are left out. Esc may answer Backward, but the loop ignores
    // outcomes and goes on with the same editor.
    const Key pool[] = {'0',
                        '1',
                        '5',
                        '9',
                        ' ',
                        ',',
                        'x',
                        Bs,
                        Ins,
                        L,
                        R,
                        keys::Home,
                        keys::End,
                        keys::CtrlHome,
                        keys::CtrlEnd,
                        keys::Tab,
                        keys::Esc,
                        keys::Del};
    for (int round = 0; round < 300; ++round) {
        // The start runs from -10000000 to 9999999, so its lowest value does not fit the picture.
        // The cast comes before the subtraction, which would wrap around in an unsigned type.
        const std::int64_t start = static_cast<std::int64_t>(rng() % 20000000) - 10000000;
        NumberEditor ed(start, [] {});
        for (int k = 0; k < 40; ++k) {
            ed.handle(pool[rng() % std::size(pool)]);
            const int col = ed.cursor_col();
            ASSERT_TRUE(col >= 0 && col <= 8 && col != 4) << "seed " << seed << " round " << round;
            ASSERT_EQ(ed.shown(), format_value(ed.value()));
            // The limit of seven digits holds only after a change; until then, or again after Esc,
            // the value must be exactly the start.
            if (ed.changed()) {
                ASSERT_LE(ed.value() < 0 ? -ed.value() : ed.value(), 9999999);
            } else {
                ASSERT_EQ(ed.value(), start);
            }
        }
    }
}

}  // namespace
}  // namespace homeinv
