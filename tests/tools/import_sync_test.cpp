// Spreadsheet round trips: an import skips the rows already there, --sync makes the inventory the file,
// the header is read by name, and values are read as people write them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using test::run;
using test::snapshot;

using Item = test::ItemRow;

std::string exported(const std::filesystem::path& dir, const char* what = "items") {
    test::Run r = run(run_export, dir, {what});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
}

// The files a backup folder holds, without the mark that says it is complete.
std::map<std::string, std::string> backed_up(const std::filesystem::path& folder) {
    auto files = snapshot(folder);
    EXPECT_EQ(files.erase("HOMEINV.BAK"), 1u);
    return files;
}

// The backup folder a deleting --sync names on its first line (a new one in backups beside the files),
// and the rest of its output.
std::string after_backup_line(const std::filesystem::path& dir, const std::string& out,
                              std::filesystem::path* folder = nullptr) {
    const std::string said = "backed up the current files to ";
    const std::string where = (dir / "backups" / "homeinv-").string();
    const std::size_t end = out.find('\n');
    if (out.rfind(said + where, 0) != 0 || end == std::string::npos) {
        ADD_FAILURE() << "no backup named: " << out;
        return out;
    }
    if (folder) *folder = out.substr(said.size(), end - said.size());
    return out.substr(end + 1);
}

// The backups made in `dir`.
std::size_t backups_in(const std::filesystem::path& dir) {
    if (!std::filesystem::exists(dir / "backups")) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir / "backups"),
                                                  std::filesystem::directory_iterator()));
}

const std::vector<Item> kHousehold = {
    {"Kitchen", "Pan", 25, ""},
    {"kitchen", "Pan", 25, ""},
    {"KITCHEN", "Toaster", 40, "T-1"},
    {"Hall", "Lamp", 30, ""},
    {"Hall", "Lamp", 30, ""},
    {"Garage", "Bike", 350, "B-77"},
    {"Bath, upstairs", "Mirror", 1200, ""},
};

TEST(ImportRoundTrip, ExportThenImportChangesNothingWhateverTheRoomsSpelling) {
    homeinv::test::TempDir dir;
    test::add_records(dir.path(), {"Kitchen", "Hall", "Bath, upstairs"}, kHousehold);
    const std::string items = exported(dir.path());
    const std::string rooms = exported(dir.path(), "rooms");
    const auto before = snapshot(dir.path());

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"items", "-"}, "imported 0 items, added 0 rooms, skipped 7 rows already there\n"},
        {{"items", "-", "--sync"},
         "imported 0 items, added 0 rooms, skipped 7 rows already there, deleted 0 items\n"},
        {{"--sync", "--dry-run", "items", "-"},
         "would import 0 items, add 0 rooms, skip 7 rows already there, delete 0 items; nothing was "
         "written\n"},
    };
    for (const Case& c : cases) {
        test::Run r = run(run_import, dir.path(), c.args, &items);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(snapshot(dir.path()) == before) << c.out;  // byte for byte
    }
    test::Run r = run(run_import, dir.path(), {"rooms", "-", "--sync"}, &rooms);
    EXPECT_EQ(r.out, "imported 0 rooms, skipped 3 rows already there, deleted 0 rooms\n");
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// Rows and records as multisets: each row takes one equal record.
TEST(ImportRoundTrip, IdenticalRowsTakeOneRecordEach) {
    struct Case {
        std::vector<std::string> flags;
        std::string out;
        std::string after;
    };
    const std::string csv = "room,item,value,serial_number\nHall,Lamp,30,\nHall,Lamp,30,\nHall,Lamp,31,\n";
    const std::string h = "room,item,value,serial_number\r\n";
    const Case cases[] = {
        {{},
         "imported 2 items, added 0 rooms, skipped 1 row already there\n",
         h + "Hall,Lamp,30,\r\nHall,Lamp,30,\r\nHall,Lamp,31,\r\n"},
        {{"--all"},
         "imported 3 items, added 0 rooms\n",
         h + "Hall,Lamp,30,\r\nHall,Lamp,30,\r\nHall,Lamp,30,\r\nHall,Lamp,31,\r\n"},
        {{"--sync"},
         "imported 2 items, added 0 rooms, skipped 1 row already there, deleted 1 item\n",
         h + "Hall,Lamp,30,\r\nHall,Lamp,30,\r\nHall,Lamp,31,\r\n"},
    };
    for (const Case& c : cases) {
        homeinv::test::TempDir dir;
        test::add_records(dir.path(), {"Hall"}, {{"Hall", "Lamp", 30, ""}, {"Hall", "Chair", 5, ""}});
        std::vector<std::string> args = {"items", "-"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        test::Run r = run(run_import, dir.path(), args, &csv);
        EXPECT_EQ(r.code, 0) << r.err;
        const bool sync = !c.flags.empty() && c.flags[0] == "--sync";
        EXPECT_EQ(sync ? after_backup_line(dir.path(), r.out) : r.out, c.out);
        std::string after = c.after;
        if (!sync) after.insert(h.size(), "Hall,Chair,5,\r\n");
        EXPECT_EQ(exported(dir.path()), after);
        EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
    }
}

// A hundred items in five rooms: "Room 0,Thing 0,0,S0" to "Room 4,Thing 99,99,S99".
void add_hundred_items(const std::filesystem::path& dir) {
    std::string csv = "room,item,value,serial_number\n";
    for (int i = 0; i < 100; ++i)
        csv += "Room " + std::to_string(i % 5) + ",Thing " + std::to_string(i) + "," + std::to_string(i) +
               ",S" + std::to_string(i) + "\n";
    ASSERT_EQ(run(run_import, dir, {"items", "-"}, &csv).code, 0);
}

// A few rows into a much larger inventory find the records they equal through the key (not by reading
// every record): the same outcome as the whole comparison, respelled rooms and multisets included.
TEST(ImportRoundTrip, AFewRowsIntoALargeInventoryAreComparedThroughTheKey) {
    homeinv::test::TempDir dir;
    add_hundred_items(dir.path());
    const std::string more =
        "room,item,value,serial_number\n"
        "Room 1,Thing 1,1,S1\n"   // there: skipped
        "Room 2,Thing 2,2,S2\n"   // there once: the first is skipped,
        "Room 2,Thing 2,2,S2\n"   // the second added
        "room 3,Thing 3,3,S3\n"   // there as the room list spells it: skipped
        "Room 4,Thing 4,99,S4\n"  // another value: added
        "Room 9,Zebra,1,\n";      // after every key: added
    auto r = run(run_import, dir.path(), {"items", "-"}, &more);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("imported 3 items, added 1 room, skipped 3 rows already there"), std::string::npos)
        << r.out;
    const std::string items = run(run_export, dir.path(), {"items"}).out;
    EXPECT_EQ(std::count(items.begin(), items.end(), '\n'), 104);
}

TEST(ImportSync, AnEditedRowChangesExactlyThatItem) {
    homeinv::test::TempDir dir;
    test::add_records(dir.path(), {"Kitchen", "Hall", "Bath, upstairs"}, kHousehold);
    std::string csv = exported(dir.path());
    const std::string from = "\"Bath, upstairs\",Mirror,1200,\r\n";
    const std::string to = "\"Bath, upstairs\",Mirror,\"1,250\",\r\n";
    ASSERT_NE(csv.find(from), std::string::npos) << csv;
    csv.replace(csv.find(from), from.size(), to);
    const std::string dat_before = test::read_bytes(dir / "ITEM.DAT");

    test::Run dry = run(run_import, dir.path(), {"items", "-", "--sync", "--dry-run"}, &csv);
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, "would back up the current files to " + (dir / "backups").string() +
                           "\n"
                           "would delete item \"Bath, upstairs\",Mirror,1200,\n"
                           "would add item \"Bath, upstairs\",Mirror,1250,\n"
                           "would import 1 item, add 0 rooms, skip 6 rows already there, delete 1 item; "
                           "nothing was written\n");
    EXPECT_EQ(test::read_bytes(dir / "ITEM.DAT"), dat_before);

    test::Run r = run(run_import, dir.path(), {"items", "-", "--sync"}, &csv);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_backup_line(dir.path(), r.out),
              "imported 1 item, added 0 rooms, skipped 6 rows already there, deleted 1 item\n");
    std::string expected = csv;
    expected.replace(expected.find(to), to.size(), "\"Bath, upstairs\",Mirror,1250,\r\n");
    EXPECT_EQ(exported(dir.path()), expected);
    EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
    // The new record took the slot the old one left: the file has not grown.
    EXPECT_EQ(test::read_bytes(dir / "ITEM.DAT").size(), dat_before.size());
}

TEST(ImportSync, RowsGoneFromTheFileAreDeletedAndRoomsToo) {
    homeinv::test::TempDir dir;
    test::add_records(dir.path(), {"Kitchen", "Hall", "Bath, upstairs"}, kHousehold);
    const std::string items = "Room,Item,Value,Serial_Number\nHall,Lamp,30,\nAttic,Trunk,,\n";
    test::Run r = run(run_import, dir.path(), {"items", "--sync", "-"}, &items);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_backup_line(dir.path(), r.out),
              "imported 1 item, added 1 room, skipped 1 row already there, deleted 6 items\n");
    EXPECT_EQ(exported(dir.path()), "room,item,value,serial_number\r\nAttic,Trunk,0,\r\nHall,Lamp,30,\r\n");
    // The items' sync leaves the room list alone but for the rooms it adds.
    EXPECT_EQ(exported(dir.path(), "rooms"), "room\r\nAttic\r\n\"Bath, upstairs\"\r\nHall\r\nKitchen\r\n");

    // Attic, which the file no longer has, is kept: an item names it.
    const std::string rooms = "room\nHall\nCellar\n";
    r = run(run_import, dir.path(), {"rooms", "--sync", "-", "--dry-run"}, &rooms);
    EXPECT_EQ(r.out,
              "would back up the current files to " + (dir / "backups").string() +
                  "\n"
                  "would delete room \"Bath, upstairs\"\nwould delete room Kitchen\n"
                  "would add room Cellar\n"
                  "would keep room Attic: 1 item names it\n"
                  "would import 1 room, skip 1 row already there, delete 2 rooms; nothing was written\n");
    r = run(run_import, dir.path(), {"rooms", "--sync", "-"}, &rooms);
    EXPECT_EQ(after_backup_line(dir.path(), r.out),
              "kept room Attic: 1 item names it\n"
              "imported 1 room, skipped 1 row already there, deleted 2 rooms\n");
    EXPECT_EQ(exported(dir.path(), "rooms"), "room\r\nAttic\r\nCellar\r\nHall\r\n");
    EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
}

// A room the file no longer has stays while items name it, in any spelling of its letter case; the
// rooms kept are named with the number of items that name them.
TEST(ImportSync, RoomsThatItemsNameAreKept) {
    homeinv::test::TempDir dir;
    test::add_records(dir.path(), {"Kitchen", "KITCHEN", "Hall", "Attic", "Garage"}, kHousehold);
    const std::string rooms = "room\nHall\n";
    test::Run r = run(run_import, dir.path(), {"rooms", "--sync", "-"}, &rooms);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_backup_line(dir.path(), r.out),
              "kept room Garage: 1 item names it\n"
              "kept room Kitchen: 3 items name it\n"
              "kept room KITCHEN: 3 items name it\n"
              "imported 0 rooms, skipped 1 row already there, deleted 1 room\n");
    EXPECT_EQ(exported(dir.path(), "rooms"), "room\r\nGarage\r\nHall\r\nKitchen\r\nKITCHEN\r\n");

    // Every room the file lacks is named: nothing to delete, and so no backup.
    const auto before = snapshot(dir.path());
    r = run(run_import, dir.path(), {"rooms", "--sync", "-"}, &rooms);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "kept room Garage: 1 item names it\n"
              "kept room Kitchen: 3 items name it\n"
              "kept room KITCHEN: 3 items name it\n"
              "imported 0 rooms, skipped 1 row already there, deleted 0 rooms\n");
    EXPECT_TRUE(snapshot(dir.path()) == before);
    EXPECT_EQ(backups_in(dir.path()), 1u);
}

// A --sync that deletes copies the four files into a new backup first, as restore does, and names it;
// the dry run says it would.  A backup that cannot be made stops the import before anything changes.
TEST(ImportSync, ADeletingSyncBacksUpTheFilesFirst) {
    homeinv::test::TempDir dir;
    test::add_records(dir.path(), {"Kitchen", "Hall"}, kHousehold);
    const auto before = snapshot(dir.path());
    const std::string csv = "room,item,value,serial_number\nHall,Lamp,30,\nHall,Lamp,30,\n";

    test::Run r = run(run_import, dir.path(), {"items", "-", "--sync", "--dry-run"}, &csv);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "would back up the current files to " + (dir / "backups").string() + "\n");
    EXPECT_TRUE(snapshot(dir.path()) == before);

    test::write_bytes(dir / "backups", "in the way");
    r = run(run_import, dir.path(), {"items", "-", "--sync"}, &csv);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err.rfind("homeinv import: the current files could not be backed up: cannot make the folder " +
                        (dir / "backups").string() + ": ",
                    0),
        0u)
        << r.err;
    EXPECT_NE(r.err.find("; nothing was imported\n"), std::string::npos) << r.err;
    std::filesystem::remove(dir / "backups");
    EXPECT_TRUE(snapshot(dir.path()) == before);

    r = run(run_import, dir.path(), {"items", "-", "--sync"}, &csv);
    EXPECT_EQ(r.code, 0) << r.err;
    std::filesystem::path folder;
    EXPECT_EQ(after_backup_line(dir.path(), r.out, &folder),
              "imported 0 items, added 0 rooms, skipped 2 rows already there, deleted 5 items\n");
    EXPECT_TRUE(backed_up(folder) == before);  // the files as they were, every byte
    EXPECT_EQ(run(run_check, folder, {}).code, 0);

    // The same again deletes nothing: no new backup.
    r = run(run_import, dir.path(), {"items", "-", "--sync"}, &csv);
    EXPECT_EQ(r.out, "imported 0 items, added 0 rooms, skipped 2 rows already there, deleted 0 items\n");
    EXPECT_EQ(backups_in(dir.path()), 1u);
}

// A key file to be rebuilt first changes nothing of what an import decides: the rows already there are
// still skipped (the dry run says so too), and a --sync that deletes still backs the files up first.
TEST(ImportSync, AKeyFileToBeRebuiltFirstChangesNothingOfThePlan) {
    homeinv::test::TempDir dir;
    test::add_records(dir.path(), {"Kitchen", "Hall"}, kHousehold);
    const std::string csv = "room,item,value,serial_number\nHall,Lamp,30,\nHall,Lamp,30,\n";
    std::filesystem::remove(dir / "ITEM.K01");
    const auto before = snapshot(dir.path());

    test::Run r = run(run_import, dir.path(), {"items", "-", "--sync", "--dry-run"}, &csv);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "would rebuild ITEM.K01\nwould back up the current files to " +
                         (dir / "backups").string() +
                         "\n"
                         "would delete item Kitchen,Pan,25,\nwould delete item kitchen,Pan,25,\n"
                         "would delete item KITCHEN,Toaster,40,T-1\nwould delete item Garage,Bike,350,B-77\n"
                         "would delete item \"Bath, upstairs\",Mirror,1200,\n"
                         "would import 0 items, add 0 rooms, skip 2 rows already there, delete 5 items; "
                         "nothing was written\n");
    EXPECT_TRUE(snapshot(dir.path()) == before);

    r = run(run_import, dir.path(), {"items", "-", "--sync"}, &csv);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.out.rfind("rebuilt ITEM.K01\n", 0), 0u) << r.out;
    std::filesystem::path folder;
    EXPECT_EQ(after_backup_line(dir.path(), r.out.substr(r.out.find('\n') + 1), &folder),
              "imported 0 items, added 0 rooms, skipped 2 rows already there, deleted 5 items\n");
    EXPECT_TRUE(backed_up(folder) == before);  // the files as they were, the key file missing with them
    EXPECT_EQ(exported(dir.path()), "room,item,value,serial_number\r\nHall,Lamp,30,\r\nHall,Lamp,30,\r\n");
}

// A --sync that would delete every record (a header alone, or the wrong sheet saved) is refused,
// without a change and without a backup, unless --allow-empty says it is meant.
TEST(ImportSync, DeletingEveryRecordNeedsAllowEmpty) {
    struct Case {
        const char* kind;
        std::string csv;
        std::string refusal;
        std::string done;
    };
    const Case cases[] = {
        {"items", "room,item,value,serial_number\r\n",
         "--sync would delete every item (7 items): no row of <stdin> matches one; give --allow-empty if "
         "that is meant",
         "imported 0 items, added 0 rooms, skipped 0 rows already there, deleted 7 items\n"},
        {"items", "room,item,value,serial_number\r\nShed,Rake,5,\r\n",
         "--sync would delete every item (7 items): no row of <stdin> matches one; give --allow-empty if "
         "that is meant",
         "imported 1 item, added 1 room, skipped 0 rows already there, deleted 7 items\n"},
        {"rooms", "room\r\n",
         "--sync would delete every room (2 rooms): no row of <stdin> matches one; give --allow-empty if "
         "that is meant",
         "imported 0 rooms, skipped 0 rows already there, deleted 2 rooms\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        homeinv::test::TempDir dir;
        test::add_records(dir.path(), {"Attic", "Cellar"}, kHousehold);  // rooms that no item names
        const auto before = snapshot(dir.path());
        test::Run r = run(run_import, dir.path(), {c.kind, "-", "--sync"}, &c.csv);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "homeinv import: " + c.refusal + "; nothing was imported\n");
        EXPECT_TRUE(snapshot(dir.path()) == before);
        r = run(run_import, dir.path(), {c.kind, "-", "--sync", "--dry-run"}, &c.csv);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "homeinv import: " + c.refusal + "\n");
        EXPECT_TRUE(snapshot(dir.path()) == before);

        r = run(run_import, dir.path(), {c.kind, "-", "--sync", "--allow-empty"}, &c.csv);
        EXPECT_EQ(r.code, 0) << r.err;
        std::filesystem::path folder;
        EXPECT_EQ(after_backup_line(dir.path(), r.out, &folder), c.done);
        EXPECT_TRUE(backed_up(folder) == before);
        EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
    }
    homeinv::test::TempDir dir;
    test::Run r = run(run_import, dir.path(), {"items", "x.csv", "--allow-empty"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--allow-empty goes with --sync"), std::string::npos) << r.err;
}

// A few rows against a much larger inventory: --sync compares every record, whatever the sizes, and
// deletes all that no row matched.
TEST(ImportSync, AFewRowsAgainstALargeInventoryDeleteAllTheOthers) {
    homeinv::test::TempDir dir;
    add_hundred_items(dir.path());
    const std::string few =
        "room,item,value,serial_number\n"
        "Room 1,Thing 1,1,S1\n"  // there
        "room 3,Thing 3,3,S3\n"  // there as the room list spells it
        "Room 9,Zebra,1,\n";     // new
    test::Run r = run(run_import, dir.path(), {"items", "-", "--sync"}, &few);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_backup_line(dir.path(), r.out),
              "imported 1 item, added 1 room, skipped 2 rows already there, deleted 98 items\n");
    EXPECT_EQ(exported(dir.path()),
              "room,item,value,serial_number\r\nRoom 1,Thing 1,1,S1\r\nRoom 3,Thing 3,3,S3\r\n"
              "Room 9,Zebra,1,\r\n");
}

TEST(ImportHeader, ColumnsByNameInAnyOrderAndCase) {
    const std::vector<std::string> files = {
        "room,item,value,serial_number\nHall,Coat,1200,C-1\n",
        "SERIAL_NUMBER,Value,ITEM,room\nC-1,1200,Coat,Hall\n",
        "Item,Serial Number,Room,value\r\nCoat,C-1,Hall,\"1,200\"\r\n",
        " value , serial-number ,item,room\n 1200 ,C-1,Coat,Hall\n",
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        homeinv::test::TempDir dir;
        const std::string& csv = files[i];
        test::Run r = run(run_import, dir.path(), {"items", "-"}, &csv);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(exported(dir.path()), "room,item,value,serial_number\r\nHall,Coat,1200,C-1\r\n") << csv;
    }
}

TEST(ImportValues, ThousandsSeparatorsBlanksAndAnEmptyCell) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"1,200\"", "1200"},
        {"\"-1,234,567\"", "-1234567"},
        {"\"9,999,999\"", "9999999"},
        {"", "0"},
        {"\"  \"", "0"},
        {"\" 42 \"", "42"},
        {"+7", "7"},
        {"-0", "0"},
        {"999", "999"},
        {"\"12,345\"", "12345"},
        {"\"250,000\"", "250000"},
    };
    for (const auto& [cell, stored] : cases) {
        homeinv::test::TempDir dir;
        const std::string csv = "room,item,value,serial_number\nHall,Coat," + cell + ",\n";
        test::Run r = run(run_import, dir.path(), {"items", "-"}, &csv);
        EXPECT_EQ(r.code, 0) << cell << ": " << r.err;
        EXPECT_EQ(exported(dir.path()), "room,item,value,serial_number\r\nHall,Coat," + stored + ",\r\n")
            << cell;
    }
}

TEST(ImportSync, AllAndSyncExcludeEachOther) {
    homeinv::test::TempDir dir;
    test::Run r = run(run_import, dir.path(), {"items", "x.csv", "--all", "--sync"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--all and --sync exclude each other"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace homeinv::tools
