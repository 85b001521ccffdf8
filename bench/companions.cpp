/*
 * Times the homeinv binary's commands beside reference work, mostly SQLite's, and turns each pair
 * of series into table rows, with a verdict at chosen sizes. For one size the import comes first,
 * because it leaves the inventory and the database that the later groups read. The commands of a
 * size write to the same child.out and child.err, so an output that is to be checked must be read
 * before the next command starts. A few results outlive a size: the 10,000-item inventory and the
 * first sync count are what later sizes are compared with.
 */
#include "companions.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "children.h"
#include "csv_file.h"
#include "sqlite_side.h"
#include "table.h"
#include "timing.h"

namespace homeinv::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSmall = 10'000;
constexpr std::size_t kLarge = 1'000'000;
// In KiB, the unit of ChildRun's peak_kib: 32 * 1024 = 32768.
constexpr long kMemoryLimitKib = 32 * 1024;
constexpr std::size_t kFewRows = 100;  // the small import
constexpr int kFewRuns = 9;

// Tries the folders of PATH in order and returns the first match that may be executed. An empty
// entry stands for the current folder, as it does in a shell. An empty result means that nothing
// was found, and traced_syncs tests for that.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path p = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
}

// Deletes whatever the folder holds, then makes it again along with missing parents. A folder that
// does not exist yet is no error, as remove_all then has nothing to remove.
void make_empty(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// In WAL mode SQLite keeps its log and the log's index beside the database, in files ending in
// -wal and -shm. They belong to the old database and have to go with it. Removing a file that is
// not there is no error.
void remove_database(const fs::path& db) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts line ends, not lines: text after the last '\n' adds nothing. The file is read in pieces
// of 1 MiB, so a large export is never held in memory whole.
std::size_t count_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buf(1 << 20);
    std::size_t lines = 0;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read comes up short and sets the end-of-file state, but gcount still tells what
        // it got: for a file of 1.5 MiB the second pass counts the remaining 0.5 MiB, and then the
        // loop ends.
        lines += static_cast<std::size_t>(std::count(buf.data(), buf.data() + in.gcount(), '\n'));
    }
    return lines;
}

// The number after `word` in text ("rows 10000"), or -1.
long long number_after(const std::string& text, const std::string& word) {
    // In "rows 10000" the word is found at 0, and the number starts at 0 + 4 + 1 = 5. The first
    // match counts. If the word is there but no digits follow, atoll gives 0, not -1.
    std::size_t at = text.find(word + " ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + word.size() + 1);
}

// The calls of fsync and fdatasync in the summary strace -c writes: "% time  seconds  usecs/call  calls
// [errors]  syscall" a line.
long long strace_calls(const std::string& table) {
    std::istringstream lines(table);
    std::string line;
    long long calls = -1;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // The errors column may be blank, so a line has five words or six. The call's name is
        // therefore taken from the end, while the count is the fourth word either way. Lines for
        // fsync with 3 calls and fdatasync with 4 add up to 7.
        if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync"))
            calls = std::max(calls, 0LL) + std::atoll(w[3].c_str());
    }
    return calls < 0 ? 0 : calls;
}

// Several runs of one command: their times, the largest peak size, the first failure.
struct Series {
    // In microseconds, whereas ChildRun has seconds.
    std::vector<double> us;
    long peak_kib = 0;
    std::string error;

    // A failed run is added like the others, so its time and size are in the figures; whoever uses
    // the median must look at error first. A run whose starter gave no report has a peak of -1,
    // which the maximum ignores.
    void add(const ChildRun& run) {
        if (!run.ok && error.empty()) error = run.error;
        us.push_back(run.seconds * 1e6);
        peak_kib = std::max(peak_kib, run.peak_kib);
    }
    double median() const { return summarize(us).median; }
};

// A figure of two series against a bound on their ratio, failed outright when either side failed to run.
void add_versus(const std::string& figure, const Series& h, const Series& ref, const std::string& ref_name,
                double limit, bool target) {
    if (!h.error.empty() || !ref.error.empty()) {
        add_error(figure, h.error.empty() ? ref.error : h.error);
        return;
    }
    // limit matters for a target alone; otherwise the ratio is shown without being judged.
    if (target)
        add_within(figure, h.median(), ref.median(), ref_name, limit);
    else
        add_ratio_info(figure, h.median(), ref.median(), ref_name);
}

// Judges homeinv's peak against the fixed limit, not against SQLite's, which is shown for
// comparison. The limit itself does not pass: 32768 KiB fails and 32767 passes. An error in
// homeinv's series fails the row whatever its peak.
void add_memory(const std::string& figure, const Series& h, const Series& ref, bool target) {
    std::string reference = "SQLite " + fmt_mib(ref.peak_kib);
    if (target)
        add_row({figure, fmt_mib(h.peak_kib), reference, "", "< 32 MiB",
                 verdict(h.error.empty() && h.peak_kib < kMemoryLimitKib)});
    else
        add_info(figure, fmt_mib(h.peak_kib), reference);
}

// n rows from seed, no two alike (the data set repeats an item now and then, and import skips a row
// equal to a record already there).
std::vector<Row> distinct_rows(std::size_t n, std::uint64_t seed) {
    // About one generated row in a hundred repeats an earlier one, so twice the number leaves
    // ample room: 900 distinct rows are picked from 1,800.
    std::vector<Row> made = make_rows(2 * n, seed), out;
    std::set<std::tuple<std::string, std::string, std::int64_t, std::string>> seen;
    for (Row& row : made) {
        if (out.size() == n) break;
        // The set gets copies of the fields, which is why the row can be moved from afterwards.
        if (seen.emplace(row.room, row.item, row.value, row.ser_no).second) out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

Companions::Companions(fs::path root, std::string homeinv, std::uint64_t seed, bool keep)
    : root_(std::move(root)),
      homeinv_(std::move(homeinv)),
      strace_(find_on_path("strace")),
      seed_(seed),
      keep_(keep) {}

namespace {

// Puts the program and its folder in front of the command's words and runs it. Each call
// overwrites child.out and child.err in logs, so a caller reads what it needs before the next
// call.
ChildRun run_homeinv(const std::string& homeinv, const fs::path& folder, std::vector<std::string> words,
                     const fs::path& logs) {
    std::vector<std::string> argv = {homeinv, "-C", folder.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_measured(argv, logs / "child.out", logs / "child.err");
}

// SQLite's side runs in this same program, started again with --child-sqlite, so that its time and
// memory are taken in the same way as homeinv's. csv is empty for the work that reads no CSV file.
ChildRun run_sqlite(const std::string& what, const fs::path& db, const fs::path& csv, const fs::path& logs) {
    return run_measured({self_path(), "--child-sqlite", what, db.string(), csv.string()}, logs / "child.out",
                        logs / "child.err");
}

}  // namespace

// n must be the number of rows: the CSV file is written from rows, while the counts the commands
// report are compared with n.
void Companions::run(std::size_t n, const std::vector<Row>& rows) {
    const fs::path dir = root_ / ("commands-" + std::to_string(n));
    make_empty(dir);
    const fs::path csv = dir / "items.csv";
    write_items_csv(rows, csv);
    add_section("Companion commands on " + fmt_count(n) +
                " items: the homeinv binary, and SQLite (WAL, synchronous=FULL), each in a child process");
    // Each group starts with nothing left to write back, so that the syncs it times wait for its own
    // writes, not for the hundreds of megabytes the one before left behind.
    ::sync();
    import_figures(n, csv, dir);
    ::sync();
    whole_file_figures(n, dir);
    ::sync();
    small_import_figures(n, dir);
    find_figures(n, rows, dir);
    // The move waits until find_figures has read the inventory in its usual place, and comes
    // before the remove_all below, which would delete it. Without ITEM.DAT nothing is kept, and
    // small_inventory_ stays empty, which small_import_figures takes as "not run".
    if (n == kSmall && fs::exists(dir / "homeinv" / "ITEM.DAT")) {
        small_inventory_ = root_ / "inventory-10000";
        fs::rename(dir / "homeinv", small_inventory_);
    }
    if (!keep_) fs::remove_all(dir);
}

void Companions::import_figures(std::size_t n, const fs::path& csv, const fs::path& dir) {
    const std::string at = fmt_count(n);
    const fs::path inventory = dir / "homeinv", db = dir / "items.db";
    // Larger sizes get fewer runs: 5 at 10,000 items, 3 at 100,000 and 2 at 1,000,000.
    const int runs = n <= 10'000 ? 5 : n <= 100'000 ? 3 : 2;
    Series h, s;
    std::string faults;
    long long sqlite_syncs = -1;
    for (int run = 0; run < runs; ++run) {
        // Each run imports into an emptied folder, since rows already there would be skipped. The
        // emptying is not timed, because the clock starts in the starter process. The last run's
        // inventory stays for the groups that follow.
        auto homeinv = [&] {
            make_empty(inventory);
            ChildRun hr = run_homeinv(homeinv_, inventory, {"import", "items", csv.string()}, dir);
            h.add(hr);
            // A failed run has left its error in the series, so the count is checked just for runs
            // that succeeded.
            if (hr.ok && number_after(read_text(dir / "child.out"), "imported") != static_cast<long long>(n))
                faults += "homeinv did not import every row; ";
            if (!noted_starter_ && hr.ok) {
                add_note(
                    "Peak memory of a child process counts the pages its starter had resident at the exec: " +
                    fmt_mib(hr.starter_kib) + " here.");
                noted_starter_ = true;
            }
        };
        auto sqlite = [&] {
            remove_database(db);
            ChildRun sr = run_sqlite("import", db, csv, dir);
            s.add(sr);
            std::string said = read_text(dir / "child.out");
            if (sr.ok && number_after(said, "rows") != static_cast<long long>(n))
                faults += "SQLite did not import every row; ";
            // Each run replaces the number, so the last one is shown; -1 means that the child
            // printed none.
            sqlite_syncs = number_after(said, "syncs");
        };
        in_turn(static_cast<std::size_t>(run), homeinv, sqlite);
    }
    progress("  import %zu: homeinv %.3f s, SQLite %.3f s (median of %d)", n, h.median() / 1e6,
             s.median() / 1e6, runs);
    add_versus("import " + at + " rows into empty files vs SQLite", h, s, "SQLite", 1.5, true);

    std::string error;
    // The syncs are counted in an import of its own, so that tracing does not slow the timed runs.
    std::uint64_t syncs = traced_syncs(csv, dir, &error);
    std::string figure = "import " + at + ": syncs (strace -f -c)";
    std::string reference = "SQLite " + std::to_string(sqlite_syncs);
    if (!error.empty()) {
        add_row({figure, "n/a", error, "", "", "info"});
    } else if (first_size_ == 0) {
        // The first size traced successfully becomes the baseline, and later sizes must match it
        // exactly: if 10,000 rows took 12 syncs, 13 at 100,000 fail. first_size_ tells whether
        // there is a baseline, because a sync count of 0 could be a real result.
        first_size_ = n;
        first_syncs_ = syncs;
        add_row({figure, std::to_string(syncs), reference, "", "the same at every size", "info"});
    } else {
        add_row({figure, std::to_string(syncs), reference, "",
                 "= " + std::to_string(first_syncs_) + " as at " + fmt_count(first_size_),
                 verdict(syncs == first_syncs_)});
    }
    add_memory("import " + at + ": peak RSS", h, s, n == kLarge);
    if (!faults.empty()) add_error("import " + at + ": every row imported", faults);
}

// Returns 0 both for a failure and for an import without syncs, so the caller must look at *error
// first.
std::uint64_t Companions::traced_syncs(const fs::path& csv, const fs::path& dir, std::string* error) {
    if (strace_.empty()) {
        *error = "strace not installed";
        return 0;
    }
    // The traced import has a folder of its own, so the inventory in dir / "homeinv" keeps its n
    // items. The table is written outside that folder and survives its removal.
    const fs::path traced = dir / "traced", table = dir / "strace.txt";
    make_empty(traced);
    // -f follows threads and child processes too, -c asks for the summary and -o keeps it apart
    // from the program's own error output. With --seccomp-bpf, which needs -f, other system calls
    // run without a stop. strace exits with the status of the program it ran, so a failed import
    // shows in run.ok.
    ChildRun run =
        run_measured({strace_, "--seccomp-bpf", "-f", "-c", "-e", "trace=fsync,fdatasync", "-o",
                      table.string(), homeinv_, "-C", traced.string(), "import", "items", csv.string()},
                     dir / "child.out", dir / "child.err");
    fs::remove_all(traced);
    if (!run.ok) {
        *error = run.error;
        return 0;
    }
    return static_cast<std::uint64_t>(strace_calls(read_text(table)));
}

// Reads the inventory and database that import_figures left, so it must run before the small
// imports add rows to the inventory: the export is expected to hold exactly n records.
void Companions::whole_file_figures(std::size_t n, const fs::path& dir) {
    const std::string at = fmt_count(n);
    const fs::path inventory = dir / "homeinv", db = dir / "items.db";
    const fs::path exported = dir / "export.csv", report = dir / "report.prn";
    const int runs = n <= 100'000 ? 5 : 3;
    Series h_export, h_report, h_check, s_dump, s_check;
    std::string faults;
    for (int run = 0; run < runs; ++run) {
        h_export.add(run_homeinv(homeinv_, inventory, {"export", "items", "-o", exported.string()}, dir));
        s_dump.add(run_sqlite("dump", db, "", dir));
        // Read at once, because the report that follows overwrites child.out.
        if (number_after(read_text(dir / "child.out"), "rows") != static_cast<long long>(n))
            faults += "SQLite's dump missed rows; ";
        h_report.add(run_homeinv(homeinv_, inventory, {"report", "inventory", "-o", report.string()}, dir));
        h_check.add(run_homeinv(homeinv_, inventory, {"check"}, dir));
        // The inventory's warnings (serial numbers on several items: the data set has them) are
        // not faults of the files.
        {
            std::istringstream lines(read_text(dir / "child.out"));
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("warning: ", 0) != 0) {
                    // One line that is not a warning is enough; stopping here adds the fault once
                    // a run.
                    faults += "check found faults; ";
                    break;
                }
            }
        }
        s_check.add(run_sqlite("check", db, "", dir));
        if (read_text(dir / "child.out").rfind("ok\n", 0) != 0) faults += "integrity_check found faults; ";
    }
    // The header adds a line: 10,000 items need 10,001 line ends. Counting lines works because no
    // generated field holds a line end. The file is the last run's export, as each run writes to
    // the same path.
    if (count_lines(exported) != n + 1) faults += "export missed rows; ";
    progress(
        "  export, report, check %zu: homeinv %.3f, %.3f, %.3f s; SQLite dump %.3f s, integrity_check %.3f s",
        n, h_export.median() / 1e6, h_report.median() / 1e6, h_check.median() / 1e6, s_dump.median() / 1e6,
        s_check.median() / 1e6);

    // The plan is looked at once for all sizes, at the first one run.
    if (!plan_checked_) {
        plan_checked_ = true;
        std::string plan;
        {
            SqliteStore s(db, SqliteStore::Mode::kDurableWal);
            plan = s.dump_plan();
        }
        // A plan that sorts names a temporary B-tree. The dump is a fair reference for an ordered
        // export if it walks the index and has no such step.
        bool in_order = plan.find("USING INDEX item_key") != std::string::npos &&
                        plan.find("TEMP B-TREE") == std::string::npos;
        add_row({"SQLite's ordered dump reads the index in order", in_order ? "yes" : "no",
                 "EXPLAIN QUERY PLAN", "", "yes", verdict(in_order)});
        add_note("SQLite plan of the ordered dump: " + plan);
    }
    const bool target = n == kLarge;
    // Limits below 1 ask homeinv to be faster than SQLite: with 0.6, an export of 0.25 s against a
    // dump of 0.5 s has the ratio 0.5 and fits, while 0.35 s has 0.7 and does not.
    add_versus("export items " + at + " vs SQLite ordered dump", h_export, s_dump, "SQLite", 0.6, target);
    add_versus("report inventory " + at + " vs SQLite ordered dump", h_report, s_dump, "SQLite", 1.0, target);
    add_versus("check " + at + " vs SQLite integrity_check", h_check, s_check, "SQLite", 0.6, target);
    add_memory("export items " + at + ": peak RSS", h_export, s_dump, target);
    add_memory("report inventory " + at + ": peak RSS", h_report, s_dump, target);
    add_memory("check " + at + ": peak RSS", h_check, s_check, target);
    add_row({"export, check, dump, integrity_check " + at + ": results as expected",
             faults.empty() ? "yes" : "no", faults.empty() ? "every row out, no faults" : faults, "", "yes",
             checked(faults.empty())});
    fs::remove(exported);
    fs::remove(report);
}

void Companions::small_import_figures(std::size_t n, const fs::path& dir) {
    // The 10,000-item size has nothing smaller to be compared with, and its inventory is not kept
    // until this group is over. The largest size still gets a row, so that its missing target can
    // be seen.
    if (n == kSmall || small_inventory_.empty()) {
        if (n == kLarge)
            add_row({"import 100 rows into 1,000,000 vs into 10,000", "", "10,000 not run", "",
                     "h/ref <= 3.0", "n/a"});
        return;
    }
    // The same rows into both inventories, in turn: the 10,000-row import's files, copied afresh for
    // this size, and this size's.  Each import leaves its rows in, so the inventories grow by 100 items
    // a run.  The rows are new at every size: rows an inventory already holds would be skipped, and
    // the figure would set 100 additions beside none.
    const fs::path inventory = dir / "homeinv", small = dir / "homeinv-10000", few = dir / "few.csv";
    fs::remove_all(small);
    // A copy takes the imports, so the kept inventory still has its 10,000 items when the next
    // size needs it.
    fs::copy(small_inventory_, small, fs::copy_options::recursive);
    // One batch for each run, 100 * 9 = 900 rows. Mixing n into the seed gives each size a
    // different one.
    std::vector<Row> rows = distinct_rows(kFewRows * kFewRuns, seed_ ^ 0xFE3 ^ n);
    Series into_small, into_n;
    std::string faults;
    for (int run = 0; run < kFewRuns; ++run) {
        // Run 2 takes rows 200 to 299. Both inventories get the same batch, and no batch is used
        // twice.
        auto from = rows.begin() + static_cast<std::ptrdiff_t>(run * kFewRows);
        write_items_csv(std::vector<Row>(from, from + kFewRows), few);
        // Both sides use this, and it reads child.out before returning, so the other side's import
        // cannot overwrite the output first.
        auto import_into = [&](const fs::path& folder, Series& series, const char* name) {
            ChildRun r = run_homeinv(homeinv_, folder, {"import", "items", few}, dir);
            series.add(r);
            if (r.ok &&
                number_after(read_text(dir / "child.out"), "imported") != static_cast<long long>(kFewRows))
                faults += std::string("not every row imported into ") + name + "; ";
        };
        auto into_10000 = [&] { import_into(small, into_small, "10,000"); };
        auto into_this = [&] { import_into(inventory, into_n, "the larger"); };
        in_turn(static_cast<std::size_t>(run), into_10000, into_this);
    }
    fs::remove_all(small);
    progress("  import 100 rows: into %zu %.1f ms, into 10,000 %.1f ms", n, into_n.median() / 1000,
             into_small.median() / 1000);
    const std::string figure = "import 100 rows into " + fmt_count(n) + " vs into 10,000";
    // The larger inventory is the side measured and the small one the reference: 30 ms against 12
    // ms is a ratio of 2.5, within 3.0.
    add_versus(figure, into_n, into_small, "into 10,000", 3.0, n == kLarge);
    if (!faults.empty()) add_error(figure + ": every row new", faults);
}

// find reads the whole data file, whatever it looks for; the description of an item in the middle of
// the set makes it write a line or so.  Its floor is a read of ITEM.DAT from start to end in 1 MiB
// pieces, in a child process of its own as find is, the two in turn.  Targets: under 0.5 s at 100,000
// items, and at 1,000,000 within 2 times the read.
void Companions::find_figures(std::size_t n, const std::vector<Row>& rows, const fs::path& dir) {
    const fs::path inventory = dir / "homeinv", data = inventory / "ITEM.DAT";
    const std::string text = rows[rows.size() / 2].item;
    // Taken after the small imports, which make the file grow; an earlier size would not match
    // what the reading child reports. file_size throws if the file does not exist.
    const auto size = static_cast<long long>(fs::file_size(data));
    Series h, floor;
    std::string faults;
    for (int run = 0; run < 5; ++run) {
        auto find = [&] {
            // The "--" ends the options, so the text is taken as a search text whatever it starts
            // with.
            ChildRun r = run_homeinv(homeinv_, inventory, {"find", "--", text}, dir);
            h.add(r);
            if (r.ok && read_text(dir / "child.out").find(text) == std::string::npos)
                faults += "find did not list the item looked for; ";
        };
        auto read = [&] {
            ChildRun r = run_measured({self_path(), "--child-read", data.string()}, dir / "child.out",
                                      dir / "child.err");
            floor.add(r);
            if (r.ok && number_after(read_text(dir / "child.out"), "bytes") != size)
                faults += "the read did not read the whole file; ";
        };
        in_turn(static_cast<std::size_t>(run), find, read);
    }
    progress("  find %zu: %.3f s, a read of ITEM.DAT %.3f s (median of 5)", n, h.median() / 1e6,
             floor.median() / 1e6);
    const std::string at = fmt_count(n);
    const std::string figure = "find " + at + ": every item read and matched";
    // Errors come first because a run that never started counts as 0 s, which would pass the bound
    // below.
    if (!h.error.empty()) {
        add_error(figure, h.error);
    } else if (n == 100'000) {
        // The median is in microseconds, so 0.5e6 is half a second.
        add_row({figure, fmt_us(h.median()), "", "", "< 0.5 s", verdict(h.median() < 0.5e6)});
    } else {
        add_info(figure, fmt_us(h.median()));
    }
    add_versus("find " + at + " vs a sequential read of ITEM.DAT", h, floor, "read", 2.0, n == kLarge);
    if (!faults.empty()) add_error("find " + at + ": the item found, the file read", faults);
}

}  // namespace homeinv::bench
