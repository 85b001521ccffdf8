#include "sqlite_side.h"

#include <cstdio>
#include <stdexcept>

#include "csv_file.h"
#include "syncs.h"

namespace homeinv::bench {

namespace {

// Among items with the same room and item, the lowest rowid is returned.
const char kGet[] =
    "SELECT rowid, room, item, value, ser_no FROM items"
    " WHERE room = ?1 COLLATE NOCASE AND item = ?2 COLLATE NOCASE"
    " ORDER BY room COLLATE NOCASE, item COLLATE NOCASE, rowid LIMIT 1";
// Row values with the collation on the right-hand side let SQLite seek in the index; with the
// collation on the left it scans.
const char kForward[] =
    "SELECT rowid, room, item, value, ser_no FROM items"
    " WHERE (room, item, rowid) >= (?1 COLLATE NOCASE, ?2 COLLATE NOCASE, ?3)"
    " ORDER BY room COLLATE NOCASE, item COLLATE NOCASE, rowid LIMIT ?4";
// All three columns run DESC, the exact reverse of the index, so SQLite can walk it backwards
// without a sort. Because of <= the given row itself comes first if it exists.
const char kBackward[] =
    "SELECT rowid, room, item, value, ser_no FROM items"
    " WHERE (room, item, rowid) <= (?1 COLLATE NOCASE, ?2 COLLATE NOCASE, ?3)"
    " ORDER BY room COLLATE NOCASE DESC, item COLLATE NOCASE DESC, rowid DESC LIMIT ?4";

// The ordered dump: the index's columns first, then the rowid, as the index holds its entries.
const char kDump[] =
    "SELECT rowid, room, item, value, ser_no FROM items"
    " ORDER BY room COLLATE NOCASE, item COLLATE NOCASE, rowid";

void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the text may be a temporary that is gone
    // before the statement runs.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void fill(sqlite3_stmt* st, data::ItemRecord& rec) {
    auto text = [&](int col) {
        // The text is fetched before its length, because fetching may convert the value and change
        // the byte count. The pointer holds only until the next step or reset, so fill() must run
        // before either.
        const unsigned char* p = sqlite3_column_text(st, col);
        return std::string_view(reinterpret_cast<const char*>(p),
                                static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    };
    rec.ROOM = text(1);
    rec.ITEM = text(2);
    rec.VALUE = sqlite3_column_int64(st, 3);
    rec.SER_NO = text(4);
}

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& file, Mode mode) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open " + file.string() + ": " + sqlite3_errmsg(db_));
    switch (mode) {
        case Mode::kDurable:
            // With a rollback journal and FULL, a commit waits for its syncs, as the timed changes
            // of the other store do.
            exec("PRAGMA journal_mode=DELETE");
            exec("PRAGMA synchronous=FULL");
            break;
        case Mode::kDurableWal:
            exec("PRAGMA journal_mode=WAL");
            // FULL matters here: with NORMAL, WAL mode would not sync the log at each commit.
            exec("PRAGMA synchronous=FULL");
            break;
        case Mode::kReading:
            // Set before WAL is first used, so that SQLite can keep the WAL index in its own
            // memory instead of a shared file.
            exec("PRAGMA locking_mode=EXCLUSIVE");
            exec("PRAGMA journal_mode=WAL");
            break;
        case Mode::kLoading:
            // With neither journal nor syncs a crash can ruin the file and a rollback is not
            // possible, so this mode suits only data that can be loaded again.
            exec("PRAGMA journal_mode=OFF");
            exec("PRAGMA synchronous=OFF");
            break;
    }
}

SqliteStore::~SqliteStore() {
    // Statements go first, since sqlite3_close refuses to close while any are left. Those never
    // prepared are null, which sqlite3_finalize ignores.
    for (sqlite3_stmt* st : {insert_, update_, delete_, get_, forward_, backward_}) sqlite3_finalize(st);
    sqlite3_close(db_);
}

void SqliteStore::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // The message belongs to SQLite and must be freed, so it is copied before the throw.
        std::string text = msg ? msg : "?";
        sqlite3_free(msg);
        throw std::runtime_error(std::string("sqlite: ") + sql + ": " + text);
    }
}

sqlite3_stmt* SqliteStore::prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite prepare: ") + sql + ": " + sqlite3_errmsg(db_));
    return st;
}

// For statements that return no rows. Outside a BEGIN the step also commits, so the cost of the
// syncs falls inside this call. The reset makes the statement ready for new values.
void SqliteStore::step_done(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE)
        throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
    sqlite3_reset(st);
}

void SqliteStore::create_table() {
    exec(
        "CREATE TABLE items(room TEXT NOT NULL, item TEXT NOT NULL, value INTEGER NOT NULL, ser_no TEXT NOT "
        "NULL)");
}

// Rowids are given out from 1 in the order of rows, so the third row is rowid 3; the table must
// not hold these rowids already. One transaction covers all rows, which avoids a commit for each.
void SqliteStore::load(const std::vector<Row>& rows) {
    exec("BEGIN");
    sqlite3_stmt* st =
        prepare("INSERT INTO items(rowid, room, item, value, ser_no) VALUES(?1, ?2, ?3, ?4, ?5)");
    std::int64_t rowid = 0;
    for (const Row& row : rows) {
        sqlite3_bind_int64(st, 1, ++rowid);
        bind_text(st, 2, row.room);
        bind_text(st, 3, row.item);
        sqlite3_bind_int64(st, 4, row.value);
        bind_text(st, 5, row.ser_no);
        step_done(st);
    }
    sqlite3_finalize(st);
    exec("COMMIT");
}

void SqliteStore::create_index() {
    // The collation must match the one in the queries, or SQLite cannot use the index for them.
    // Each index entry ends with the rowid, which is why the queries can also order by it.
    exec("CREATE INDEX item_key ON items(room COLLATE NOCASE, item COLLATE NOCASE)");
}

void SqliteStore::drop_index() {
    exec("DROP INDEX IF EXISTS item_key");
}

void SqliteStore::prepare_statements() {
    // get_ is tested on behalf of all six statements, which are prepared together. The table must
    // exist by now, as SQLite checks the names when it prepares.
    if (get_) return;
    insert_ = prepare("INSERT INTO items(room, item, value, ser_no) VALUES(?1, ?2, ?3, ?4)");
    update_ = prepare("UPDATE items SET item = ?2 WHERE rowid = ?1");
    delete_ = prepare("DELETE FROM items WHERE rowid = ?1");
    get_ = prepare(kGet);
    forward_ = prepare(kForward);
    backward_ = prepare(kBackward);
}

void SqliteStore::insert_values(std::string_view room, std::string_view item, std::int64_t value,
                                std::string_view ser_no) {
    prepare_statements();
    bind_text(insert_, 1, room);
    bind_text(insert_, 2, item);
    sqlite3_bind_int64(insert_, 3, value);
    bind_text(insert_, 4, ser_no);
    step_done(insert_);
}

std::int64_t SqliteStore::insert(const data::ItemRecord& rec) {
    // Trailing blanks are cut because NOCASE ignores case but not blanks: "Attic" and "Attic  "
    // would be different keys. The lookups trim their keys in the same way.
    insert_values(rec.ROOM.trimmed(), rec.ITEM.trimmed(), rec.VALUE.get(), rec.SER_NO.trimmed());
    return sqlite3_last_insert_rowid(db_);
}

void SqliteStore::update_item(std::int64_t rowid, const std::string& item) {
    prepare_statements();
    sqlite3_bind_int64(update_, 1, rowid);
    bind_text(update_, 2, item);
    step_done(update_);
}

void SqliteStore::remove(std::int64_t rowid) {
    prepare_statements();
    sqlite3_bind_int64(delete_, 1, rowid);
    step_done(delete_);
}

int SqliteStore::read_rows(sqlite3_stmt* st, int count, data::ItemRecord& rec, std::int64_t* rowids) {
    int n = 0;
    int rc;
    // count is tested before the step, so no row beyond the last wanted one is fetched. rec is
    // overwritten by each row and ends up holding the last.
    while (n < count && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        fill(st, rec);
        if (rowids) rowids[n] = sqlite3_column_int64(st, 0);
        ++n;
    }
    // Needed even when all rows were read: a statement left in mid-run keeps its read transaction
    // open and refuses new bindings.
    sqlite3_reset(st);
    return n;
}

std::int64_t SqliteStore::get_by_key(const data::ItemRecord& key, data::ItemRecord& rec) {
    prepare_statements();
    bind_text(get_, 1, key.ROOM.trimmed());
    bind_text(get_, 2, key.ITEM.trimmed());
    std::int64_t rowid = 0;
    // 0 stands for not found; load() never gives out that rowid.
    return read_rows(get_, 1, rec, &rowid) ? rowid : 0;
}

int SqliteStore::page_forward(const data::ItemRecord& key, std::int64_t rowid, int count,
                              data::ItemRecord& rec, std::int64_t* rowids) {
    prepare_statements();
    bind_text(forward_, 1, key.ROOM.trimmed());
    bind_text(forward_, 2, key.ITEM.trimmed());
    sqlite3_bind_int64(forward_, 3, rowid);
    // The same count limits the query and the reading loop.
    sqlite3_bind_int(forward_, 4, count);
    return read_rows(forward_, count, rec, rowids);
}

int SqliteStore::page_backward(const data::ItemRecord& key, std::int64_t rowid, int count,
                               data::ItemRecord& rec, std::int64_t* rowids) {
    prepare_statements();
    bind_text(backward_, 1, key.ROOM.trimmed());
    bind_text(backward_, 2, key.ITEM.trimmed());
    sqlite3_bind_int64(backward_, 3, rowid);
    sqlite3_bind_int(backward_, 4, count);
    return read_rows(backward_, count, rec, rowids);
}

std::string SqliteStore::joined_column(const std::string& sql, int column) {
    sqlite3_stmt* st = prepare(sql.c_str());
    std::string text;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (!text.empty()) text += "; ";
        text += reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    }
    sqlite3_finalize(st);
    return text;
}

// The plan's lines are the fourth column of EXPLAIN QUERY PLAN.
std::vector<std::string> SqliteStore::read_plans() {
    // Built from the same texts that prepare_statements() uses, so the plans belong to the queries
    // that are run. EXPLAIN QUERY PLAN does not execute them, so the parameters can stay unbound.
    std::vector<std::string> plans;
    for (const char* sql : {kGet, kForward, kBackward})
        plans.push_back(joined_column(std::string("EXPLAIN QUERY PLAN ") + sql, 3));
    return plans;
}

std::size_t SqliteStore::import_csv(const std::filesystem::path& csv) {
    CsvFileReader in(csv);
    std::vector<std::string> fields;
    // The header line is read and dropped; a file without one is an error.
    if (!in.next(fields)) throw std::runtime_error(csv.string() + ": no header");
    // All rows share one transaction. If a bad line throws, COMMIT is not reached and closing the
    // store rolls back the rows inserted so far.
    exec("BEGIN");
    std::size_t rows = 0;
    while (in.next(fields)) {
        if (fields.size() != 4)
            throw std::runtime_error(csv.string() + ":" + std::to_string(in.line()) + ": not 4 fields");
        insert_values(fields[0], fields[1], std::stoll(fields[2]), fields[3]);
        ++rows;
    }
    exec("COMMIT");
    return rows;
}

std::size_t SqliteStore::dump_ordered() {
    sqlite3_stmt* st = prepare(kDump);
    data::ItemRecord rec;
    std::size_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Every row is copied out into rec, so the dump includes the cost of reading the columns
        // and not only of stepping.
        fill(st, rec);
        ++rows;
    }
    sqlite3_finalize(st);
    // rc still holds the result of the last step, so a read error is not taken for the end of the
    // rows.
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite dump: ") + sqlite3_errmsg(db_));
    return rows;
}

std::string SqliteStore::dump_plan() {
    return joined_column(std::string("EXPLAIN QUERY PLAN ") + kDump, 3);
}

std::string SqliteStore::integrity_check() {
    return joined_column("PRAGMA integrity_check", 0);
}

int child_sqlite(const std::string& what, const std::filesystem::path& db, const std::filesystem::path& csv) {
    // Tested before the store is opened, because opening would create a missing database file.
    if (what != "import" && what != "dump" && what != "check") {
        std::fprintf(stderr, "--child-sqlite: import, dump or check, not %s\n", what.c_str());
        return 2;
    }
    try {
        std::string result;
        {
            SqliteStore s(db, SqliteStore::Mode::kDurableWal);
            if (what == "import") {
                s.create_table();
                // The index is there before the import, so every insert also maintains it.
                s.create_index();
                result = "rows " + std::to_string(s.import_csv(csv));
            } else if (what == "dump") {
                result = "rows " + std::to_string(s.dump_ordered());
            } else {
                result = s.integrity_check();
            }
        }  // closed: the last connection copies the WAL into the database and syncs it
        // sync_count() is read after the block has closed the store, so the syncs made while
        // closing are counted too.
        std::printf("%s\nsyncs %llu\n", result.c_str(), static_cast<unsigned long long>(sync_count()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace homeinv::bench
