// homeinv-bench: the speed and memory figures of homeinv's keyed files, side by side with SQLite and
// with the floors (the least work the same files allow), printed as one table.
//
//   homeinv-bench [--quick] [--sizes 10000,100000,1000000] [--changes N] [--dir DIR] [--keep]
//                 [--homeinv PATH]
//
// Every data set comes from a fixed seed.  The table is a report: the program exits 0 whatever it shows.
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "children.h"
#include "companions.h"
#include "dataset.h"
#include "floors.h"
#include "homeinv_side.h"
#include "items/item_search.h"
#include "sqlite_side.h"
#include "syncs.h"
#include "table.h"
#include "timing.h"

namespace homeinv::bench {
namespace {

namespace fs = std::filesystem;
using data::ItemRecord;

// XORed with other constants to seed the samples and the durable changes, so each use draws its
// own sequence, yet a rerun with the same sizes repeats them all.
constexpr std::uint64_t kSeed = 0x484F4D45494E56ull;  // the data sets
constexpr int kPage = 19;                             // rows of the item list
// The growth figures compare two sizes that both exceed homeinv's caches (a household's inventory fits
// in them, so a smaller size would measure the caches, not the growth of the files).
constexpr std::size_t kGrowthSmall = 100'000;
// Both growth sizes are matched exactly: run_size sets files aside at kGrowthSmall and compares at
// kGrowthLarge, so a run with 200,000 in place of 100,000 has no growth figures.
constexpr std::size_t kGrowthLarge = 1'000'000;

// The sizes must be non-empty and ascending. run takes front() as the smallest, and the growth
// figures need the 100,000 set to be made before the 1,000,000 set. The defaults and parse_sizes
// both keep to this.
struct Options {
    std::vector<std::size_t> sizes{10'000, 100'000, 1'000'000};
    std::size_t changes = 10'000;
    fs::path parent = fs::temp_directory_path();
    bool keep = false;
    std::string homeinv = HOMEINV_BINARY;  // the program whose companion commands are measured
};

// ---------------------------------------------------------------------------------------------------
// The data sets

struct Sample {
    // A record's key together with its record number. The number is only right for files loaded in
    // row order, as run_size loads them.
    ItemRecord key;
    std::int64_t recno;
};

// Draws with replacement, so a record can turn up more than once. The rows must not be empty. The
// same rows, count and seed give the same samples.
std::vector<Sample> pick_samples(const std::vector<bench::Row>& rows, std::size_t count, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<Sample> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = rng.below(rows.size());
        // Rows count from 0 and records from 1: the row at index 41 is record 42.
        out.push_back({to_record(rows[at]), static_cast<std::int64_t>(at + 1)});
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------
// BUILD

bool same_bytes(const fs::path& a, const fs::path& b) {
    // A file that cannot be opened counts as different: same starts out false, the loop is
    // skipped, and only the file that did open is closed.
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        // The lengths are compared first, so memcmp sees only bytes that both reads delivered.
        // With files of 70,000 and 65,536 bytes the first blocks agree, then 4,464 against 0 ends
        // the loop as different. Files of equal length leave by the break below when both reads
        // return 0.
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// Times the three builds one after another within each repetition, so that a slow spell of the
// machine does not fall on one contender alone, and compares the medians. It leaves the SQLite
// index in items.db, which the reads that follow rely on.
void run_build(std::size_t n, const fs::path& dir, HomeinvStore& h, SqliteStore& s) {
    // Odd counts, so the median is one of the measured runs; the larger sets take longer and get
    // fewer.
    const int reps = n <= 100'000 ? 5 : 3;
    std::vector<double> th, tf, ts;
    std::uint64_t build_syncs = 0;
    FloorBuild shape;
    for (int rep = 0; rep < reps; ++rep) {
        // Only the homeinv build lies between the two counts. Each repetition overwrites
        // build_syncs, so the table shows the count of the last one.
        std::uint64_t before = sync_count();
        th.push_back(time_us([&] { h.build(); }));
        build_syncs = sync_count() - before;
        tf.push_back(time_us([&] { shape = build_floor(dir / "ITEM.DAT", dir / "FLOOR_BUILD.K01"); }));
        // The table is loaded without an index, so the first repetition has nothing to drop. Later
        // ones drop the index outside the timing, and the last one created stays.
        if (rep > 0) s.drop_index();
        ts.push_back(time_us([&] { s.create_index(); }));
    }
    Summary sh = summarize(th), sf = summarize(tf), ss = summarize(ts);
    progress("  BUILD %zu: homeinv %.1f ms, floor %.1f ms, SQLite CREATE INDEX %.1f ms", n, sh.median / 1000,
             sf.median / 1000, ss.median / 1000);
    std::string at = fmt_count(n);
    // Only these two sizes have targets. At other sizes the same medians are shown for
    // information.
    if (n == 100'000 || n == 1'000'000) {
        add_within("BUILD " + at + " vs floor", sh.median, sf.median, "floor", 1.3);
        add_faster("BUILD " + at + " vs SQLite CREATE INDEX", sh.median, ss.median, "SQLite", 1.7);
    } else {
        // The two ratios run in opposite directions. With homeinv at 20 ms, the floor at 16 ms and
        // SQLite at 50 ms the cell reads "1.25; 2.50": homeinv over the floor, then SQLite over
        // homeinv.
        add_info("BUILD " + at + " (floor; SQLite)", fmt_us(sh.median),
                 fmt_us(sf.median) + "; " + fmt_us(ss.median),
                 format("%.2f; %.2f", sh.median / sf.median, ss.median / sh.median));
    }
    // Both files come from the last repetition and the same ITEM.DAT, so this checks that the
    // floor and homeinv did the same work before their times are set side by side.
    bool same = same_bytes(dir / "ITEM.K01", dir / "FLOOR_BUILD.K01");
    add_row({"BUILD " + at + ": ITEM.K01 equals the floor's file", same ? "equal" : "differs",
             format("%llu nodes, depth %d", static_cast<unsigned long long>(shape.nodes), shape.depth), "",
             "equal", verdict(same)});
    add_info("BUILD " + at + ": syncs", std::to_string(build_syncs));
    fs::remove(dir / "FLOOR_BUILD.K01");
}

// Starts this same program with --child-build, which main hands to child_build. The peak is then
// that of a process which builds, without the rows and stores this one holds. The caller closes
// its own HomeinvStore on the folder first.
void run_build_memory(std::size_t n, const fs::path& dir) {
    ChildRun run =
        run_measured({self_path(), "--child-build", dir.string()}, dir / "build.out", dir / "build.err");
    std::string at = fmt_count(n);
    if (!run.ok) {
        add_error("BUILD " + at + ": peak RSS of a child", run.error);
        return;
    }
    progress("  BUILD %zu in a child: peak RSS %.1f MiB, %.2f s", n, static_cast<double>(run.peak_kib) / 1024,
             run.seconds);
    // The peak is in KiB, so the bar of 64 MiB is 64 * 1024 = 65,536, and a peak of exactly that
    // misses it.
    if (n == 1'000'000)
        add_row({"BUILD " + at + ": peak RSS of a child", fmt_mib(run.peak_kib),
                 format("%.2f s run", run.seconds), "", "< 64 MiB", verdict(run.peak_kib < 64 * 1024)});
    else
        add_info("BUILD " + at + ": peak RSS of a child", fmt_mib(run.peak_kib),
                 format("%.2f s run", run.seconds));
}

// ---------------------------------------------------------------------------------------------------
// Reads

// The reads homeinv is timed on: how many records each is timed on and warmed up on first.
struct Read {
    // The table label; report_reads and add_growth build their row names from it.
    const char* name;
    std::size_t timed, warm;
    // A plain function pointer, so the lambdas in kReads must capture nothing. The result goes
    // into g_sink.
    int (*op)(HomeinvStore&, const Sample&);
};
// These values index kReads as well as the arrays in SizeResult and Growth, so a new read needs
// its name here at the same position as its entry in the table, and kReadCount has to stay last.
enum { kGet, kForward, kBackward, kDown, kPageDown, kBottom, kReadCount };
// run_growth uses these counts as indexes into its 20,000 samples without clamping them, so
// neither the timed nor the warm count may exceed 20,000. run_reads goes through first(), which
// does clamp.
const Read kReads[kReadCount] = {
    {"GET by key", 20'000, 20'000,
     [](HomeinvStore& h, const Sample& x) { return static_cast<int>(h.get_by_key(x.key)); }},
    {"SET + 19 NEXT", 5000, 5000,
     [](HomeinvStore& h, const Sample& x) { return h.page_forward(x.key, x.recno, kPage); }},
    {"SET + 19 PREVIOUS", 5000, 5000,
     [](HomeinvStore& h, const Sample& x) { return h.page_backward(x.key, x.recno, kPage); }},
    {"Down (SET + NEXT + NEXT)", 5000, 5000,
     [](HomeinvStore& h, const Sample& x) { return h.down(x.key, x.recno); }},
    {"PgDn (SET + NEXT + 19 NEXT)", 5000, 5000,
     [](HomeinvStore& h, const Sample& x) { return h.page_down(x.key, x.recno); }},
    {"Ctrl-PgDn (SET + 19 PREVIOUS)", 2000, 200,
     [](HomeinvStore& h, const Sample&) { return h.bottom_page(); }},
};

// Takes a prefix, at most the whole list: 5000 of 20,000 samples, or all of them if fewer exist.
std::vector<Sample> first(const std::vector<Sample>& samples, std::size_t count) {
    return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(count, samples.size()))};
}

// The figures of one data set, kept until every size has run. The three SQLite summaries belong to
// kGet, kForward and kBackward; the list moves are timed on homeinv alone.
struct SizeResult {
    std::size_t n = 0;
    Summary h[kReadCount];
    Summary get_s, fwd_s, back_s;
};

// The same reads at 100,000 and at 1,000,000 items, timed in turn, one record at a time, so that
// whatever slows the machine for a while slows both.
struct Growth {
    // Indexed like kReads. The reads per operation are not filled in here, since run_growth does
    // not count them.
    Summary small[kReadCount], large[kReadCount];
};

// Runs op over the warm samples untimed, then times it on each of the others separately, which
// gives a median and p99 per operation and not just an average. The timed list must not be empty,
// because the read count is divided by its size.
template <typename F>
Summary measure(const std::vector<Sample>& warm, const std::vector<Sample>& timed, F&& op) {
    for (const Sample& x : warm) op(x);
    std::vector<double> us;
    us.reserve(timed.size());
    // Taken after the warm-up, so only the timed operations count: 60,000 preads over 20,000
    // operations are reported as 3.0 each.
    std::uint64_t before = pread_count();
    for (const Sample& x : timed) us.push_back(time_us([&] { op(x); }));
    double reads = static_cast<double>(pread_count() - before) / static_cast<double>(timed.size());
    // summarize sees only the times, so the reads per operation are added to its result
    // afterwards.
    Summary s = summarize(std::move(us));
    s.reads = reads;
    return s;
}

std::int64_t g_sink = 0;  // what the reads return, so that they cannot be optimised away

// First checks that the two stores agree, then times each homeinv read and, for the three that
// have a counterpart, SQLite straight after it on the same samples. It needs the index that
// run_build left in items.db.
SizeResult run_reads(std::size_t n, const std::vector<bench::Row>& rows, HomeinvStore& h, SqliteStore& s) {
    SizeResult r;
    r.n = n;
    h.cache();
    const std::size_t k = 20'000;
    // Different seeds for the two lists, so the timed reads do not simply repeat the warmed keys
    // in the same order. Mixing in n gives each size its own draw.
    auto warm = pick_samples(rows, k, kSeed ^ 0x1111 ^ n);
    auto timed = pick_samples(rows, k, kSeed ^ 0x2222 ^ n);
    ItemRecord rec;

    // Both stores must read the same records, or the comparison means nothing.
    int mismatches = 0;
    // 300 samples with three reads each make the 900 comparisons named in the row below.
    for (std::size_t i = 0; i < 300; ++i) {
        const Sample& x = timed[i];
        std::int64_t a[kPage], b[kPage];
        // Compares only the two results of the lookup; the page reads below compare the record
        // numbers themselves.
        if (h.get_by_key(x.key) != s.get_by_key(x.key, rec)) ++mismatches;
        int na = h.page_forward(x.key, x.recno, kPage, a);
        int nb = s.page_forward(x.key, x.recno, kPage, rec, b);
        // The counts are compared first, so std::equal looks only at entries that both sides
        // filled in. Record numbers can be set against SQLite's because both stores were loaded
        // from the same rows in the same order.
        if (na != nb || !std::equal(a, a + na, b)) ++mismatches;
        na = h.page_backward(x.key, x.recno, kPage, a);
        nb = s.page_backward(x.key, x.recno, kPage, rec, b);
        if (na != nb || !std::equal(a, a + na, b)) ++mismatches;
    }
    add_row({"reads " + fmt_count(n) + ": same records as SQLite", format("%d differ", mismatches),
             "900 reads compared", "", "0 differ", checked(mismatches == 0)});

    for (int i = 0; i < kReadCount; ++i) {
        const Read& read = kReads[i];
        std::vector<Sample> w = first(warm, read.warm), t = first(timed, read.timed);
        r.h[i] = measure(w, t, [&](const Sample& x) { g_sink += read.op(h, x); });
        // The SQLite read gets the same w and t as the homeinv read just before it, so the two
        // medians differ by store and not by choice of keys.
        if (i == kGet) r.get_s = measure(w, t, [&](const Sample& x) { g_sink += s.get_by_key(x.key, rec); });
        if (i == kForward)
            r.fwd_s =
                measure(w, t, [&](const Sample& x) { g_sink += s.page_forward(x.key, x.recno, kPage, rec); });
        if (i == kBackward)
            r.back_s = measure(
                w, t, [&](const Sample& x) { g_sink += s.page_backward(x.key, x.recno, kPage, rec); });
    }
    progress("  reads %zu: GET %.2f/%.2f us, page fwd %.2f/%.2f us, page back %.2f/%.2f us (homeinv/SQLite)",
             n, r.h[kGet].median, r.get_s.median, r.h[kForward].median, r.fwd_s.median, r.h[kBackward].median,
             r.back_s.median);
    return r;
}

// Needs both stores open at once, and rows that match the files of each: the samples take their
// keys and record numbers from the rows, not from the files.
Growth run_growth(HomeinvStore& small, const std::vector<bench::Row>& small_rows, HomeinvStore& large,
                  const std::vector<bench::Row>& large_rows) {
    Growth g;
    small.cache();
    large.cache();
    const std::size_t k = 20'000;
    // The seeds are shared by the two sizes, but the draws are scaled to each set's own row count,
    // so each store is read across its whole range of records.
    auto warm_s = pick_samples(small_rows, k, kSeed ^ 0x3333);
    auto timed_s = pick_samples(small_rows, k, kSeed ^ 0x4444);
    auto warm_l = pick_samples(large_rows, k, kSeed ^ 0x3333);
    auto timed_l = pick_samples(large_rows, k, kSeed ^ 0x4444);
    for (int i = 0; i < kReadCount; ++i) {
        const Read& read = kReads[i];
        // The warm-up alternates between the stores too, so that neither is warmed long before the
        // other when the timing starts.
        for (std::size_t j = 0; j < read.warm; ++j) {
            g_sink += read.op(small, warm_s[j]);
            g_sink += read.op(large, warm_l[j]);
        }
        std::vector<double> ts, tl;
        for (std::size_t j = 0; j < read.timed; ++j) {
            // Each lambda appends to its own list, so the times stay with the right size whichever
            // of the two runs first.
            auto at_small = [&] { ts.push_back(time_us([&] { g_sink += read.op(small, timed_s[j]); })); };
            auto at_large = [&] { tl.push_back(time_us([&] { g_sink += read.op(large, timed_l[j]); })); };
            in_turn(j, at_small, at_large);
        }
        g.small[i] = summarize(std::move(ts));
        g.large[i] = summarize(std::move(tl));
    }
    progress("  reads %s and %s in turn: GET %.2f/%.2f us, PgDn %.2f/%.2f us",
             fmt_count(kGrowthLarge).c_str(), fmt_count(kGrowthSmall).c_str(), g.large[kGet].median,
             g.small[kGet].median, g.large[kPageDown].median, g.small[kPageDown].median);
    return g;
}

void add_growth(const std::optional<Growth>& growth, int read) {
    const std::string small = fmt_count(kGrowthSmall), large = fmt_count(kGrowthLarge);
    std::string figure = std::string(kReads[read].name) + ", " + large + " vs " + small + " in turn";
    if (!growth) {
        add_row({figure, "", small + " and " + large + " not both run", "", "h/ref <= 2.5", "n/a"});
        return;
    }
    add_within(figure, growth->large[read].median, growth->small[read].median, "at " + small, 2.5);
}

// Runs after the last size, because the growth figures exist only once the largest set has been
// read. The rows come out in the order of results, which is ascending.
void report_reads(const std::vector<SizeResult>& results, const std::optional<Growth>& growth) {
    // Growth rows are shown only if the large set ran. If it ran without the small one, growth is
    // empty and add_growth writes n/a.
    const bool large =
        std::any_of(results.begin(), results.end(), [](auto& r) { return r.n == kGrowthLarge; });
    add_section("Reads from random keys (median per operation; SQLite: WAL, locking_mode=EXCLUSIVE)");
    for (const SizeResult& r : results) {
        std::string at = fmt_count(r.n);
        add_faster("GET by key, " + at, r.h[kGet].median, r.get_s.median, "SQLite", 1);
        add_faster("SET + 19 NEXT, " + at, r.h[kForward].median, r.fwd_s.median, "SQLite", 1);
        add_faster("SET + 19 PREVIOUS, " + at, r.h[kBackward].median, r.back_s.median, "SQLite", 1);
    }
    if (large)
        for (int read : {kGet, kForward, kBackward}) add_growth(growth, read);

    add_section("System reads (pread calls) per operation, homeinv and SQLite: where the read time goes");
    for (const SizeResult& r : results) {
        std::string at = fmt_count(r.n);
        add_info("GET by key, " + at, format("%.1f", r.h[kGet].reads), format("%.1f SQLite", r.get_s.reads));
        add_info("SET + 19 NEXT, " + at, format("%.1f", r.h[kForward].reads),
                 format("%.1f SQLite", r.fwd_s.reads));
        add_info("SET + 19 PREVIOUS, " + at, format("%.1f", r.h[kBackward].reads),
                 format("%.1f SQLite", r.back_s.reads));
    }

    add_section("List moves of the item list (median per move)");
    for (const SizeResult& r : results) {
        for (int move : {kDown, kPageDown, kBottom}) {
            const Summary& v = r.h[move];
            std::string figure = std::string(kReads[move].name) + ", " + fmt_count(r.n);
            // The time target and the growth figure belong to 1,000,000 items; smaller sets get
            // their median and p99 for information. Times are in microseconds, so the 500 below is
            // 0.5 ms.
            if (r.n != kGrowthLarge) {
                add_info(figure, fmt_us(v.median), "p99 " + fmt_us(v.p99));
                continue;
            }
            add_row(
                {figure, fmt_us(v.median), "p99 " + fmt_us(v.p99), "", "< 0.5 ms", verdict(v.median < 500)});
            add_growth(growth, move);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// F3 in the item list

// F3 typed with the bar on the first row, for a word no item holds: the search reads every item, and the
// list beeps.  Timed in this process, on the files the reads used, as the item list calls it; median of
// five.  First, what the figure stands on: the middle item's description, looked for the same way, finds
// an item holding it no later in key order than that item.  Target at 1,000,000 items: under 100 ms.
void run_f3(std::size_t n, const std::vector<bench::Row>& rows, HomeinvStore& h) {
    using data::FileId;
    // A reference to the store's own database, not a second one: SET, NEXT and find_item below
    // move the position of the files h has open.
    data::Database& db = h.db();
    h.cache();
    // The place the search starts from. SET on the key followed by one NEXT brings the first
    // record in key order into db.ITE, from which the room, item and record number are copied.
    ItemPlace top;
    db.SET(ItemRecord::ITEM_KEY);
    db.NEXT(FileId::ITEM);
    top.room = db.ITE.ROOM;
    top.item = db.ITE.ITEM;
    top.recno = db.POINTER(FileId::ITEM);

    const std::string at = fmt_count(n);
    const ItemRecord middle = to_record(rows[rows.size() / 2]);
    const ItemSearch holding = ItemSearch::of_line(middle.ITEM.trimmed());
    const std::int64_t found = find_item(db, holding, top, false);
    // The search has to return a record, leave the file positioned on it, and have loaded one that
    // really matches. The key may be smaller than the middle item's, because another item with the
    // same description can come earlier in key order.
    const bool finds = found != 0 && db.POINTER(FileId::ITEM) == found && holding.matches(db.ITE) &&
                       item_key(db.ITE) <= item_key(middle);
    add_row({"F3 " + at + ": finds the middle item's description", finds ? "yes" : "no", "", "", "yes",
             checked(finds)});

    // The timing only means something if no description holds this word; otherwise the search
    // could stop early. missed guards that assumption.
    const ItemSearch none = ItemSearch::of_line("wardrobe");
    std::vector<double> us;
    // ORs the five results together, so a hit in any run leaves it nonzero and an error row takes
    // the place of the time.
    std::int64_t missed = 0;
    for (int run = 0; run < 5; ++run)
        us.push_back(time_us([&] { missed |= find_item(db, none, top, false); }));
    const Summary s = summarize(std::move(us));
    progress("  F3 with no match %zu: %.1f ms (median of 5)", n, s.median / 1000);
    const std::string figure = "F3 with no match, " + at + " items";
    if (missed != 0)
        add_error(figure, "an item holds \"wardrobe\"");
    else if (n == 1'000'000)
        add_row({figure, fmt_us(s.median), "", "", "< 100 ms", verdict(s.median < 100e3)});
    else
        add_info(figure, fmt_us(s.median));
}

// ---------------------------------------------------------------------------------------------------
// Durable changes

enum Kind { kAdd, kPut, kDelete };
// Indexed by Kind, so the order must match; the arrays of three in run_durable depend on the same
// numbering.
const char* const kKindName[] = {"ADD", "PUT", "DELETE"};

void run_durable(std::size_t n, std::size_t changes, const std::vector<bench::Row>& rows, const fs::path& dir,
                 HomeinvStore& h) {
    // The copies are taken before the first change, so every contender starts from the same
    // records. Each floor has its own pair of files and does not write into the other's.
    fs::copy_file(dir / "ITEM.DAT", dir / "FLOOR.DAT", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "ITEM.K01", dir / "FLOOR.K01", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "ITEM.DAT", dir / "FLOOR2.DAT", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "ITEM.K01", dir / "FLOOR2.K01", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "items.db", dir / "items-wal.db", fs::copy_options::overwrite_existing);
    {
        SyncsOff off;  // the copies only need to be on disk like the originals before the run
        ::sync();
    }
    CommitFloor floor(dir / "FLOOR.DAT", dir / "FLOOR.K01");
    // The variant the table calls the floor with fdatasync; it gets the same slots and nodes as
    // the first floor.
    CommitFloor floor_data(dir / "FLOOR2.DAT", dir / "FLOOR2.K01", true);
    // SQLite twice, on copies of the same table: the rollback journal, and WAL.
    SqliteStore rollback(dir / "items.db", SqliteStore::Mode::kDurable);
    SqliteStore wal(dir / "items-wal.db", SqliteStore::Mode::kDurableWal);
    // One SQLite store with its times and sync counts by kind. The order of the array matters: the
    // report below reads entry 0 as the rollback journal and entry 1 as WAL.
    struct SqliteTurn {
        SqliteStore& store;
        std::vector<double> times[3];
        std::uint64_t syncs[3] = {0, 0, 0};
    } sqlite[] = {{rollback, {}, {}}, {wal, {}, {}}};

    // One record that still exists, under its homeinv slot and its SQLite rowid. The two start out
    // equal, but are kept apart so that added records need not get the same number in both. One
    // rowid serves both SQLite tables.
    struct Live {
        std::int64_t recno, rowid;
    };
    std::vector<Live> live;
    live.reserve(n + changes);
    for (std::size_t i = 0; i < n; ++i)
        live.push_back({static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(i + 1)});

    Rng rng(kSeed ^ 0xD0AB1E);
    std::vector<double> th[3], tf[3], td[3];
    // The minimum starts at the largest value, so the first count replaces it.
    std::uint64_t min_syncs[3] = {~0ull, ~0ull, ~0ull}, max_syncs[3] = {0, 0, 0};
    const std::size_t per_round = 50;
    // Rounds up to whole rounds of 50 changes of each kind: 10,000 changes give (10,000 + 149) /
    // 150 = 67 rounds, or 10,050 changes. The max keeps one round even for --changes 0.
    const std::size_t rounds = std::max<std::size_t>(1, (changes + 3 * per_round - 1) / (3 * per_round));

    for (std::size_t round = 0; round < rounds; ++round) {
        // Adding comes first and deleting last, so each round ends with as many records as it
        // began with. It also means at least n + 50 records exist when 50 distinct targets are
        // drawn, so the drawing ends even for a tiny data set.
        for (int kind = kAdd; kind <= kDelete; ++kind) {
            // The records this round changes, and what it changes them to.
            std::vector<std::size_t> targets;
            std::vector<ItemRecord> added;
            std::vector<std::string> items;
            for (std::size_t i = 0; i < per_round; ++i) {
                if (kind == kAdd) {
                    // A copy of a random row with a new description, so the other fields of an
                    // added record keep the spread of the data set.
                    bench::Row row = rows[rng.below(rows.size())];
                    row.item = make_description(rng);
                    added.push_back(to_record(row));
                } else {
                    std::size_t at;
                    // Draws again until the target is new to this batch. A repeated target would
                    // delete the same record twice and upset the removal from live below.
                    do at = rng.below(live.size());
                    while (std::find(targets.begin(), targets.end(), at) != targets.end());
                    targets.push_back(at);
                    items.push_back(make_description(rng));
                }
            }
            // homeinv
            std::vector<std::int64_t> slots;
            for (std::size_t i = 0; i < per_round; ++i) {
                std::uint64_t before = sync_count();
                std::int64_t slot = 0;
                if (kind == kAdd) {
                    th[kind].push_back(time_us([&] { slot = h.add(added[i]); }));
                } else {
                    slot = live[targets[i]].recno;
                    h.select(slot);
                    // Counted anew after select, so that only the change itself is charged with
                    // syncs; select is outside the timing as well.
                    before = sync_count();
                    if (kind == kPut)
                        th[kind].push_back(time_us([&] { h.put_item(items[i]); }));
                    else
                        th[kind].push_back(time_us([&] { h.remove(); }));
                }
                std::uint64_t used = sync_count() - before;
                min_syncs[kind] = std::min(min_syncs[kind], used);
                max_syncs[kind] = std::max(max_syncs[kind], used);
                // Kept in the order of the changes: the floors replay these slots, and after an
                // ADD slots[i] is paired with the rowid of the same record.
                slots.push_back(slot);
            }
            // the floor, on the same slots
            for (std::int64_t slot : slots) {
                // Nodes are numbered from 1: with 3 nodes the draw of 0 to 2 becomes 1 to 3. Both
                // floors commit the same slot and node, so they differ only in how they do it.
                std::uint32_t node = 1 + static_cast<std::uint32_t>(rng.below(floor.nodes()));
                tf[kind].push_back(time_us([&] { floor.commit(static_cast<std::uint32_t>(slot), node); }));
                td[kind].push_back(
                    time_us([&] { floor_data.commit(static_cast<std::uint32_t>(slot), node); }));
            }
            // SQLite in both modes; the two tables take the same changes, so they number rows alike.
            std::vector<std::int64_t> rowids[2];
            for (int mode = 0; mode < 2; ++mode) {
                SqliteTurn& turn = sqlite[mode];
                for (std::size_t i = 0; i < per_round; ++i) {
                    std::uint64_t before = sync_count();
                    if (kind == kAdd) {
                        std::int64_t rowid = 0;
                        turn.times[kind].push_back(time_us([&] { rowid = turn.store.insert(added[i]); }));
                        rowids[mode].push_back(rowid);
                    } else if (kind == kPut) {
                        turn.times[kind].push_back(
                            time_us([&] { turn.store.update_item(live[targets[i]].rowid, items[i]); }));
                    } else {
                        turn.times[kind].push_back(
                            time_us([&] { turn.store.remove(live[targets[i]].rowid); }));
                    }
                    turn.syncs[kind] += sync_count() - before;
                }
            }
            // live holds a single rowid for both tables, so if they numbered an added row
            // differently, later updates and deletes would hit different records. For PUT and
            // DELETE both lists are empty and the test passes.
            if (rowids[0] != rowids[1]) throw std::runtime_error("the two SQLite tables numbered rows apart");
            if (kind == kAdd)
                for (std::size_t i = 0; i < per_round; ++i) live.push_back({slots[i], rowids[0][i]});
            if (kind == kDelete) {
                // From the highest index down, because each removal moves the last entry into the
                // gap. With five entries and targets 1 and 4, entry 4 is popped first and entry 3
                // then fills place 1. In ascending order the deleted entry 4 would move to place
                // 1, and index 4 would no longer exist.
                std::sort(targets.rbegin(), targets.rend());
                for (std::size_t at : targets) {
                    live[at] = live.back();
                    live.pop_back();
                }
            }
        }
    }

    std::string at = fmt_count(n);
    // The number of changes really made, which rounding can lift above --changes.
    std::size_t done = 3 * per_round * rounds;
    add_section("Durable changes: " + fmt_count(done) + " on " + at +
                " items (the bar: the floor, a bare two-file commit; beside it SQLite, synchronous=FULL, "
                "rollback journal and WAL)");
    std::vector<double> all_h, all_f, all_d, all_s, all_w;
    auto append = [](std::vector<double>& to, const std::vector<double>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    for (int kind = kAdd; kind <= kDelete; ++kind) {
        std::string name = kKindName[kind];
        // True only if every single change took two syncs; an average of 2 could hide a change
        // with one and another with three.
        bool exact = min_syncs[kind] == 2 && max_syncs[kind] == 2;
        // A single number if all changes agree, otherwise a range such as "2 to 3".
        std::string syncs = min_syncs[kind] == max_syncs[kind]
                                ? std::to_string(min_syncs[kind])
                                : std::to_string(min_syncs[kind]) + " to " + std::to_string(max_syncs[kind]);
        auto per_change = [&](const SqliteTurn& turn) {
            return static_cast<double>(turn.syncs[kind]) / static_cast<double>(turn.times[kind].size());
        };
        add_row({name + ": syncs per change", syncs,
                 format("SQLite %.1f, WAL %.1f", per_change(sqlite[0]), per_change(sqlite[1])), "",
                 "exactly 2", verdict(exact)});
        Summary sh = summarize(th[kind]), sf = summarize(tf[kind]), ss = summarize(sqlite[0].times[kind]),
                sw = summarize(sqlite[1].times[kind]);
        add_within(name + ": median vs floor", sh.median, sf.median, "floor", 1.3);
        add_ratio_info(name + ": median vs SQLite", sh.median, ss.median, "SQLite");
        add_ratio_info(name + ": median vs SQLite WAL", sh.median, sw.median, "WAL");
        append(all_h, th[kind]);
        append(all_f, tf[kind]);
        append(all_d, td[kind]);
        append(all_s, sqlite[0].times[kind]);
        append(all_w, sqlite[1].times[kind]);
        progress("  %s: homeinv %.1f us, floor %.1f us, SQLite %.1f us, WAL %.1f us (median); syncs %s",
                 name.c_str(), sh.median, sf.median, ss.median, sw.median, syncs.c_str());
    }
    // Medians over all changes pooled, not averages of the three medians. Each kind adds the same
    // number of times, so they weigh alike.
    Summary sh = summarize(all_h), sf = summarize(all_f), ss = summarize(all_s), sd = summarize(all_d),
            sw = summarize(all_w);
    add_within("all changes: median vs floor", sh.median, sf.median, "floor", 1.3);
    add_ratio_info("all changes: median vs the floor with fdatasync", sh.median, sd.median, "floor");
    add_ratio_info("all changes: median vs SQLite", sh.median, ss.median, "SQLite");
    add_ratio_info("all changes: median vs SQLite WAL", sh.median, sw.median, "WAL");
    // Times are in microseconds, so 5000 is 5 ms.
    auto over = [](const std::vector<double>& v) {
        return static_cast<long>(std::count_if(v.begin(), v.end(), [](double us) { return us >= 5000; }));
    };
    // The worst change is the disk's worst stall as much as ours: it is set beside the floor's.
    add_info("worst change of " + fmt_count(all_h.size()), fmt_us(sh.max),
             "floor " + fmt_us(sf.max) + ", SQLite " + fmt_us(ss.max) + ", WAL " + fmt_us(sw.max),
             format("%.2f", sh.max / sf.max));
    add_info("changes of 5 ms or more (disk stalls hit all)", format("%ld", over(all_h)),
             format("floor %ld, SQLite %ld, WAL %ld", over(all_f), over(all_s), over(all_w)));
    add_info("p99 of the changes", fmt_us(sh.p99),
             "floor " + fmt_us(sf.p99) + ", SQLite " + fmt_us(ss.p99) + ", WAL " + fmt_us(sw.p99));
}

// ---------------------------------------------------------------------------------------------------
// One size

std::vector<SizeResult> g_reads;
// Filled by run_size at 1,000,000 items and read by report_reads at the end. It stays empty unless
// the 100,000 set ran too.
std::optional<Growth> g_growth;

// Takes one data set through all its measurements, and the order matters. BUILD leaves the index
// that the SQLite reads use, the reads and the growth copies need the files as loaded, and the
// durable changes alter them, so these come after.
void run_size(std::size_t n, const fs::path& root, const Options& opt, bool durable, Companions& companions) {
    progress("size %zu", n);
    fs::path dir = root / std::to_string(n);
    fs::create_directories(dir);
    std::vector<bench::Row> rows = make_rows(n, kSeed);
    add_section("Data set of " + fmt_count(n) + " items");

    // homeinv: every record through ADD, without syncs (the data set need not be durable).
    auto h = std::make_optional<HomeinvStore>(dir);
    double load_us;
    {
        // Covers the load only; the block ends before BUILD, whose syncs are counted.
        SyncsOff off;
        load_us = time_us([&] {
            h->create();
            for (const bench::Row& row : rows) h->add(to_record(row));
        });
    }
    // SQLite: the same rows, numbered as homeinv numbers them.
    double sqlite_load_us;
    {
        // The block closes this connection before the later ones open the same file, each in its
        // own mode.
        SqliteStore s(dir / "items.db", SqliteStore::Mode::kLoading);
        sqlite_load_us = time_us([&] {
            s.create_table();
            s.load(rows);
        });
    }
    add_info("load through ADD, no syncs (SQLite: one transaction, no index)", fmt_us(load_us),
             fmt_us(sqlite_load_us));
    progress("  loaded: homeinv %.2f s, SQLite %.2f s", load_us / 1e6, sqlite_load_us / 1e6);

    // BUILD: first alone in a child process for its memory, with our copy of the files closed.
    h.reset();
    {
        SyncsOff off;
        ::sync();
    }
    run_build_memory(n, dir);
    // A new store on the same folder, opened and not created, because the files with the loaded
    // records are already there.
    h.emplace(dir);
    h->open();
    {
        SqliteStore s(dir / "items.db", SqliteStore::Mode::kDurable);
        run_build(n, dir, *h, s);
    }

    {
        SqliteStore s(dir / "items.db", SqliteStore::Mode::kReading);
        // The statements are the same at every size, so their plans are checked once. In a SQLite
        // plan SEARCH means that only part of a table or index is visited, where SCAN would read
        // all of it and make the comparison unfair.
        if (n == opt.sizes.front()) {
            auto plans = s.read_plans();
            bool searches = std::all_of(plans.begin(), plans.end(), [](const std::string& p) {
                return p.find("SEARCH") != std::string::npos;
            });
            add_row({"SQLite read statements search the index", searches ? "yes" : "no", "EXPLAIN QUERY PLAN",
                     "", "yes", verdict(searches)});
            for (const std::string& p : plans) add_note("SQLite plan: " + p);
        }
        g_reads.push_back(run_reads(n, rows, *h, s));
    }
    // Follows the reads and precedes the durable changes, so the search runs over the data set
    // exactly as loaded and rows still describes it.
    run_f3(n, rows, *h);
    // The growth figures read the smaller set's files again beside the larger, as the reads found them.
    const fs::path small = root / ("growth-" + std::to_string(kGrowthSmall));
    // The copy lies beside the size folders, not in one, so it outlives this size's folder. It is
    // taken before the durable changes, so it still matches freshly made rows.
    if (n == kGrowthSmall) {
        fs::create_directories(small);
        for (const char* name : {"ITEM.DAT", "ITEM.K01"}) fs::copy_file(dir / name, small / name);
    }
    if (n == kGrowthLarge && fs::exists(small)) {
        {
            HomeinvStore h_small(small);
            h_small.open();
            // The same count and seed reproduce the rows the copied files were loaded from, so
            // keys and record numbers drawn from them fit. The block closes the small store before
            // its folder is removed.
            g_growth = run_growth(h_small, make_rows(kGrowthSmall, kSeed), *h, rows);
        }
        fs::remove_all(small);
    }

    if (durable) run_durable(n, opt.changes, rows, dir, *h);
    // Closes the files before the companion commands run and before the folder is deleted.
    h.reset();
    companions.run(n, rows);
    if (!opt.keep) fs::remove_all(dir);
}

std::string filesystem_name(const fs::path& p) {
    // Names the filesystem by its type number, because the cost of a sync depends on it. If statfs
    // fails the name is "unknown"; a type not listed is printed as its number in hex.
    struct statfs st {};
    if (statfs(p.c_str(), &st) != 0) return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0xEF53:
            return "ext2/3/4";
        case 0x58465342:
            return "xfs";
        case 0x9123683E:
            return "btrfs";
        case 0x01021994:
            return "tmpfs (syncs cost nothing here: durable figures are meaningless)";
        case 0x794C7630:
            return "overlayfs";
        default:
            return format("type 0x%lx", static_cast<unsigned long>(st.f_type));
    }
}

// Prints the help to stderr and returns 2, which run passes on as the exit status, apart from the
// 1 that stands for a failure.
int usage() {
    std::fprintf(stderr,
                 "usage: homeinv-bench [--quick] [--sizes N,N,...] [--changes N] [--dir DIR] [--keep]\n"
                 "                     [--homeinv PATH]\n"
                 "  --quick      sizes 10,000 and 100,000 only\n"
                 "  --sizes      item counts of the data sets (default 10000,100000,1000000)\n"
                 "  --changes    durable changes per store (default 10000)\n"
                 "  --dir        where to make the temporary folder (default the system's temporary folder)\n"
                 "  --keep       keep the files made\n"
                 "  --homeinv    the homeinv program whose commands are measured (default the one built\n"
                 "               beside this program)\n");
    return 2;
}

// Turns "100000,10000,10000" into 10,000 and 100,000. The result has at least one size, since an
// empty text is refused like any other empty part.
std::vector<std::size_t> parse_sizes(const std::string& text) {
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    // The <= lets the loop run once more when at stands at the end of the text, so a trailing
    // comma yields an empty part and is refused instead of ignored.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        unsigned long long v = std::strtoull(part.c_str(), &end, 10);
        // Trailing characters such as the x in "12x" stop strtoull early and leave *end nonzero. A
        // number too large for the type, or a negative one, comes back as a huge value and fails
        // the upper limit.
        if (part.empty() || *end != '\0' || v == 0 || v > 10'000'000)
            throw std::invalid_argument("--sizes: not an item count: " + part);
        sizes.push_back(v);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Ascending order is what front() and the growth comparison rely on. Duplicates go because
    // each size has a folder named after its count and would be measured twice.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

int run(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the value as it returns it, so the loop does not take the value for an
        // option. An option at the end of the line throws, and main reports it.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        // Options apply from left to right, so of --quick and --sizes the later one wins.
        if (a == "--quick")
            opt.sizes = {10'000, 100'000};
        else if (a == "--sizes")
            opt.sizes = parse_sizes(value());
        else if (a == "--changes")
            opt.changes = std::stoul(value());
        else if (a == "--dir")
            opt.parent = value();
        else if (a == "--keep")
            opt.keep = true;
        else if (a == "--homeinv")
            opt.homeinv = value();
        else
            return usage();
    }

    // mkdtemp replaces the X characters in this string with the name it chose, so pattern holds
    // the real path only after the call.
    std::string pattern = (opt.parent / "homeinv-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + opt.parent.string());
    fs::path root = pattern;
    progress("working in %s (%s)", root.c_str(), filesystem_name(root).c_str());

    std::int64_t t0 = now_ns();
    // The durable changes run at one size only: at 10,000 if it is among the sizes, otherwise at
    // the smallest. Sizes 1,000 and 10,000 choose 10,000; sizes 5,000 and 100,000 choose 5,000.
    std::size_t durable_size = opt.sizes.front();
    for (std::size_t n : opt.sizes)
        if (n == 10'000) durable_size = n;
    try {
        // Lives inside the try, so it is destroyed before the handler removes the folder it was
        // given.
        Companions companions(root, opt.homeinv, kSeed, opt.keep);
        for (std::size_t n : opt.sizes) run_size(n, root, opt, n == durable_size, companions);
    } catch (...) {
        // Takes the form of remove_all that reports through an error code, so a failed clean-up
        // cannot throw and hide the exception passed on below.
        std::error_code ignored;
        if (!opt.keep) fs::remove_all(root, ignored);
        throw;
    }
    report_reads(g_reads, g_growth);
    // A use of g_sink that the compiler cannot drop, which keeps the reads behind it alive. At
    // worst it writes one space to stderr.
    if (g_sink == 42) std::fputc(' ', stderr);
    if (!opt.keep) fs::remove_all(root);

    std::printf("homeinv-bench: keyed files (ITEM.DAT + ITEM.K01) against SQLite %s and the floors\n",
                sqlite3_libversion());
    // Asks about the parent folder, because root has already been removed unless --keep was given.
    std::printf("folder %s on %s; %ld processors; fixed seed 0x%llx; run %.1f s\n\n", root.c_str(),
                filesystem_name(opt.parent).c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                static_cast<unsigned long long>(kSeed), static_cast<double>(now_ns() - t0) / 1e9);
    // A report whatever its figures say; 1 only when what they stand on went wrong.
    return print_table() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace homeinv::bench

// The child modes come before normal option parsing, since run would answer them with the usage
// text. They let the program start itself as a separate process, as run_build_memory does with
// --child-build.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child-build") == 0) return homeinv::bench::child_build(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--child-read") == 0) return homeinv::bench::child_read(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "--child-sqlite") == 0)
        return homeinv::bench::child_sqlite(argv[2], argv[3], argv[4]);
    // Takes any number of further arguments and passes the whole argument list on, unlike the
    // modes above with their fixed counts.
    if (argc >= 2 && std::strcmp(argv[1], "--spawn") == 0) return homeinv::bench::spawn_measured(argc, argv);
    try {
        return homeinv::bench::run(argc, argv);
    } catch (const std::exception& e) {
        // After a failure the rows gathered so far are still printed, so a long run is not lost,
        // and the exit status is 1 whatever print_table returns.
        std::fprintf(stderr, "homeinv-bench: %s\n", e.what());
        homeinv::bench::print_table();
        return 1;
    }
}
