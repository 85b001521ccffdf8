/*
 * Gathers result rows and notes in two file-wide lists and prints them at the end as one aligned
 * table. The add functions format their figures and settle the verdict when a row is added, so
 * print_table only measures, prints and tallies. The result text doubles as the row's kind: "#"
 * marks a section heading, and PASS, FAIL and ERROR are counted. The lists have no lock and are
 * not cleared by printing.
 */
#include "table.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace homeinv::bench {

namespace {

std::vector<TableRow> g_table;
std::vector<std::string> g_notes;

}  // namespace

// The unit is picked before rounding, so 999.999 prints as "1000.00 us" and 1000 as "1.000 ms"; a
// negative time prints as "-".
std::string fmt_us(double us) {
    if (us < 0) return "-";
    if (us < 1000) return format("%.2f us", us);
    if (us < 1e6) return format("%.3f ms", us / 1000);
    return format("%.3f s", us / 1e6);
}

std::string fmt_count(std::size_t n) {
    std::string digits = std::to_string(n), s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in when the digits left, this one included, make whole threes: 1234567 gets
        // one at i = 1 and one at i = 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

std::string fmt_mib(long kib) {
    return format("%.1f MiB", static_cast<double>(kib) / 1024.0);
}

void add_row(TableRow row) {
    g_table.push_back(std::move(row));
}

void add_section(const std::string& title) {
    g_table.push_back({title, "", "", "", "", "#"});
}

void add_note(const std::string& note) {
    g_notes.push_back(note);
}

std::string verdict(bool ok) {
    return ok ? "PASS" : "FAIL";
}

std::string checked(bool ok) {
    return ok ? "PASS" : "ERROR";
}

void add_error(const std::string& figure, const std::string& what) {
    add_row({figure, "error", what, "", "", "ERROR"});
}

void add_within(const std::string& figure, double h, double ref, const std::string& ref_name, double limit) {
    // Without a positive reference the ratio falls to 0, which would pass a limit such as 2, so
    // the verdict also asks for ref > 0. With h = 150 and ref = 100 the ratio is 1.50.
    double ratio = ref > 0 ? h / ref : 0;
    add_row({figure, fmt_us(h), fmt_us(ref) + " " + ref_name, format("%.2f", ratio),
             format("h/ref <= %.1f", limit), verdict(ref > 0 && ratio <= limit)});
}

void add_faster(const std::string& figure, double h, double ref, const std::string& ref_name, double limit) {
    // A zero h gives ratio 0, which fails both tests below. A limit of 1 or less asks for strictly
    // faster, so equal times fail; with limit 2, h = 50 and ref = 100 give 2.00 and pass.
    double ratio = h > 0 ? ref / h : 0;
    add_row({figure, fmt_us(h), fmt_us(ref) + " " + ref_name, format("%.2f", ratio),
             limit > 1 ? format("ref/h >= %.1f", limit) : std::string("ref/h > 1"),
             verdict(limit > 1 ? ratio >= limit : ratio > 1)});
}

void add_ratio_info(const std::string& figure, double h, double ref, const std::string& ref_name) {
    add_info(figure, fmt_us(h), fmt_us(ref) + " " + ref_name, ref > 0 ? format("%.2f", h / ref) : "-");
}

void add_info(const std::string& figure, const std::string& h, const std::string& ref,
              const std::string& ratio) {
    add_row({figure, h, ref, ratio, "", "info"});
}

int print_table() {
    const char* heads[] = {"figure", "homeinv", "reference", "ratio", "target", "result"};
    std::size_t w[6];
    for (int i = 0; i < 6; ++i) w[i] = std::strlen(heads[i]);
    for (const TableRow& r : g_table) {
        if (r.result == "#") continue;
        const std::string* f[] = {&r.figure, &r.homeinv, &r.reference, &r.ratio, &r.target, &r.result};
        for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], f[i]->size());
    }
    auto line = [&](const std::string* f[]) {
        std::string s;
        for (int i = 0; i < 6; ++i) {
            std::string cell = *f[i];
            bool right = i >= 1 && i <= 3;
            std::string pad(w[i] - std::min(w[i], cell.size()), ' ');
            s += right ? pad + cell : cell + pad;
            if (i < 5) s += "  ";
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        std::printf("%s\n", s.c_str());
    };
    std::string h[6];
    for (int i = 0; i < 6; ++i) h[i] = heads[i];
    const std::string* hp[] = {&h[0], &h[1], &h[2], &h[3], &h[4], &h[5]};
    line(hp);
    // The five gaps of two spaces between the six columns.
    std::size_t total = 10;
    for (std::size_t x : w) total += x;
    std::printf("%s\n", std::string(total, '-').c_str());
    int pass = 0, fail = 0, errors = 0;
    for (const TableRow& r : g_table) {
        if (r.result == "#") {
            std::printf("\n%s\n", r.figure.c_str());
            continue;
        }
        if (r.result == "PASS") ++pass;
        if (r.result == "FAIL") ++fail;
        if (r.result == "ERROR") ++errors;
        const std::string* f[] = {&r.figure, &r.homeinv, &r.reference, &r.ratio, &r.target, &r.result};
        line(f);
    }
    std::printf("\n%d PASS, %d FAIL, %d ERROR\n", pass, fail, errors);
    for (const std::string& note : g_notes) std::printf("%s\n", note.c_str());
    // Only ERROR rows count here; a missed target is printed as FAIL but leaves the returned
    // number alone.
    return errors;
}

}  // namespace homeinv::bench
