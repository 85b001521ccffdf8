// The reference store: SQLite with the item table's four columns, the record number as rowid, and the
// item key as an index on room and item without regard to case.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/record.h"
#include "dataset.h"

namespace homeinv::bench {

class SqliteStore {
  public:
    enum class Mode {
        kDurable,     // journal_mode=DELETE, synchronous=FULL: the default durable mode
        kDurableWal,  // journal_mode=WAL, synchronous=FULL: what a careful user of WAL picks
        kReading,     // journal_mode=WAL, locking_mode=EXCLUSIVE
        kLoading,     // no journal, no syncs: only for making the data set
    };

    SqliteStore(const std::filesystem::path& file, Mode mode);
    ~SqliteStore();
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Making the data set: the table without its index, rows numbered 1..n.
    void create_table();
    void load(const std::vector<Row>& rows);
    void create_index();
    void drop_index();

    // One change per transaction; return the rowid added.
    std::int64_t insert(const data::ItemRecord& rec);
    void update_item(std::int64_t rowid, const std::string& item);
    void remove(std::int64_t rowid);

    // Reads, each filling rec with the record read; they return the rowids read.
    std::int64_t get_by_key(const data::ItemRecord& key, data::ItemRecord& rec);
    int page_forward(const data::ItemRecord& key, std::int64_t rowid, int count, data::ItemRecord& rec,
                     std::int64_t* rowids = nullptr);
    int page_backward(const data::ItemRecord& key, std::int64_t rowid, int count, data::ItemRecord& rec,
                      std::int64_t* rowids = nullptr);

    // The query plans of the read statements, for the check that they search the index.
    std::vector<std::string> read_plans();

    // The companion commands' counterparts.  The items of a CSV file as `homeinv export items` writes
    // it, added by a prepared INSERT in one transaction (the table and its index made beforehand);
    // returns the rows added.
    std::size_t import_csv(const std::filesystem::path& csv);
    // Every row in the index's order, each copied out into a record; returns the rows read.
    std::size_t dump_ordered();
    std::string dump_plan();
    // PRAGMA integrity_check: "ok", or the faults it lists.
    std::string integrity_check();

  private:
    sqlite3_stmt* prepare(const char* sql);
    void exec(const char* sql);
    // One column of every row the statement gives, joined by "; ".
    std::string joined_column(const std::string& sql, int column);
    void step_done(sqlite3_stmt* st);
    int read_rows(sqlite3_stmt* st, int count, data::ItemRecord& rec, std::int64_t* rowids);
    void prepare_statements();
    void insert_values(std::string_view room, std::string_view item, std::int64_t value,
                       std::string_view ser_no);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
    sqlite3_stmt* forward_ = nullptr;
    sqlite3_stmt* backward_ = nullptr;
};

// The child mode --child-sqlite import|dump|check DB [CSV]: one of the three above in a process of its
// own (WAL, synchronous=FULL), so that its time and memory can be set beside a companion command's.
// Prints what it did on standard output; returns the exit code.
int child_sqlite(const std::string& what, const std::filesystem::path& db, const std::filesystem::path& csv);

}  // namespace homeinv::bench
