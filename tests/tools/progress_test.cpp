// The progress line of the long jobs, as a terminal shows it.
#include "tools/cli/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace homeinv::tools {
namespace {

// The figures with thousands marked; what the job works on (an import names its file, as given on the
// command line) with its controls shown as escapes, since the line goes to the terminal.
TEST(Progress, TheLineGivesTheFiguresAndEscapesTheNameOfTheJob) {
    struct Case {
        std::string what;
        std::uint64_t done, total;
        double per_second;
        std::string shown;
    } cases[] = {
        {"importing", 420000, 1000000, 310000.5, "importing: 420,000 of 1,000,000 rows, 310,000 rows/s"},
        {"checking", 12, 0, 0, "checking: 12 rows"},
        {"checking \x1b]0;owned\x07.csv", 1, 0, 0, "checking \\x1B]0;owned\\x07.csv: 1 rows"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Progress::line(c.what, "rows", c.done, c.total, c.per_second), c.shown);
    }
}

}  // namespace
}  // namespace homeinv::tools
