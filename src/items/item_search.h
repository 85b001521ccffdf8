// Finding items by what their texts hold: the item list's F3 and `homeinv find`.
//
// A search is a few words (code page 437).  An item matches when every word stands somewhere in its room,
// its description or its serial number, letter case and accents ignored (cp437_fold.h).  No words match
// every item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/files.h"
#include "data/record.h"

namespace homeinv {

class ItemSearch {
  public:
    explicit ItemSearch(std::vector<std::string> words);
    // The words of a typed line, separated by blanks.
    static ItemSearch of_line(std::string_view line);

    bool empty() const { return words_.empty(); }
    const std::vector<std::string>& words() const { return words_; }
    // The words again as one line, separated by single blanks.
    std::string line() const;

    bool matches(const data::ItemRecord& record) const;

  private:
    std::vector<std::string> words_;
    std::vector<std::string> folded_;
};

// A place in the item key: a key entry (room, item, record number).
struct ItemPlace {
    data::Str<25> room;
    data::Str<35> item;
    std::int64_t recno = 0;
};

// The first item in key order at `from` (or after it, when `after`) that the search matches: its record
// number, with the record in the ITEM buffer; 0 when none, with the buffer holding whatever was read last.
// The file's read position is moved.  Records that cannot be read are passed over.
//
// The search reads forward through the key from `from`, the records one at a time at first and in large
// batches (set_read_ahead) once it has gone on a while; it leaves read-ahead off.
std::int64_t find_item(data::Database& db, const ItemSearch& search, const ItemPlace& from, bool after);

}  // namespace homeinv
