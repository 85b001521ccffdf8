// The text entry editor: the keys of a text field of `n` characters (n = the length of its variable).
//
// The field engine creates one TextEditor each time the cursor enters a text field, feeds it every key that
// is not an exit key, and draws text() and cursor() (or solid blocks while show_blocks() holds).  The
// editor has no screen: it only changes its copy of the text and reports through the beep callback.
//
// Positions run from 0 (the first character) to n (the place after the last one); the cursor starts at 0.
// The insert state belongs to the program (overwrite at start, Ins switches it, later fields and later
// forms type in the state as left), so the editor holds a reference to it.
//
//   character 0x20..0xFF  at n: beep.  Overwrite: replaces the character at the cursor.  Insert: when the
//                         last character is a blank, the characters from the cursor on move one place
//                         right (the last drops off) and the character is stored; otherwise beep.  After a
//                         store the cursor moves right.
//   Right / Left          one place, beeping at n / at 0
//   Home                  to 0
//   End                   to the place after the last non-blank (0 when all blank); when the text fills the
//                         field, to n - 1, and from n - 1 (or n) to n
//   Tab / Shift-Tab       to the next multiple of 8 above (at most n) / below (0 when below 8); beep at n / 0
//   Ctrl-Right            over the rest of the word and the blanks after it: to the first character of the
//                         next word, or to n - 1 when no word follows
//   Ctrl-Left             (first one place left when on a blank that follows a word) left over non-blanks,
//                         then over blanks; off the start: to 0, otherwise to the place just after the word
//                         it stopped on.  The place n counts as a blank.
//   Backspace             at 0 nothing; insert: removes the character before the cursor (a blank enters at
//                         the end); overwrite: blanks it; the cursor moves left
//   Del                   at n beep; else removes the character at the cursor, a blank enters at the end
//   keypad * (0x104)      before n with a blank last character: inserts a blank at the cursor; else beep
//   Ctrl-Home             the whole field blank, cursor to 0
//   Ctrl-End              blanks from the cursor to the end
//   Ctrl-\                switches the case of the letter (a-z, A-Z) at the cursor, then moves as Right
//   Ins                   switches insert / overwrite
//   Enter, Down           complete forward (a required field that is all blanks refuses: see below)
//   Up                    the text as it was on entry; move backward
//   Esc                   the text as it was on entry; unchanged: move backward; changed: stay at 0 with
//                         the changed flag cleared, so a second Esc moves backward
//   any other key         beep, nothing changes
//
// changed() is set by every key that edits the text and acts (a store, a removal, a blanking, a case
// switch), whether or not the bytes end up different; a key that beeps or does nothing leaves it.
//
// A required field that holds only blanks cannot be completed forward: Enter, Down and complete() beep and
// turn on show_blocks(), and the field stays.  The next key only takes the blocks away (it is not acted on
// otherwise): the field is drawn again and the user goes on editing.
//
// On completion a left-justified field loses its leading blanks: result() is the text moved left with
// blanks filling the end.  text() stays the text as edited.
#pragma once

#include <functional>
#include <string>

#include "platform/console/keys.h"

namespace homeinv {

// What a key did to the field the editor works on.
enum class EditOutcome {
    Continue,  // the cursor stays in the field
    Forward,   // the field is completed moving forward
    Backward,  // the cursor moves back to an earlier field; what was typed is discarded
};

class TextEditor {
  public:
    using Outcome = EditOutcome;
    using Beep = std::function<void()>;

    TextEditor(std::string text, bool& insert_state, bool required, bool left_justify, Beep beep);

    Outcome handle(keys::Key key);
    // Completion without a key (complete mode): the required check, then Forward.
    Outcome complete();

    const std::string& text() const { return text_; }
    int cursor() const { return cursor_; }
    bool changed() const { return changed_; }
    bool show_blocks() const { return blocks_; }
    bool insert_mode() const { return insert_; }
    // The text to store on completion.
    std::string result() const;

  private:
    int size() const { return static_cast<int>(text_.size()); }
    bool all_blank() const;
    bool is_blank(int pos) const;  // the place n and beyond count as blanks
    Outcome forward();
    void move_right();
    void do_character(char c);
    void do_end();
    void do_ctrl_left();
    void do_ctrl_right();
    void do_backspace();
    void remove_at(int pos);
    void insert_blank_at(int pos);
    void beep();

    std::string text_;
    std::string original_;
    bool& insert_;
    bool required_;
    bool left_justify_;
    Beep beep_;
    int cursor_ = 0;
    bool changed_ = false;
    bool blocks_ = false;
};

}  // namespace homeinv
