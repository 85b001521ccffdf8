// The benchmark's one table: rows of figures with their references, ratios, targets and verdicts,
// gathered as the run goes and printed at the end; and the progress lines on standard error.
#pragma once

#include <cstdio>
#include <string>

namespace homeinv::bench {

// A line of progress on standard error.
template <typename... Args>
void progress(const char* fmt, Args... args) {
    std::fprintf(stderr, fmt, args...);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

std::string fmt_us(double us);         // "12.34 us", "1.234 ms", "1.234 s"
std::string fmt_count(std::size_t n);  // "1,000,000"
std::string fmt_mib(long kib);         // "12.3 MiB"

struct TableRow {
    std::string figure, homeinv, reference, ratio, target, result;
};

void add_row(TableRow row);
void add_section(const std::string& title);
void add_note(const std::string& note);  // printed under the table
std::string verdict(bool ok);            // a target: PASS or FAIL
// What a figure stands on, not a target: the programs measured ran and did what was asked (every row
// imported, the same records read on both sides).  ERROR when not, and the run exits 1.
std::string checked(bool ok);
void add_error(const std::string& figure, const std::string& what);

// homeinv's time against a reference the target bounds from above: homeinv / reference <= limit.
void add_within(const std::string& figure, double h, double ref, const std::string& ref_name, double limit);
// A reference homeinv must beat by a factor: reference / homeinv >= limit.
void add_faster(const std::string& figure, double h, double ref, const std::string& ref_name, double limit);
// homeinv's time and a reference's, with their ratio and no target.
void add_ratio_info(const std::string& figure, double h, double ref, const std::string& ref_name);
void add_info(const std::string& figure, const std::string& h, const std::string& ref = "",
              const std::string& ratio = "");

// Prints the table; returns the number of ERROR rows.
int print_table();

}  // namespace homeinv::bench
