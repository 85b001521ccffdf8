// What an import decides before it writes anything, from the rows and the records alone: no file is
// opened here.  Each case runs twice where it may, with the records read whole and with them looked up
// through the key (a few rows against a large file), and both ways must decide the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/common.h"
#include "tools/commands/import/plan.h"
#include "tools/tool_runner.h"

namespace homeinv::tools::importing {
namespace {

using data::FileId;
using data::Status;

using Item = test::ItemRow;

// Fields are assigned one by one, and a case row that gives no serial ends in an empty last field,
// as in "Hall,Lamp,30,".
data::ItemRecord item_record(const Item& i) {
    data::ItemRecord r;
    r.ROOM = i.room;
    r.ITEM = i.item;
    r.VALUE = i.value;
    r.SER_NO = i.serial;
    return r;
}

data::LocationRecord room_record(const char* name) {
    data::LocationRecord r;
    r.ROOM = name;
    return r;
}

// The inventory as two tables, record n at index n - 1, answering as the files would: a look-up finds
// the records whose key equals (letter case aside), in record order.
struct Tables {
    // A record's number is its place here plus one, so the order in which a case lists its items
    // or rooms fixes the numbers its expected deletes must use.
    std::vector<data::ItemRecord> items;
    std::vector<data::LocationRecord> rooms;

    // For an item the key covers ROOM and ITEM but not VALUE or SER_NO. A look-up for Hall, Coat,
    // 6 therefore also finds the record Hall, Coat, 5, and telling the two apart is left to the
    // plan. The void pointer must point to the record type that belongs to the file, since the
    // casts check nothing.
    std::string key_of(FileId file, const void* record) const {
        std::string key;
        if (file == FileId::ITEM) {
            const auto* item = static_cast<const data::ItemRecord*>(record);
            key = std::string(item->ROOM.view()) + std::string(item->ITEM.view());
        } else {
            key = std::string(static_cast<const data::LocationRecord*>(record)->ROOM.view());
        }
        return fold_case(key);
    }
    // A null `like` visits every record; otherwise records whose folded key differs from that of
    // `like` are passed over. Finding none is still success, so the caller learns of it only by
    // not being called.
    Status visit(FileId file, const void* like, const RecordVisit& visit) const {
        const std::size_t n = file == FileId::ITEM ? items.size() : rooms.size();
        for (std::size_t i = 0; i < n; ++i) {
            // The cast gives both arms of the conditional a common type; pointers to two unrelated
            // record types would not compile.
            const void* record = file == FileId::ITEM ? static_cast<const void*>(&items[i]) : &rooms[i];
            if (like && key_of(file, record) != key_of(file, like)) continue;
            // The visitor gets the 1-based record number and the record as raw bytes, pointing
            // into the vector itself, so the tables must not grow during a visit.
            visit(static_cast<std::uint32_t>(i + 1), static_cast<const std::uint8_t*>(record));
        }
        return {};
    }
    // Read whole (`by_key` false), or so large a file that a few rows are looked up through the key.
    Inventory inventory(FileId kind, bool by_key, Inventory::RoomList room_list) const {
        // The two readers below capture `this`, so the Tables object has to outlive the Inventory
        // made from it.
        Inventory in;
        in.records = kind == FileId::ITEM ? items.size() : rooms.size();
        // Only `entries` is inflated to make the file look large against a handful of rows;
        // `records` keeps the true count. This one number is all that differs between the two ways
        // of reading.
        in.entries = by_key ? 1'000'000 : in.records;
        in.keyed = true;
        in.room_list = room_list;
        in.scan = [this](FileId file, const RecordVisit& v) { return visit(file, nullptr, v); };
        in.with_key = [this](FileId file, const void* record, const RecordVisit& v) {
            return visit(file, record, v);
        };
        return in;
    }
};

// The defaults let a case name only what matters to it. Designated initializers must follow the
// order of declaration, so a field moved here means reordering the cases below.
struct Case {
    const char* name;
    FileId kind = FileId::ITEM;
    Settings settings = {};
    std::vector<const char*> rooms = {};  // the room list
    std::vector<Item> items = {};
    std::vector<Item> item_rows = {};
    std::vector<const char*> room_rows = {};
    Inventory::RoomList room_list = Inventory::RoomList::Keyed;
    // Decided: the rows added as stored, the records deleted, the rooms added and kept.
    std::vector<std::string> added = {};
    std::vector<std::uint32_t> deletes = {};
    std::vector<std::string> new_rooms = {};
    std::vector<std::string> kept = {};  // "ROOM: ITEMS"
    bool rooms_known = true;
    std::string refusal = {};
};

// The plan of a case, and what it decided, as text.
struct Decided {
    // On a refusal only this text is filled in, and the other members keep their defaults.
    std::string refusal = {};
    std::vector<std::string> added = {};
    std::vector<std::uint32_t> deletes = {};
    std::vector<std::string> new_rooms = {};
    std::vector<std::string> kept = {};
    bool rooms_known = true;
    // Compares every member, so a field added later is covered by the check of one way of reading
    // against the other without further work.
    friend bool operator==(const Decided&, const Decided&) = default;
};

// Builds the tables and rows of a case, runs make_plan once, and turns the plan into text. The
// flag reaches nothing but the inventory, so any difference between two calls for one case comes
// from how the records were read.
Decided decide(const Case& c, bool by_key) {
    Tables tables;
    for (const char* room : c.rooms) tables.rooms.push_back(room_record(room));
    for (const Item& item : c.items) tables.items.push_back(item_record(item));
    std::vector<Row> rows;
    for (const Item& item : c.item_rows) rows.push_back({.item = item_record(item), .room = {}});
    for (const char* room : c.room_rows) rows.push_back({.item = {}, .room = room_record(room)});
    // The rooms are gathered from all rows before planning, because make_plan takes the finished
    // list as an argument beside the pass.
    NamedRooms named;
    for (const Row& row : rows) named.note(row);
    // The case is const, so its settings are copied before kind and label are filled in. The label
    // is the name the refusals quote, as in "no row of rows.csv matches one".
    Settings settings = c.settings;
    settings.kind = c.kind;
    settings.label = "rows.csv";
    Inventory inventory = tables.inventory(c.kind, by_key, c.room_list);
    // Each call starts again at row 0, so the plan may go over the rows more than once. The first
    // status that is not ok ends the pass and is handed back unchanged.
    const RowPass pass = [&](const RowVisit& take) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (Status st = take(i, rows[i]); !st.ok()) return st;
        }
        return Status();
    };
    Plan plan;
    Decided d;
    const Status st = make_plan(settings, rows.size(), named.rooms(), inventory, pass, &plan);
    if (!st.ok()) {
        d.refusal = st.message();
        return d;
    }
    // The plan answers by row index, so this loop has to count the rows just as the pass did.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!plan.adds_row(i)) continue;
        // Respelling works on a copy, which leaves the row as read. With Hall listed, a row
        // "hall", "Hat", 2 comes out as "Hall,Hat,2,".
        Row stored = rows[i];
        plan.spellings.respell(&stored);
        d.added.push_back(shown(stored, c.kind));
    }
    // The plan's own total must agree with its row by row answers; a mismatch is reported but does
    // not stop the case.
    EXPECT_EQ(plan.adds, d.added.size());
    d.deletes = plan.deletes;
    for (const auto& room : plan.new_rooms) d.new_rooms.push_back(std::string(room.ROOM.trimmed()));
    for (const KeptRoom& room : plan.kept_rooms)
        d.kept.push_back(room.room + ": " + std::to_string(room.items));
    d.rooms_known = plan.rooms_known;
    return d;
}

// In the first case the first Lamp row takes record 1, so the second finds none left and is added;
// Coat at 6 equals no record, while Coat at 5 takes record 2. In the --sync case Mirror at 1250
// does not equal 1200, so record 3 goes and the row is added, and record 2 has no row at all. In
// the --sync of five rooms, Hall is matched, the one "kitchen" item keeps both Kitchen and
// KITCHEN, Garage is kept by two items, and only Attic, record 5, is deleted.
const Case kCases[] = {
    {.name = "a row equal to a record is skipped, one record for one row",
     .rooms = {"Hall"},
     .items = {{"Hall", "Lamp", 30}, {"Hall", "Coat", 5}},
     .item_rows = {{"Hall", "Lamp", 30}, {"Hall", "Lamp", 30}, {"Hall", "Coat", 6}, {"Hall", "Coat", 5}},
     .added = {"Hall,Lamp,30,", "Hall,Coat,6,"}},
    {.name = "--all adds every row",
     .settings = {.all = true},
     .rooms = {"Hall"},
     .items = {{"Hall", "Lamp", 30}},
     .item_rows = {{"Hall", "Lamp", 30}, {"Hall", "Lamp", 30}},
     .added = {"Hall,Lamp,30,", "Hall,Lamp,30,"}},
    {.name = "into a file without records every row is added, nothing compared",
     .rooms = {"Hall"},
     .item_rows = {{"Hall", "Lamp", 30}, {"Hall", "Lamp", 30}},
     .added = {"Hall,Lamp,30,", "Hall,Lamp,30,"}},
    {.name = "a room that differs from a listed one only in case is stored as listed",
     .rooms = {"Hall"},
     .items = {{"Hall", "Lamp", 30}},
     .item_rows = {{"hall", "Hat", 2}, {"HALL", "Lamp", 30}},
     .added = {"Hall,Hat,2,"}},
    {.name = "a row matches a record stored in its own spelling, and the list's own spellings stay",
     .rooms = {"Kitchen", "KITCHEN"},
     .items = {{"kitchen", "Pan", 25}, {"Kitchen", "Pot", 10}},
     .item_rows = {{"kitchen", "Pan", 25},
                   {"kitchen", "Pot", 10},
                   {"KITCHEN", "Toaster", 40, "T-1"},
                   {"kitchen", "Kettle", 15}},
     .added = {"KITCHEN,Toaster,40,T-1", "Kitchen,Kettle,15,"}},
    {.name = "the rooms the added rows name join the list, once each, as first named",
     .rooms = {"Hall"},
     .items = {{"Cellar", "Wine", 9}},
     .item_rows = {{"Cellar", "Wine", 9},
                   {"Shed", "Rake", 5},
                   {"Attic", "Trunk", 1},
                   {"shed", "Hoe", 2},
                   {"hall", "Hat", 2}},
     .added = {"Shed,Rake,5,", "Attic,Trunk,1,", "Shed,Hoe,2,", "Hall,Hat,2,"},
     .new_rooms = {"Shed", "Attic"}},
    {.name = "a room list not readable yet: every room named is new, at most, and none respelled",
     .rooms = {"Hall"},
     .item_rows = {{"hall", "Hat", 2}, {"Attic", "Trunk", 1}},
     .room_list = Inventory::RoomList::Unread,
     .added = {"hall,Hat,2,", "Attic,Trunk,1,"},
     .new_rooms = {"hall", "Attic"},
     .rooms_known = false},
    {.name = "--sync deletes the records no row took; an edited row is a delete and an add",
     .settings = {.sync = true},
     .rooms = {"Hall", "Garage"},
     .items = {{"Hall", "Lamp", 30}, {"Garage", "Bike", 350}, {"Hall", "Mirror", 1200}},
     .item_rows = {{"Hall", "Mirror", 1250}, {"HALL", "Lamp", 30}},
     .added = {"Hall,Mirror,1250,"},
     .deletes = {2, 3}},
    {.name = "--sync that would delete every record is refused",
     .settings = {.sync = true},
     .rooms = {"Hall"},
     .items = {{"Hall", "Lamp", 30}, {"Hall", "Coat", 5}},
     .item_rows = {{"Shed", "Rake", 5}},
     .refusal =
         "--sync would delete every item (2 items): no row of rows.csv matches one; give --allow-empty "
         "if that is meant"},
    {.name = "--sync --allow-empty deletes every record",
     .settings = {.sync = true, .allow_empty = true},
     .rooms = {"Hall"},
     .items = {{"Hall", "Lamp", 30}, {"Hall", "Coat", 5}},
     .item_rows = {{"Shed", "Rake", 5}},
     .added = {"Shed,Rake,5,"},
     .deletes = {1, 2},
     .new_rooms = {"Shed"}},
    {.name = "rooms match only as spelled exactly",
     .kind = FileId::LOCATION,
     .rooms = {"Hall"},
     .room_rows = {"Hall", "hall", "Attic"},
     .added = {"hall", "Attic"}},
    {.name = "--sync of the rooms keeps the rooms items name, in any spelling, in the order of their names",
     .kind = FileId::LOCATION,
     .settings = {.sync = true},
     .rooms = {"Kitchen", "KITCHEN", "Hall", "Garage", "Attic"},
     .items = {{"kitchen", "Pan", 25}, {"Garage", "Bike", 350}, {"Garage", "Car", 9000}},
     .room_rows = {"Hall", "Cellar"},
     .added = {"Cellar"},
     .deletes = {5},
     .kept = {"Garage: 2", "Kitchen: 1", "KITCHEN: 1"}},
    {.name = "--sync of the rooms that matches none is no refusal while items keep a room",
     .kind = FileId::LOCATION,
     .settings = {.sync = true},
     .rooms = {"Attic", "Garage"},
     .items = {{"Garage", "Bike", 350}},
     .room_rows = {"Cellar"},
     .added = {"Cellar"},
     .deletes = {1},
     .kept = {"Garage: 1"}},
    {.name = "--sync of the rooms that matches none, and no item names one, is refused",
     .kind = FileId::LOCATION,
     .settings = {.sync = true},
     .rooms = {"Attic", "Garage"},
     .items = {{"Cellar", "Wine", 9}},
     .room_rows = {"Cellar"},
     .refusal =
         "--sync would delete every room (2 rooms): no row of rows.csv matches one; give --allow-empty "
         "if that is meant"},
};

TEST(ImportPlan, DecidesTheAddsDeletesRoomsAndSpellings) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A refused case must leave deletes, new_rooms, kept and rooms_known at their defaults,
        // because decide returns before reading them from the plan.
        const Decided expected{.refusal = c.refusal,
                               .added = c.refusal.empty() ? c.added : std::vector<std::string>{},
                               .deletes = c.deletes,
                               .new_rooms = c.new_rooms,
                               .kept = c.kept,
                               .rooms_known = c.rooms_known};
        const Decided whole = decide(c, false);
        // The members are compared one at a time so that a failure names the part that differs.
        EXPECT_EQ(whole.refusal, expected.refusal);
        EXPECT_EQ(whole.added, expected.added);
        EXPECT_EQ(whole.deletes, expected.deletes);
        EXPECT_EQ(whole.new_rooms, expected.new_rooms);
        EXPECT_EQ(whole.kept, expected.kept);
        EXPECT_EQ(whole.rooms_known, expected.rooms_known);
        // The keyed result is held against the whole reading, not the expected values, so a wrong
        // decision made both ways shows up only in the checks above.
        EXPECT_TRUE(decide(c, true) == whole) << "looked up through the key, the plan differs";
    }
}

// A pass over the rows that fails, or a reading of the records that fails, is the plan's failure.
TEST(ImportPlan, AFailingPassOrReadingIsItsFailure) {
    Tables tables;
    tables.rooms.push_back(room_record("Hall"));
    // The single record equals the single row, so the plan has a real match to look for in either
    // way of reading.
    tables.items.push_back(item_record({"Hall", "Lamp", 30}));
    const std::vector<data::LocationRecord> named = {room_record("Hall")};
    const Row row{.item = item_record({"Hall", "Lamp", 30}), .room = {}};
    for (bool by_key : {false, true}) {
        SCOPED_TRACE(by_key ? "through the key" : "read whole");
        Inventory inventory = tables.inventory(FileId::ITEM, by_key, Inventory::RoomList::Keyed);
        Plan plan;
        // The row is delivered before the error, so the failure arrives after the plan has already
        // taken something in. The readers still work at this point, which leaves the pass as the
        // only source of an error.
        const RowPass changed = [&](const RowVisit& take) {
            (void)take(0, row);
            return Status::error("rows.csv changed while it was imported");
        };
        EXPECT_EQ(make_plan({.label = "rows.csv"}, 1, named, inventory, changed, &plan).message(),
                  "rows.csv changed while it was imported");

        const RowPass once = [&](const RowVisit& take) { return take(0, row); };
        // Both readers are replaced only after the first check, and each fails with its own text.
        // The message that comes back thus also shows which one the plan used: with_key when
        // `entries` is 1,000,000, scan when it is the true count of 1.
        inventory.scan = [](FileId, const RecordVisit&) { return Status::error("ITEM.DAT: READ FAULT"); };
        inventory.with_key = [](FileId, const void*, const RecordVisit&) {
            return Status::error("ITEM.DAT: record 1, named by ITEM.K01: RECORD NOT FOUND");
        };
        EXPECT_EQ(
            make_plan({.label = "rows.csv"}, 1, {}, inventory, once, &plan).message(),
            by_key ? "ITEM.DAT: record 1, named by ITEM.K01: RECORD NOT FOUND" : "ITEM.DAT: READ FAULT");
    }
}

}  // namespace
}  // namespace homeinv::tools::importing
