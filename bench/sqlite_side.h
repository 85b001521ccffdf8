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

  private:
    sqlite3_stmt* prepare(const char* sql);
    void exec(const char* sql);
    void step_done(sqlite3_stmt* st);
    int read_rows(sqlite3_stmt* st, int count, data::ItemRecord& rec, std::int64_t* rowids);
    void prepare_statements();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
    sqlite3_stmt* forward_ = nullptr;
    sqlite3_stmt* backward_ = nullptr;
};

}  // namespace homeinv::bench
