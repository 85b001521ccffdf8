// The number editor: the keys of a number field shown through the 8-character value picture.
//
// The field engine creates one NumberEditor each time the cursor enters the field, feeds it every key
// that is not an exit key, and draws shown() with the cursor at cursor_col().  The editor has no screen.
// It keeps its own entry (insert or overwrite); the program-wide insert state of the text fields is not
// touched by it.
//
// The picture's columns and its seven digit positions:
//
//   column    0  1  2  3  4  5  6  7  8
//   content   d  d  d  d  ,  d  d  d  (past the end)
//
// The first digit position is column 0 (the leftmost of the seven, whatever the length of the value), the
// last is column 7.  Column 4, the separator, is never a cursor position.
//
// Insert entry, the state on entering the field: the cursor stays on column 7 and the field works like a
// calculator.  The first digit typed since the field was entered (or since Esc gave the old value back)
// clears the number to 0 and to positive, whatever was done to the number before it (a Backspace, Ctrl-End,
// a switch of entry); a digit typed in overwrite entry counts as typed.  Every digit (a blank counts as 0)
// enters at column 7, the digits there moving one digit position left, across the separator; with seven
// digits in, a further digit beeps.  Backspace removes the last digit (the digits move right, a 0 enters at
// column 0).
//
// Overwrite entry, reached with Ins, Left, Right and End: a digit (or blank, as 0) replaces the one at the
// cursor, which moves on to the next digit position (from column 7 past the end, where digits beep);
// Backspace moves to the previous digit position and sets it to 0, beeping at column 0.
//
// The other keys:
//   Ins          switches the entry; the cursor goes to column 0 (overwrite) or column 7 (insert)
//   Home         column 0 in overwrite entry, column 7 in insert entry
//   End          overwrite entry, column 7
//   Left         overwrite entry, the previous digit position; beep on column 0
//   Right        overwrite entry, the next digit position; column 7 goes past the end; beep past the end
//   Tab, Shift-Tab  beep (the picture has no literal text between its digit groups)
//   ","          nothing when the cursor is just after the separator (column 5); elsewhere it beeps
//   Ctrl-Home    the number becomes 0 (positive); the cursor moves as Home
//   Ctrl-End     the digits from the cursor to the end become 0
//   "-", "+"     the number becomes negative / positive, and the field completes forward
//   Enter, Down  complete forward: the digits are read as the number
//   Up           back to the old value, move backward
//   Esc          unchanged: move backward.  Changed: the old value again, the cursor stays in the field, in
//                insert entry on column 7, and the field counts as unchanged (a second Esc moves backward)
//   any other character or key  beep
//
// changed() is set by every key that edits the number and acts (a digit stored, a Backspace, Ctrl-Home,
// Ctrl-End, a sign).  Until then value() is exactly the value the editor was given, even one that the
// seven digit positions cannot hold (it shows as the picture's asterisks; a sign alone keeps its magnitude,
// any digit edit starts from 0).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/console/keys.h"
#include "platform/screen/text_editor.h"  // EditOutcome

namespace homeinv {

class NumberEditor {
  public:
    using Outcome = EditOutcome;
    using Beep = std::function<void()>;

    static constexpr int kFirstDigitCol = 0;
    static constexpr int kSeparatorCol = 4;
    static constexpr int kLastDigitCol = 7;
    static constexpr int kPastEndCol = 8;

    NumberEditor(std::int64_t value, Beep beep);

    Outcome handle(keys::Key key);
    // Completion without a key (complete mode).
    Outcome complete() { return Outcome::Forward; }

    std::string shown() const;  // 8 characters through the value picture
    int cursor_col() const { return col_; }
    std::int64_t value() const;
    bool changed() const { return changed_; }
    bool insert_entry() const { return insert_; }

  private:
    static constexpr int kDigits = 7;
    // Digit index 0..6 of a cursor column (the separator and past-the-end have none).
    static int digit_index(int col) { return col < kSeparatorCol ? col : col - 1; }
    static int digit_col(int index) { return index < kSeparatorCol ? index : index + 1; }

    void restore();
    void load(std::int64_t value);
    void clear_number();
    void digits_edited();
    void digit_stored();
    void type_digit(int d);
    void backspace();
    void move_left();
    void move_right();
    void beep();

    std::int64_t original_;
    Beep beep_;
    std::array<std::uint8_t, kDigits> digits_{};  // digits_[0] is the millions digit, digits_[6] the units
    bool negative_ = false;
    bool insert_ = true;
    int col_ = kLastDigitCol;
    bool changed_ = false;
    bool digit_typed_ =
        false;            // a digit (or blank) was stored since the field was entered or Esc restored it
    bool unfit_ = false;  // the value given has more than seven digits and no digit has been edited since
};

}  // namespace homeinv
