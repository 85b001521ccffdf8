// Finding items by what their texts hold: the item list's F3 and `homeinv find`.
//
// A search is a few words (code page 437).  An item matches when every word stands somewhere in its room,
// its description or its serial number, letter case and accents ignored (cp437_fold.h).  No words match
// every item.
//
// Both read ITEM.DAT in slot order, in large blocks (Database::scan), and order what matched as the item
// key orders it: the file is read at the speed of reading it, whatever the key's order on disk.  The
// details beside each item are to be searched the same way: their file read in the same slot order
// beside ITEM.DAT, its texts a fourth text of the item (the one place is ItemSearch::each_match).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/files.h"
#include "data/record.h"
#include "data/slot_block.h"
#include "items/slot_comb.h"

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
    // The records of a block of ITEM.DAT's slots that the search matches, in slot order, each handed to
    // `match` with its record number: the records the block shows (SlotBlock::record) that matches()
    // takes, found without looking at most of them.
    using Match = std::function<void(std::uint32_t recno, const data::ItemRecord& record)>;
    void each_match(const data::SlotBlock& block, const Match& match) const;

  private:
    void choose_anchors();

    std::vector<std::string> words_;
    std::vector<std::string> folded_;
    std::optional<SlotComb> comb_;  // for one of the words; without one every record shown is matched
};

// The value of an item in the item key: what orders the matches found in slot order as the key orders
// them, the record number after it.
using ItemKeyValue = std::array<std::uint8_t, 60>;
ItemKeyValue item_key_value(const data::ItemRecord& record);

// A place in the item key: a key entry (room, item, record number).
struct ItemPlace {
    data::Str<25> room;
    data::Str<35> item;
    std::int64_t recno = 0;
};

// The first item in key order at `from` (or after it, when `after`) that the search matches: its record
// number, with the record in the ITEM buffer and current; 0 when none, the buffer then as it was.  There
// is no wrapping round: past the last match, none.  The read position in key order is left as it was.
// Records whose value in the key is blank are in no reading in key order, and are not found.
//
// The search reads the whole data file in slot order (Database::scan), and keeps the match that comes
// first in key order after the place.
std::int64_t find_item(data::Database& db, const ItemSearch& search, const ItemPlace& from, bool after);

}  // namespace homeinv
