/*
 * Applies keys one at a time to a fixed-length, blank-padded text. handle() is the way in for
 * keys: it edits text_, moves cursor_ and returns whether the field stays, completes or is left
 * backward. Each edit leaves text_ as long as it was, since a removal adds a blank at the end and
 * an insertion drops the last character. cursor_ stays within 0 to size(), and size() itself holds
 * no character, so code that indexes text_ rules that place out first. While blocks_ is set, the
 * next key is swallowed before any of this.
 */
#include "platform/screen/text_editor.h"

#include <algorithm>
#include <utility>

namespace homeinv {

namespace {

constexpr char kBlank = ' ';

char switch_case(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

}  // namespace

// original_ is copied from the member text_, because the parameter has already been moved from.
// This relies on text_ being declared before original_ in the class.
TextEditor::TextEditor(std::string text, bool& insert_state, bool required, bool left_justify, Beep beep)
    : text_(std::move(text)),
      original_(text_),
      insert_(insert_state),
      required_(required),
      left_justify_(left_justify),
      beep_(std::move(beep)) {}

void TextEditor::beep() {
    if (beep_) beep_();
}

bool TextEditor::all_blank() const {
    return std::all_of(text_.begin(), text_.end(), [](char c) { return c == kBlank; });
}

// The size test comes first, so the place n is never read. A negative pos is not covered: callers
// must stop at 0 themselves.
bool TextEditor::is_blank(int pos) const {
    return pos >= size() || text_[static_cast<size_t>(pos)] == kBlank;
}

// "  ab " gives "ab   ": the leading blanks go and the same number is added at the end. An
// all-blank text returns early, as substr() would throw on npos.
std::string TextEditor::result() const {
    if (!left_justify_) return text_;
    const auto first = text_.find_first_not_of(kBlank);
    if (first == std::string::npos) return text_;
    std::string out = text_.substr(first);
    out.resize(text_.size(), kBlank);
    return out;
}

TextEditor::Outcome TextEditor::forward() {
    if (required_ && all_blank()) {
        beep();
        blocks_ = true;
        return Outcome::Continue;
    }
    return Outcome::Forward;
}

TextEditor::Outcome TextEditor::complete() {
    return forward();
}

void TextEditor::move_right() {
    if (cursor_ >= size()) {
        beep();
        return;
    }
    ++cursor_;
}

// Needs pos below size(), otherwise the pushed blank would make the text longer.
void TextEditor::remove_at(int pos) {
    text_.erase(static_cast<size_t>(pos), 1);
    text_.push_back(kBlank);
}

void TextEditor::insert_blank_at(int pos) {
    text_.insert(static_cast<size_t>(pos), 1, kBlank);
    text_.pop_back();
}

void TextEditor::do_character(char c) {
    if (cursor_ >= size()) {
        beep();
        return;
    }
    if (insert_) {
        // A non-blank last character would be lost by the shift, so the insertion is refused.
        // back() is valid here because cursor_ < size() means the text is not empty.
        if (text_.back() != kBlank) {
            beep();
            return;
        }
        insert_blank_at(cursor_);
    }
    text_[static_cast<size_t>(cursor_)] = c;
    changed_ = true;
    // Storing in the last place moves the cursor to n without a beep; only the next character
    // typed there beeps.
    move_right();
}

void TextEditor::do_end() {
    const int n = size();
    if (n > 0 && text_.back() != kBlank) {
        // A full field: the first End shows its last character, the next one goes past it.
        cursor_ = cursor_ >= n - 1 ? n : n - 1;
        return;
    }
    const auto last = text_.find_last_not_of(kBlank);
    cursor_ = last == std::string::npos ? 0 : static_cast<int>(last) + 1;
}

// In "ab  cd" from 0, the first loop stops at 2 and the second at 4, the start of "cd". In an
// empty field the max() keeps the cursor at 0 instead of -1.
void TextEditor::do_ctrl_right() {
    const int n = size();
    int p = cursor_;
    while (p < n && !is_blank(p)) ++p;
    while (p < n && is_blank(p)) ++p;
    cursor_ = p < n ? p : std::max(n - 1, 0);
}

void TextEditor::do_ctrl_left() {
    int p = cursor_;
    // Without this step the cursor would stick. In "ab cd" from 3 it stops at 2, just after "ab";
    // from 2 the loops alone would end at 2 again, while starting from 1 they run off the start
    // and give 0.
    if (p > 0 && is_blank(p) && !is_blank(p - 1)) --p;
    while (p >= 0 && !is_blank(p)) --p;
    while (p >= 0 && is_blank(p)) --p;
    // Stopped on the last character of a word (the place after it is a blank), or ran off the start.
    cursor_ = p < 0 ? 0 : p + 1;
}

void TextEditor::do_backspace() {
    if (cursor_ == 0) return;
    --cursor_;
    if (insert_) {
        remove_at(cursor_);
    } else {
        text_[static_cast<size_t>(cursor_)] = kBlank;
    }
    changed_ = true;
}

TextEditor::Outcome TextEditor::handle(keys::Key key) {
    if (blocks_) {
        // The key only ends the display of the blocks.
        blocks_ = false;
        return Outcome::Continue;
    }
    const int n = size();
    if (keys::is_character(key)) {
        do_character(static_cast<char>(key));
        return Outcome::Continue;
    }
    switch (key) {
        case keys::Right:
            move_right();
            break;
        case keys::Left:
            if (cursor_ == 0) {
                beep();
            } else {
                --cursor_;
            }
            break;
        case keys::Home:
            cursor_ = 0;
            break;
        case keys::End:
            do_end();
            break;
        case keys::Tab:
            if (cursor_ >= n) {
                beep();
            } else {
                // From 3 or 7 this gives 8, from 8 it gives 16; with n = 10, from 8 it gives 10.
                cursor_ = std::min((cursor_ / 8 + 1) * 8, n);
            }
            break;
        case keys::ShiftTab:
            if (cursor_ == 0) {
                beep();
            } else {
                // Subtracting 1 first makes a cursor already on a stop go to the one before: 9
                // gives 8, but 8 gives 0.
                cursor_ = (cursor_ - 1) / 8 * 8;
            }
            break;
        case keys::CtrlRight:
            do_ctrl_right();
            break;
        case keys::CtrlLeft:
            do_ctrl_left();
            break;
        case keys::Backspace:
            do_backspace();
            break;
        case keys::Del:
            if (cursor_ >= n) {
                beep();
            } else {
                remove_at(cursor_);
                changed_ = true;
            }
            break;
        case keys::KeypadStar:
            // The cursor test must come first: it fails for an empty field, where back() would be
            // invalid.
            if (cursor_ < n && text_.back() == kBlank) {
                insert_blank_at(cursor_);
                changed_ = true;
            } else {
                beep();
            }
            break;
        case keys::CtrlHome:
            text_.assign(text_.size(), kBlank);
            cursor_ = 0;
            changed_ = true;
            break;
        case keys::CtrlEnd:
            if (cursor_ < n) {
                text_.replace(static_cast<size_t>(cursor_), std::string::npos,
                              static_cast<size_t>(n - cursor_), kBlank);
                changed_ = true;
            }
            break;
        case keys::CtrlBackslash:
            if (cursor_ < n) {
                auto& c = text_[static_cast<size_t>(cursor_)];
                const char switched = switch_case(c);
                if (switched != c) changed_ = true;
                c = switched;
            }
            move_right();
            break;
        case keys::Ins:
            insert_ = !insert_;
            break;
        case keys::Enter:
        case keys::Down:
            return forward();
        case keys::Up:
            text_ = original_;
            return Outcome::Backward;
        case keys::Esc:
            text_ = original_;
            // The flag decides, not a comparison of texts, so typing a letter over the same letter
            // still takes two Esc keys to leave.
            if (!changed_) return Outcome::Backward;
            cursor_ = 0;
            changed_ = false;
            break;
        default:
            beep();
            break;
    }
    return Outcome::Continue;
}

}  // namespace homeinv
