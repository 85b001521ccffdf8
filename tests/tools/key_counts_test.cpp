// A key file whose entry count disagrees with its data file's records (a damaged count, or a change cut
// short between the two files) gives no command a result: each fails, naming the key and
// the counts, says that `homeinv check --repair` rebuilds it, and writes nothing.  check names the
// disagreement too.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/files.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using homeinv::test::file_bytes;
using homeinv::test::KeyFileBytes;
using homeinv::test::TempDir;
using test::run;
using test::snapshot;

// 45 items in three rooms, which the room list holds.
void fill(const std::filesystem::path& dir) {
    static const char* const kRooms[] = {"Attic", "Hall", "Kitchen"};
    std::vector<std::string> names;
    for (int i = 0; i < 45; ++i) names.push_back("Item " + std::to_string(100 + i));
    std::vector<test::ItemRow> items;
    for (std::size_t i = 0; i < names.size(); ++i) items.push_back({kRooms[i % 3], names[i].c_str(), 1});
    test::add_records(dir, {"Attic", "Hall", "Kitchen"}, items);
}

void zero_entry_count(const std::filesystem::path& key_file) {
    homeinv::test::Bytes bytes = file_bytes(key_file);
    KeyFileBytes(bytes).header.entries = 0;
    homeinv::test::write_bytes(key_file, bytes);
}

// An item written to the data file whose key entry never followed, as a program killed between the two
// writes of an add leaves it.
void add_item_without_its_entry(const std::filesystem::path& dir) {
    data::DatabaseOptions o;
    o.dir = dir;
    data::Database db(o);
    db.OPEN(data::FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    db.ITE.ROOM = "Hall";
    db.ITE.ITEM = "Item 999";
    db.add_without_keys(data::FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
}

TEST(KeyCounts, EveryCommandRefusesAKeyThatMiscountsItsRecordsAndWritesNothing) {
    struct Folder {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        bool item_key;  // ITEM.K01 is damaged, else LOCATION.K01
        const char* line;
        const char* check_line;
    } folders[] = {
        {"ITEM.K01's entry count 0", [](const auto& dir) { zero_entry_count(dir / "ITEM.K01"); }, true,
         "ITEM.K01: holds 0 entries for 45 items in ITEM.DAT (homeinv check --repair rebuilds it)",
         "ITEM.K01: header: entry count 0, the leaves hold 45"},
        {"an item without its key entry", add_item_without_its_entry, true,
         "ITEM.K01: holds 45 entries for 46 items in ITEM.DAT (homeinv check --repair rebuilds it)",
         "ITEM.K01: record 46: has no key entry"},
        {"LOCATION.K01's entry count 0", [](const auto& dir) { zero_entry_count(dir / "LOCATION.K01"); },
         false,
         "LOCATION.K01: holds 0 entries for 3 rooms in LOCATION.DAT (homeinv check --repair rebuilds it)",
         "LOCATION.K01: header: entry count 0, the leaves hold 3"},
    };
    TempDir rows;
    test::write_bytes(rows / "items.csv", "room,item,value,serial_number\nHall,Item 101,1,\nCellar,Jar,2,\n");
    test::write_bytes(rows / "rooms.csv", "room\nCellar\n");
    const std::string items_csv = (rows / "items.csv").string();
    const std::string rooms_csv = (rows / "rooms.csv").string();
    struct Command {
        test::Command run;
        std::vector<std::string> args;
        bool reads_items, reads_rooms;
        int failure = 1;  // the command's exit code for a failure
    } commands[] = {
        {run_export, {"items"}, true, false},
        {run_export, {"rooms"}, false, true},
        {run_report, {"inventory"}, true, false},
        {run_report, {"serials", "--format", "csv"}, true, false},
        {run_find, {"Item"}, true, false, 2},  // 1 says that no item holds the text
        {run_summary, {}, true, true},
        {run_rename_room, {"Hall", "Lobby"}, true, true},
        {run_import, {"items", items_csv}, true, true},
        {run_import, {"items", items_csv, "--sync"}, true, true},
        {run_import, {"items", items_csv, "--dry-run"}, true, true},
        {run_import, {"rooms", rooms_csv, "--sync"}, false, true},
    };
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        fill(dir.path());
        f.damage(dir.path());
        const auto before = snapshot(dir.path());

        test::Run checked = run(run_check, dir.path(), {});
        EXPECT_EQ(checked.code, 1) << checked.out << checked.err;
        EXPECT_NE(checked.out.find(std::string(f.check_line) + "\n"), std::string::npos) << checked.out;

        for (const Command& c : commands) {
            if (!(f.item_key ? c.reads_items : c.reads_rooms)) continue;
            SCOPED_TRACE(testing::PrintToString(c.args));
            test::Run r = run(c.run, dir.path(), c.args);
            EXPECT_EQ(r.code, c.failure) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(f.line), std::string::npos) << r.err;
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    }
}

}  // namespace
}  // namespace homeinv::tools
