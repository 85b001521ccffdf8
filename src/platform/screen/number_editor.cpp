/*
 * Edits a number as seven separate decimal digits and a sign, one key at a time. handle() sends
 * each key to a helper that changes the digits or the cursor column, and tells the caller whether
 * to stay in the field or leave it. The edits also set changed_ and clear unfit_, and value()
 * relies on these two flags to choose between the number it was given and the one rebuilt from the
 * digits. restore() sets the same starting state for a new editor, for Esc and for Up.
 */
#include "platform/screen/number_editor.h"

#include <limits>
#include <utility>

#include "platform/screen/picture.h"

namespace homeinv {

NumberEditor::NumberEditor(std::int64_t value, Beep beep) : original_(value), beep_(std::move(beep)) {
    restore();
}

void NumberEditor::beep() {
    if (beep_) beep_();
}

void NumberEditor::load(std::int64_t value) {
    digits_.fill(0);
    negative_ = value < 0;
    // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest 64-bit
    // value, whose signed negation would overflow.
    std::uint64_t m =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // A value too long for the picture keeps no digits: it is shown (asterisks) and stored as it came
    // until the user edits the number.
    unfit_ = m > static_cast<std::uint64_t>(kValueMax);
    if (unfit_) return;
    // Filled from the units upwards, so 1500 becomes 0 0 0 1 5 0 0.
    for (int i = kDigits - 1; i >= 0; --i) {
        digits_[static_cast<size_t>(i)] = static_cast<std::uint8_t>(m % 10);
        m /= 10;
    }
}

void NumberEditor::restore() {
    load(original_);
    insert_ = true;
    col_ = kLastDigitCol;
    changed_ = false;
    digit_typed_ = false;
}

std::int64_t NumberEditor::value() const {
    if (!changed_) return original_;
    // Still set after a change only when every edit was a sign key, as digits_edited() clears it.
    // The smallest 64-bit value has no positive counterpart and comes back unchanged.
    if (unfit_) {
        // Only a sign was given: the old magnitude with the new sign.
        if ((original_ < 0) == negative_ || original_ == std::numeric_limits<std::int64_t>::min()) {
            return original_;
        }
        return -original_;
    }
    std::int64_t v = 0;
    for (const auto d : digits_) v = v * 10 + d;
    return negative_ ? -v : v;
}

std::string NumberEditor::shown() const {
    return format_value(value());
}

void NumberEditor::clear_number() {
    digits_.fill(0);
    negative_ = false;
    unfit_ = false;
}

void NumberEditor::digits_edited() {
    changed_ = true;
    unfit_ = false;
}

void NumberEditor::digit_stored() {
    digits_edited();
    digit_typed_ = true;
}

void NumberEditor::type_digit(int d) {
    if (insert_) {
        if (!digit_typed_) clear_number();  // the first digit typed replaces what the field holds
        // A digit in the millions place would be lost by the shift, so a full field refuses. The
        // first digit typed never meets this, because the number was just cleared.
        if (digits_[0] != 0) {
            beep();
            return;
        }
        for (int i = 0; i + 1 < kDigits; ++i)
            digits_[static_cast<size_t>(i)] = digits_[static_cast<size_t>(i + 1)];
        digits_[kDigits - 1] = static_cast<std::uint8_t>(d);
        digit_stored();
        return;
    }
    if (col_ >= kPastEndCol) {
        beep();
        return;
    }
    digits_[static_cast<size_t>(digit_index(col_))] = static_cast<std::uint8_t>(d);
    digit_stored();
    // Going through the digit index skips the separator: column 3 is index 3, and index 4 is
    // column 5.
    col_ = col_ == kLastDigitCol ? kPastEndCol : digit_col(digit_index(col_) + 1);
}

void NumberEditor::backspace() {
    if (insert_) {
        for (int i = kDigits - 1; i > 0; --i)
            digits_[static_cast<size_t>(i)] = digits_[static_cast<size_t>(i - 1)];
        digits_[0] = 0;
        digits_edited();
        return;
    }
    if (col_ == kFirstDigitCol) {
        beep();
        return;
    }
    // The cursor moves before the digit is cleared, so from past the end it is the units digit
    // that becomes 0.
    move_left();
    digits_[static_cast<size_t>(digit_index(col_))] = 0;
    digits_edited();
}

// The previous digit position; the caller has made sure there is one.
void NumberEditor::move_left() {
    col_ = col_ >= kPastEndCol ? kLastDigitCol : digit_col(digit_index(col_) - 1);
}

void NumberEditor::move_right() {
    if (col_ >= kPastEndCol) {
        beep();
        return;
    }
    col_ = col_ == kLastDigitCol ? kPastEndCol : digit_col(digit_index(col_) + 1);
}

NumberEditor::Outcome NumberEditor::handle(keys::Key key) {
    if (key == '-' || key == '+') {
        // unfit_ and the digits are left alone here, which lets value() keep a magnitude too long
        // for the picture.
        negative_ = key == '-';
        changed_ = true;
        return Outcome::Forward;
    }
    if ((key >= '0' && key <= '9') || key == ' ') {
        type_digit(key == ' ' ? 0 : key - '0');
        return Outcome::Continue;
    }
    switch (key) {
        case ',':
            // After four digits typed from column 0 the cursor is already on column 5, so a comma
            // typed as part of "1,234" is accepted silently.
            if (col_ != kSeparatorCol + 1) beep();
            break;
        case keys::Backspace:
            backspace();
            break;
        case keys::Ins:
            insert_ = !insert_;
            col_ = insert_ ? kLastDigitCol : kFirstDigitCol;
            break;
        case keys::Home:
            col_ = insert_ ? kLastDigitCol : kFirstDigitCol;
            break;
        case keys::End:
            insert_ = false;
            col_ = kLastDigitCol;
            break;
        case keys::Left:
            insert_ = false;
            if (col_ == kFirstDigitCol) {
                beep();
            } else {
                move_left();
            }
            break;
        case keys::Right:
            insert_ = false;
            move_right();
            break;
        case keys::CtrlHome:
            clear_number();
            digits_edited();
            col_ = insert_ ? kLastDigitCol : kFirstDigitCol;
            break;
        case keys::CtrlEnd:
            if (col_ < kPastEndCol) {
                // In insert entry the cursor is on column 7, so only the units digit is cleared.
                for (int i = digit_index(col_); i < kDigits; ++i) digits_[static_cast<size_t>(i)] = 0;
                digits_edited();
            }
            break;
        case keys::Enter:
        case keys::Down:
            return Outcome::Forward;
        case keys::Up:
            // Restored before leaving, so value() and changed() report an untouched field to
            // whoever reads them next.
            restore();
            return Outcome::Backward;
        case keys::Esc:
            if (!changed_) return Outcome::Backward;
            restore();
            break;
        default:
            beep();
            break;
    }
    return Outcome::Continue;
}

}  // namespace homeinv
