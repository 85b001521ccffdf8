// What an import changes, decided before anything is written: which rows are added, which records a
// --sync deletes, which rooms the items bring into the room list and how their rooms are spelled.
//
// A row equal to a record already there (every field, byte for byte as stored) is skipped, one record
// for one row: importing what export wrote changes nothing, and two identical lamps in the file beside
// one in the inventory add one.  --all adds every row; --sync also deletes the records no row matched,
// but for the rooms that items still name, and refuses to delete every record unless --allow-empty.
// Items add the rooms they name that the room list does not hold yet (compared as the room key
// compares, without regard to case), in the order first named; an item whose room differs from a
// listed room only in letter case, and is not listed as it is spelled, is stored with the list's
// spelling, so that the printed inventory keeps one group per room.  A row still matches a record stored
// with its own spelling.
//
// The plan reads the inventory only through an Inventory, which a change answers (apply.h) and a test
// answers from a table, and the rows only through later passes of the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/record.h"
#include "data/status.h"
#include "tools/commands/import/rows.h"

namespace homeinv::tools::importing {

struct Settings {
    data::FileId kind = data::FileId::ITEM;  // what is imported: items or rooms
    bool all = false;                        // every row is added
    bool sync = false;                       // the records no row matched are deleted
    bool allow_empty = false;                // --sync may delete every record
    std::string label = {};                  // the input, as the messages name it
};

// The rooms the rows of items name, each once as the room key compares them, in the order first named
// and as first spelled: gathered by the first pass.
class NamedRooms {
  public:
    void note(const Row& row);
    const std::vector<data::LocationRecord>& rooms() const { return rooms_; }

  private:
    std::unordered_set<std::string> seen_;  // folded
    std::vector<data::LocationRecord> rooms_;
};

// A record handed to the plan: its number and its bytes.
using RecordVisit = std::function<void(std::uint32_t recno, const std::uint8_t* record)>;

// What the plan reads of the inventory.
struct Inventory {
    std::uint64_t records = 0;  // of the file imported into
    std::uint64_t entries = 0;  // in its key
    bool keyed = false;         // its key can be read (it is not to be rebuilt first)
    // The room list as the rooms the items name are looked up in it: through its key, or empty (there
    // is none yet), or unread (a dry run whose room key is still to be rebuilt: every room counts as
    // new, at most).
    enum class RoomList { Keyed, Empty, Unread } room_list = RoomList::Empty;
    // Every record of a file that a reading in key order shows, by record number.
    std::function<data::Status(data::FileId file, const RecordVisit& visit)> scan;
    // The records of a file whose key equals that of `record`, in key order.
    std::function<data::Status(data::FileId file, const void* record, const RecordVisit& visit)> with_key;
};

// A later pass over the checked rows (Rows::each).
using RowPass = std::function<data::Status(const RowVisit& take)>;

// A room that items name, kept by a --sync of the rooms: as stored, and how many items name it.
struct KeptRoom {
    std::string room;
    std::size_t items = 0;
};

// How the rooms the items name are stored: as the room list spells them.
class Spellings {
  public:
    // The room list spells a room so (the first spelling in key order wins), or an item brings it in so.
    void spell(const data::Str<25>& room);
    // The room list holds this spelling of the room.
    void list(const data::Str<25>& room);
    bool spells(const data::Str<25>& room) const;
    // The room of a row of items as the list spells it, unless the list holds the row's own spelling
    // too; true when the row was respelled.
    bool respell(Row* row) const;

  private:
    std::unordered_map<std::string, data::Str<25>> spelling_;  // by the room folded
    std::unordered_set<std::string> listed_;                   // as stored
};

struct Plan {
    std::vector<data::LocationRecord> new_rooms;  // to add to the room list, in the order first named
    bool rooms_known = true;                      // false: new_rooms is at most what is added
    Spellings spellings;
    bool compared = false;               // the rows were compared with the records (else all are added)
    std::vector<bool> added_rows;        // by row, when compared
    std::uint64_t adds = 0;              // rows to add
    std::vector<std::uint32_t> deletes;  // records to delete, ascending
    std::vector<KeptRoom> kept_rooms;    // by a --sync of the rooms, in the order of their names

    bool adds_row(std::uint64_t index) const { return !compared || added_rows[index]; }
};

// The plan of an import of `rows` rows (the first pass's count) whose items name `named`.  Not ok when
// the inventory cannot be read, a pass over the rows fails, or a --sync would delete every record
// without --allow-empty.
data::Status make_plan(const Settings& settings, std::uint64_t rows,
                       const std::vector<data::LocationRecord>& named, Inventory& inventory,
                       const RowPass& pass, Plan* plan);

}  // namespace homeinv::tools::importing
