// Sums and shares as the commands print them for people.
#include "tools/formats/figures.h"

#include <gtest/gtest.h>

#include <limits>

namespace homeinv::tools {
namespace {

// The lowest 64-bit value has no positive counterpart, so the digits cannot be had by simply
// negating the number.
TEST(Figures, SumsInGroupsOfThreeDigits) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-25, "-25"},
        {-1234567, "-1,234,567"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(grouped(n), text) << n;
}

// 1/2000 is exactly 0.05% and rounds up to 0.1%, 1/2001 falls just short. A share that rounds to
// zero loses its minus sign (-1/3000), and a whole of zero gives "-" instead of a division.
TEST(Figures, SharesWithOneDecimalRoundedHalfAwayFromZero) {
    struct Case {
        std::int64_t part, whole;
        std::string share;
    } cases[] = {
        {1, 3, "33.3%"},   {2, 3, "66.7%"},    {1, 2000, "0.1%"}, {1, 2001, "0.0%"}, {5, 5, "100.0%"},
        {-1, 3, "-33.3%"}, {-1, 3000, "0.0%"}, {3, -4, "-75.0%"}, {0, 7, "0.0%"},    {7, 0, "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(share_of(c.part, c.whole), c.share) << c.part << "/" << c.whole;
}

}  // namespace
}  // namespace homeinv::tools
