// homeinv's store, driven the way the procedures drive it: through the ITEM record buffer and the file
// operations, reading in key order with the EOF / BOF tests the browse makes before every NEXT / PREVIOUS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/files.h"
#include "dataset.h"

namespace homeinv::bench {

class HomeinvStore {
  public:
    explicit HomeinvStore(const std::filesystem::path& dir);
    ~HomeinvStore();

    void create();
    void open();
    void build();
    void cache();  // what the item browse asks for at start

    std::int64_t add(const data::ItemRecord& rec);  // returns the record number
    // PUT and DELETE of a record made current beforehand by select(); only the change itself is timed.
    void select(std::int64_t recno);
    void put_item(const std::string& item);
    void remove();

    std::int64_t get_by_key(const data::ItemRecord& key);
    // SET(key, key, recno) then up to count NEXT / PREVIOUS; returns the number read.
    int page_forward(const data::ItemRecord& key, std::int64_t recno, int count,
                     std::int64_t* recnos = nullptr);
    int page_backward(const data::ItemRecord& key, std::int64_t recno, int count,
                      std::int64_t* recnos = nullptr);

    // The list moves of the item browse, from a page whose first / last shown record is given.
    int down(const data::ItemRecord& last_shown, std::int64_t recno);       // SET(k,k,r) NEXT, NEXT
    int page_down(const data::ItemRecord& last_shown, std::int64_t recno);  // SET(k,k,r) NEXT, 19 NEXT
    int bottom_page();                                                      // SET(k), 19 PREVIOUS

    data::Database& db() { return *db_; }

  private:
    void check(const char* what);
    bool next();
    bool previous();

    std::filesystem::path dir_;
    std::unique_ptr<data::Database> db_;
};

// The child mode --child-build DIR: BUILD the item key of the files in dir and nothing else, so that
// the peak memory of the process is BUILD's; returns the exit code.
int child_build(const std::filesystem::path& dir);

}  // namespace homeinv::bench
