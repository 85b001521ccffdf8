/*
 * Converts numbers and dates to the fixed-width texts of the forms, and reads sums back from text.
 * The formatters take an unsigned magnitude and its decimal digits first, then place them in a
 * blank string of the picture's width, with the sign handled apart. Values that do not fit become
 * asterisks, except in format_sum(), which lets the text grow instead. parse_sum() accepts what
 * both number formats produce, apart from the asterisks.
 */
#include "platform/screen/picture.h"

#include <array>
#include <cstddef>
#include <limits>

namespace homeinv {

namespace {

// The magnitude of v without the overflow of -INT64_MIN.
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

std::string decimal_digits(std::uint64_t m) {
    std::string digits;
    // The loop body runs before the test so that 0 gives "0" and not an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + m % 10));
        m /= 10;
    } while (m != 0);
    return digits;
}

// Right-aligns `digits` (at most `width` of them) in `width` positions with a "-" just left of the first
// digit when there is room; returns false when the sign does not fit.
bool place_plain(std::string& out, const std::string& digits, bool negative) {
    const std::size_t width = out.size();
    // The digits must not be longer than the field, or this unsigned subtraction would wrap round.
    const std::size_t first = width - digits.size();
    out.replace(first, digits.size(), digits);
    if (!negative) return true;
    if (first == 0) return false;
    out[first - 1] = '-';
    return true;
}

}  // namespace

std::string format_value(std::int64_t v) {
    const std::uint64_t m = magnitude(v);
    if (m > static_cast<std::uint64_t>(kValueMax)) return std::string(kValueWidth, '*');
    const std::string digits = decimal_digits(m);
    const bool negative = v < 0;
    std::string out(kValueWidth, ' ');
    // Three digits or fewer need no separator, and a sign has room beside them: -25 becomes "
    // -25".
    if (digits.size() <= 3) {
        place_plain(out, digits, negative);
        return out;
    }
    if (digits.size() == 7 && negative) {
        // No blank left of seven digits: the sign takes the place of the separator's column shift.
        return "-" + digits;
    }
    // Positions 5..7 take the last three digits, positions 0..3 the rest, right-aligned.
    const std::size_t high = digits.size() - 3;
    // For 12345 high is 2, so "12" goes to positions 2 and 3 and "345" to positions 5 to 7.
    out.replace(4 - high, high, digits, 0, high);
    out[4] = ',';
    out.replace(5, 3, digits, high, 3);
    // high is at most 3 for a negative value, since seven digits returned above, so the index
    // stays at 0 or more. For -12345 the sign lands at position 1.
    if (negative) out[3 - high] = '-';
    return out;
}

std::string format_sum(std::int64_t v) {
    const std::uint64_t m = magnitude(v);
    if (m <= static_cast<std::uint64_t>(kValueMax)) return format_value(v);
    const std::string digits = decimal_digits(m);
    std::string out;
    if (v < 0) out += '-';
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is still to come: in 12345678 before
        // the digits at index 2 and index 5.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::optional<std::int64_t> parse_sum(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    if (begin == end) return 0;
    std::string_view body = text.substr(begin, end - begin);
    bool negative = false;
    if (body.front() == '-') {
        negative = true;
        body.remove_prefix(1);
    }
    // Refuses a lone "-" and a comma with no digit before it.
    if (body.empty() || body.front() == ',') return std::nullopt;
    std::uint64_t m = 0;
    int since_comma = -1;  // digits since the last ",", -1 before the first one
    for (const char c : body) {
        if (c == ',') {
            // The group before the first comma may have any length, which the value picture needs
            // for "1234,567". Later groups must have exactly three digits, so "1,23,456" is
            // refused.
            if (since_comma == 0 || (since_comma > 0 && since_comma != 3)) return std::nullopt;
            since_comma = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (since_comma >= 0) ++since_comma;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because an unsigned overflow would wrap silently to a smaller
        // number.
        if (m > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        m = m * 10 + d;
    }
    // The last group has no comma after it to trigger the check in the loop, so "1,23" is caught
    // here.
    if (since_comma >= 0 && since_comma != 3) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (m > kMax + 1) return std::nullopt;
        // The smallest 64-bit value has a magnitude one above the largest positive one, so it
        // cannot be made by negating a signed number and is returned by name.
        return m == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(m);
    }
    if (m > kMax) return std::nullopt;
    return static_cast<std::int64_t>(m);
}

std::string format_page(int n) {
    const std::uint64_t m = magnitude(n);
    const bool negative = n < 0;
    // The sign uses one of the three positions: -99 just fits and -100 does not.
    if (m > 999 || (negative && m > 99)) return std::string(kPageWidth, '*');
    std::string out(kPageWidth, ' ');
    place_plain(out, decimal_digits(m), negative);
    return out;
}

std::string format_date(int year, int month, int day) {
    static constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string out;
    out.reserve(kDateWidth);
    out += (month >= 1 && month <= 12) ? kMonths[static_cast<std::size_t>(month - 1)] : "***";
    out += ' ';
    if (day >= 1 && day <= 31) {
        out += day < 10 ? ' ' : static_cast<char>('0' + day / 10);
        out += static_cast<char>('0' + day % 10);
    } else {
        out += "**";
    }
    out += ',';
    if (year >= 0 && year <= 9999) {
        std::string y = decimal_digits(static_cast<std::uint64_t>(year));
        // Years below 1000 are padded with zeros on the left, so 89 gives "0089".
        out += std::string(4 - y.size(), '0') + y;
    } else {
        out += "****";
    }
    return out;
}

}  // namespace homeinv
