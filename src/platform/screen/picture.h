// The display pictures: how numbers and dates are turned into the fixed-width texts of the forms, the
// lists and the reports.
//
// The value picture is 8 characters wide, four digit positions, a "," separator and three digit positions:
//
//   position  0 1 2 3 4 5 6 7
//   content   d d d d , d d d
//
// Digits are right-aligned with no decimals; leading zeros show as blanks except the last position, which
// always shows a digit; the separator shows only when a digit stands to its left (otherwise it is a blank).
//
//   0        -> "       0"      950       -> "     950"      1500     -> "   1,500"
//   1234567  -> "1234,567"      10000000  -> "********"     (more than seven digits)
//
// The picture has no sign position, but a value can be negative (the number editor's "-").  A negative
// value shows its "-" in the position just left of its first digit ("     -25", "  -1,500", " -12,345");
// with seven digits there is no blank left of them, so the separator gives way instead: -1234567 shows as
// "-1234567".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace homeinv {

inline constexpr int kValueWidth = 8;               // the value picture
inline constexpr std::int64_t kValueMax = 9999999;  // the largest magnitude it holds
inline constexpr int kPageWidth = 3;                // the page number picture
inline constexpr int kDateWidth = 11;               // "JAN  5,1989"

// `v` through the value picture: always 8 characters.
std::string format_value(std::int64_t v);

// A running sum of the inventory report.  Up to seven digits it is exactly format_value(v).  A larger sum
// does not fit the picture, and the report keeps its sums as their printed text, so rather than lose it the
// text widens to the left: digits in groups of three separated by ",", a leading "-" when negative, and no
// padding ("12,345,678", "-1,000,000,000").  The last character is always the last digit, so the caller
// right-aligns the text on the picture's last column.
std::string format_sum(std::int64_t v);

// Reads back a text of format_sum (or format_value): optional blanks around it, an optional "-" directly
// before the digits, and digits with "," separators, every "," followed by exactly three digits.  A text of
// blanks only (a cleared field) reads as 0.  Nothing for anything else: the asterisks of an overflowed
// picture, stray characters, a value outside the 64-bit range.
std::optional<std::int64_t> parse_sum(std::string_view text);

// The page number picture: three digit positions, right-aligned, leading zeros blank, the last digit
// always shown ("  1", " 12", "123").  A page number outside 0..999 does not fit: "***" (a negative page
// from -1 to -99 shows its "-" before its digits, as the value picture does).
std::string format_page(int n);

// The report date, 11 characters: the month as three upper-case letters, a blank, the day in two positions
// (a leading zero shown as a blank), a comma and the four-digit year: format_date(1989, 1, 5) is
// "JAN  5,1989".  A part outside its range (month 1..12, day 1..31, year 0..9999) shows as asterisks of its
// width, so the text keeps its width.
std::string format_date(int year, int month, int day);

}  // namespace homeinv
