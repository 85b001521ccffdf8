/*
 * Checks the texts that values, sums, page numbers and dates are shown as, and that parse_sum
 * reads numbers back. Value, page and date pictures have a fixed width and put asterisks where
 * something does not fit, while a sum grows wider instead. Each test is a table of inputs and
 * exact texts, blanks included.
 */
#include "platform/screen/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace homeinv {
namespace {

// The minus stands right before the first digit and needs a column of its own. So -123,456 just
// fills the eight columns, -1234567 has to give up its separator, and eight digits of either sign
// become asterisks.
TEST(Picture, ValuePicture) {
    struct Case {
        std::int64_t v;
        const char* shown;
    };
    const Case cases[] = {
        {0, "       0"},
        {7, "       7"},
        {950, "     950"},
        {999, "     999"},
        {1000, "   1,000"},
        {1500, "   1,500"},
        {12345, "  12,345"},
        {100000, " 100,000"},
        {1234567, "1234,567"},
        {9999999, "9999,999"},
        {10000000, "********"},
        {-1, "      -1"},
        {-25, "     -25"},
        {-999, "    -999"},
        {-1500, "  -1,500"},
        {-12345, " -12,345"},
        {-123456, "-123,456"},
        {-1234567, "-1234567"},
        {-9999999, "-9999999"},
        {-10000000, "********"},
        {std::numeric_limits<std::int64_t>::max(), "********"},
        {std::numeric_limits<std::int64_t>::min(), "********"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_value(c.v), c.shown) << c.v;
        EXPECT_EQ(format_value(c.v).size(), 8u) << c.v;
    }
}

// Up to seven digits a sum looks like a value, with a single separator as in 9999,999; from eight
// digits on there is one before every three digits. The lowest 64-bit number is in the table
// because its magnitude has no positive counterpart in the type.
TEST(Picture, SumsWidenPastSevenDigitsAndReadBack) {
    struct Case {
        std::int64_t v;
        const char* shown;
    };
    const Case cases[] = {
        {0, "       0"},
        {1500, "   1,500"},
        {9999999, "9999,999"},
        {-1234567, "-1234567"},
        {10000000, "10,000,000"},
        {12345678, "12,345,678"},
        {123456789, "123,456,789"},
        {1000000000, "1,000,000,000"},
        {-10000000, "-10,000,000"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_sum(c.v), c.shown) << c.v;
        EXPECT_EQ(parse_sum(c.shown), c.v) << c.shown;
    }
    // Every value the picture holds survives the round trip, through each shape of the picture.
    for (std::int64_t v = -9999999; v <= 9999999; v += 997) {
        // Steps of 997 make about twenty thousand values with changing last digits. ASSERT_EQ
        // stops at the first that fails.
        ASSERT_EQ(parse_sum(format_value(v)), v) << v;
    }
}

// Blank text reads as 0 and outer blanks are skipped, but text that is no number gives nullopt,
// which differs from 0. The last three bad texts lie outside the 64-bit range, the first two of
// them by just one.
TEST(Picture, ParseSumRefusesWhatItCannotReadExactly) {
    EXPECT_EQ(parse_sum(""), 0);
    EXPECT_EQ(parse_sum("        "), 0);
    EXPECT_EQ(parse_sum("  1,500  "), 1500);
    const char* bad[] = {
        "********",
        "1,50",
        "1,5000",
        ",500",
        "1,,500",
        "1,500,",
        "- 15",
        "--15",
        "-",
        "1 500",
        "15-",
        "+15",
        "12a",
        "1.500",
        "9,223,372,036,854,775,808",
        "-9,223,372,036,854,775,809",
        "99999999999999999999",
    };
    for (const char* text : bad) {
        EXPECT_EQ(parse_sum(text), std::nullopt) << '"' << text << '"';
    }
}

// Three columns, the minus included: -99 fits, while -100 and 1000 do not.
TEST(Picture, PagePicture) {
    struct Case {
        int n;
        const char* shown;
    };
    const Case cases[] = {
        {0, "  0"},    {1, "  1"},  {12, " 12"},  {100, "100"},  {999, "999"},
        {1000, "***"}, {-1, " -1"}, {-99, "-99"}, {-100, "***"}, {std::numeric_limits<int>::min(), "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_page(c.n), c.shown) << c.n;
}

// Month, day and year fail separately, so a bad day leaves the month and year readable. A short
// year is filled with zeros: 987 shows as 0987.
TEST(Picture, DatePicture) {
    struct Case {
        int y, m, d;
        const char* shown;
    };
    const Case cases[] = {
        {1989, 1, 5, "JAN  5,1989"},   {2024, 12, 31, "DEC 31,2024"}, {2000, 2, 29, "FEB 29,2000"},
        {1999, 10, 10, "OCT 10,1999"}, {987, 6, 1, "JUN  1,0987"},    {2024, 0, 5, "***  5,2024"},
        {2024, 13, 5, "***  5,2024"},  {2024, 5, 0, "MAY **,2024"},   {2024, 5, 32, "MAY **,2024"},
        {10000, 5, 1, "MAY  1,****"},  {-1, 5, 1, "MAY  1,****"},
    };
    const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (const auto& c : cases) EXPECT_EQ(format_date(c.y, c.m, c.d), c.shown);
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(format_date(2001, m, 15), std::string(months[m - 1]) + " 15,2001");
}

}  // namespace
}  // namespace homeinv
