/*
 * Runs the import, export and check commands in temporary folders and compares exit codes,
 * messages and file bytes. Most tests import a CSV text, through standard input or a file, and
 * export it again to see what was stored. The tests of refused imports check that the folder is
 * left as it was, mostly by comparing snapshots taken before and after or by finding it still
 * empty. Where a disk, a stream or a second program has to get in the way, the test builds the
 * command's context itself or holds the database open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/files.h"
#include "platform/console/cp437.h"
#include "support/fault_fs.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using homeinv::test::FaultFs;
using test::read_bytes;
using test::run;
using test::snapshot;
using test::write_bytes;

// In key order, as export writes it: rooms compared without case over their padded width (a leading blank
// first, the C cedilla, byte 0x80, after the letters), equal keys in the order they were added.
const std::string kItems =
    "room,item,value,serial_number\r\n"
    ",Unplaced lamp,12,\r\n"
    "\" Attic\",Box of letters,0,\r\n"
    "\"Bath, upstairs\",\"Mirror \"\"antique\"\"\",250,MR-1\r\n"
    "Caf\xC3\xA9,Espresso machine,899,SN 42\r\n"
    "Kitchen,\"  spare key\",3,\r\n"
    "Kitchen,Pan,25,\r\n"
    "KITCHEN,Pan,-25,P2\r\n"
    "Kitchen,Pan,25,\r\n"
    "kitchen,Toaster,-9999999,T1\r\n"
    "\xC3\x87"
    "ellar,Wine rack,9999999,\xC3\xA9t\xC3\xA9\r\n";

// The same items as stored: a room that differs from a listed one only in letter case takes the list's
// spelling.
const std::string kItemsAsStored =
    "room,item,value,serial_number\r\n"
    ",Unplaced lamp,12,\r\n"
    "\" Attic\",Box of letters,0,\r\n"
    "\"Bath, upstairs\",\"Mirror \"\"antique\"\"\",250,MR-1\r\n"
    "Caf\xC3\xA9,Espresso machine,899,SN 42\r\n"
    "Kitchen,\"  spare key\",3,\r\n"
    "Kitchen,Pan,25,\r\n"
    "Kitchen,Pan,-25,P2\r\n"
    "Kitchen,Pan,25,\r\n"
    "Kitchen,Toaster,-9999999,T1\r\n"
    "\xC3\x87"
    "ellar,Wine rack,9999999,\xC3\xA9t\xC3\xA9\r\n";

// Five rooms for ten items: the item with a blank room adds none, and the three spellings of
// Kitchen share the entry made by the first of them. The order is that of the room key, with the
// leading blank first and the C cedilla last.
const std::string kRoomsAddedByItems =
    "room\r\n"
    "\" Attic\"\r\n"
    "\"Bath, upstairs\"\r\n"
    "Caf\xC3\xA9\r\n"
    "Kitchen\r\n"
    "\xC3\x87"
    "ellar\r\n";

TEST(Import, ItemsRoundTripAddTheRoomsTheyNameSpelledAsListed) {
    homeinv::test::TempDir dir;
    write_bytes(dir / "items.csv", kItems);
    // The inventory gets a folder of its own, apart from the CSV file it is read from.
    std::filesystem::create_directory(dir / "data");

    test::Run imported = run(run_import, dir / "data", {"items", (dir / "items.csv").string()});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    // The whole output is compared, so the order counts too: files created, then rooms respelled,
    // then the totals. The first row that names a new room fixes its spelling, here "Kitchen", and
    // the two later spellings are reported as changed.
    EXPECT_EQ(imported.out,
              "created ITEM.DAT\ncreated LOCATION.DAT\n"
              "stored room \"KITCHEN\" as \"Kitchen\", as the room list spells it (1 item)\n"
              "stored room \"kitchen\" as \"Kitchen\", as the room list spells it (1 item)\n"
              "imported 10 items, added 5 rooms, skipped 0 rows already there\n");
    for (const char* name : {"ITEM.DAT", "ITEM.K01", "LOCATION.DAT", "LOCATION.K01"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / "data" / name)) << name;
    }

    test::Run items = run(run_export, dir / "data", {"items"});
    ASSERT_EQ(items.code, 0) << items.err;
    // Items with equal keys come out in the order they were added, so the two identical Pan rows
    // stay on either side of the one with value -25.
    EXPECT_EQ(items.out, kItemsAsStored);

    test::Run rooms = run(run_export, dir / "data", {"rooms"});
    ASSERT_EQ(rooms.code, 0) << rooms.err;
    EXPECT_EQ(rooms.out, kRoomsAddedByItems);

    // The text is stored as code page 437, blank padded.
    std::string dat = read_bytes(dir / "data" / "ITEM.DAT");
    // A room is 25 bytes wide: "Caf\x82" takes four, 21 blanks fill the rest, and the item's text
    // follows at once.
    EXPECT_NE(dat.find(std::string("Caf\x82") + std::string(21, ' ') + "Espresso machine"),
              std::string::npos);
}

TEST(Import, RoomsRoundTripKeepingDuplicatesAndBothCases) {
    // Unlike the rooms that an items import adds on its own, a list of rooms is taken as it
    // stands: both Dens and both spellings of Kitchen become records. The rows are already in key
    // order, so the export must equal the input.
    const std::string rooms =
        "room\r\n"
        "\"  Cellar\"\r\n"
        "Den\r\n"
        "Den\r\n"
        "Kitchen\r\n"
        "KITCHEN\r\n"
        "\"Office, \"\"blue\"\"\"\r\n";
    homeinv::test::TempDir dir;
    test::Run imported = run(run_import, dir.path(), {"rooms", "-"}, &rooms);
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "created LOCATION.DAT\nimported 6 rooms, skipped 0 rows already there\n");
    EXPECT_EQ(run(run_export, dir.path(), {"rooms"}).out, rooms);
    // Again: every row is there already, each duplicate once for each of its records.
    const auto before = snapshot(dir.path());
    imported = run(run_import, dir.path(), {"rooms", "-"}, &rooms);
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported 0 rooms, skipped 6 rows already there\n");
    // With nothing to add, the files must keep the very same bytes; a count of zero alone would
    // not show a needless rewrite.
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST(Import, ItemsAddOnlyRoomsNotYetListedWhateverTheirCase) {
    homeinv::test::TempDir dir;
    std::string rooms = "room\nkitchen\n";
    ASSERT_EQ(run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);
    // KITCHEN meets a room that was listed before the import, HALL one that this same import adds
    // two rows earlier in the file. Both take the listed spelling, so only Hall is new.
    std::string items = "room,item,value,serial_number\nKITCHEN,Pan,1,\nHall,Coat,2,\nHALL,Hat,3,\n";
    test::Run r = run(run_import, dir.path(), {"items", "-"}, &items);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "created ITEM.DAT\n"
              "stored room \"HALL\" as \"Hall\", as the room list spells it (1 item)\n"
              "stored room \"KITCHEN\" as \"kitchen\", as the room list spells it (1 item)\n"
              "imported 3 items, added 1 room, skipped 0 rows already there\n");
    EXPECT_EQ(run(run_export, dir.path(), {"rooms"}).out, "room\r\nHall\r\nkitchen\r\n");
    EXPECT_EQ(run(run_export, dir.path(), {"items"}).out,
              "room,item,value,serial_number\r\nHall,Coat,2,\r\nHall,Hat,3,\r\nkitchen,Pan,1,\r\n");
}

// With two spellings listed, an item keeps the one it is written in; only a spelling the list lacks
// takes the list's (the first in key order).  Imported again, every row is already there.
TEST(Import, ARoomSpelledAsAListedOneKeepsItsSpelling) {
    homeinv::test::TempDir dir;
    // The list holds both spellings before the items arrive. Of the three items' rooms only
    // "kitchen" matches neither exactly.
    test::add_records(dir.path(), {"Kitchen", "KITCHEN"}, {});
    const std::string items =
        "room,item,value,serial_number\nKITCHEN,Pan,1,\nkitchen,Pot,2,\nKitchen,Lid,3,\n";
    test::Run r = run(run_import, dir.path(), {"items", "-"}, &items);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "stored room \"kitchen\" as \"Kitchen\", as the room list spells it (1 item)\n"
              "imported 3 items, added 0 rooms, skipped 0 rows already there\n");
    // The rooms compare as equal without regard to case, so the item text decides the order: Lid,
    // Pan, Pot.
    EXPECT_EQ(run(run_export, dir.path(), {"items"}).out,
              "room,item,value,serial_number\r\nKitchen,Lid,3,\r\nKITCHEN,Pan,1,\r\nKitchen,Pot,2,\r\n");
    const auto before = snapshot(dir.path());
    // The row that says "kitchen" has to be compared in its stored spelling, "Kitchen"; compared
    // as typed, it would be added a second time.
    r = run(run_import, dir.path(), {"items", "-"}, &items);
    EXPECT_EQ(r.out, "imported 0 items, added 0 rooms, skipped 3 rows already there\n");
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST(Import, AcceptsLfByteOrderMarkNoFinalLineEndAndEmptyLines) {
    homeinv::test::TempDir dir;
    // One input with several liberties: column names in mixed case, an empty line that is skipped
    // and not blamed for its field count, a plus sign, a negative zero that is stored as 0, and a
    // last row without a line end.
    std::string items = "\xEF\xBB\xBFRoom,Item,Value,Serial_Number\n\nHall,Coat,+7,\nHall,Hat,-0,X";
    test::Run r = run(run_import, dir.path(), {"items", "-"}, &items);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run(run_export, dir.path(), {"items"}).out,
              "room,item,value,serial_number\r\nHall,Coat,7,\r\nHall,Hat,0,X\r\n");
}

TEST(Import, EveryKindOfBadRowIsNamedAndNothingIsWritten) {
    struct Case {
        const char* kind;
        std::string csv;
        std::string error;
    };
    const std::string h = "room,item,value,serial_number\r\n";
    // The column is that of the first thing wrong. For a text too long it is the first character
    // that does not fit: "Hall," takes 5 columns and 35 more fit, so column 41 is named. For a bad
    // value it is the start of the field, which is the opening quote if there is one: column 11
    // for "1,20". Commas in a value are accepted only as proper groups of three, so "1,200.00" is
    // faulted for its decimals and "1,20" for being no number.
    const Case cases[] = {
        {"items", "room,item,value\r\nHall,Coat,1,\r\n",
         "<stdin>:1:1: no column serial_number; the first line names the columns "
         "room,item,value,serial_number, in any order"},
        {"items", "room,item,price,serial_number\r\n",
         "<stdin>:1:11: unknown column \"price\", no column value; the first line names the columns "
         "room,item,value,serial_number, in any order"},
        {"items", "Room,ITEM,room,value,serial_number\r\n",
         "<stdin>:1:11: column room named twice; the first line names the columns "
         "room,item,value,serial_number, in any order"},
        {"rooms", "room,floor\r\nHall,1\r\n",
         "<stdin>:1:6: unknown column \"floor\"; the first line names the columns room, in any order"},
        // Bytes 0x80 to 0x9F that are no part of a UTF-8 character are C1 controls to some terminals:
        // shown as escapes, as the UTF-8 C1 characters are; other characters as they are.
        {"rooms",
         "room,fl\x9B"
         "2J\xC2\x9Boor,\xC3\xA9tage\r\n",
         "<stdin>:1:6: unknown column \"fl\\x9B2J\\u009Boor\", unknown column \"\xC3\xA9tage\"; the first "
         "line names the columns room, in any order"},
        {"rooms", "", "<stdin>:1:1: the file is empty; the first line must name the columns room"},
        {"items", h + "Hall,Coat,1\r\n",
         "<stdin>:2:1: expected 4 fields (room,item,value,serial_number), found 3"},
        {"items", h + "Hall,Coat,1,,extra\r\n",
         "<stdin>:2:14: expected 4 fields (room,item,value,serial_number), found 5"},
        {"items", h + "Hall," + std::string(35, 'x') + "yz,1,\r\n",
         "<stdin>:2:41: item is too long: 37 characters, 35 fit"},
        {"rooms", "room\r\n\xC3\xA9" + std::string(25, 'e') + "\r\n",
         "<stdin>:2:26: room is too long: 26 characters, 25 fit"},
        {"items", h + "Hall,Coat,1,ABCDEFGHIJKLM\r\n",
         "<stdin>:2:25: serial_number is too long: 13 characters, 12 fit"},
        {"items", h + "Hall,Coat,12.5,\r\n",
         "<stdin>:2:11: value \"12.5\" has decimals: values are whole currency units"},
        {"items", "serial_number,value,item,room\r\n,\"1,200.00\",Coat,Hall\r\n",
         "<stdin>:2:2: value \"1,200.00\" has decimals: values are whole currency units"},
        {"items", h + "Hall,Coat,\"1,20\",\r\n",
         "<stdin>:2:11: value \"1,20\" is not a whole number from -9999999 to 9999999"},
        {"items", h + "Hall,Coat,\"1234,567\",\r\n",
         "<stdin>:2:11: value \"1234,567\" is not a whole number from -9999999 to 9999999"},
        {"items", h + "Hall,Coat,\"9,999,999,9\",\r\n",
         "<stdin>:2:11: value \"9,999,999,9\" is not a whole number from -9999999 to 9999999"},
        {"items", h + "Hall,Coat,12.,\r\n",
         "<stdin>:2:11: value \"12.\" is not a whole number from -9999999 to 9999999"},
        {"items",
         h + "Hall,Coat,\x9B"
             "5,\r\n",
         "<stdin>:2:11: value \"\\x9B5\" is not a whole number from -9999999 to 9999999"},
        {"items", h + "Hall,Coat,-,\r\n",
         "<stdin>:2:11: value \"-\" is not a whole number from -9999999 to 9999999"},
        {"items", h + "Hall,Coat,10000000,\r\n",
         "<stdin>:2:11: value \"10000000\" is not a whole number from -9999999 to 9999999"},
        {"items", h + "Hall,Coat \xE2\x82\xAC,1,\r\n",
         "<stdin>:2:11: item: character \"\xE2\x82\xAC\" (U+20AC) has no code-page-437 byte"},
        {"items", h + "Hall,\"Coat\r\nrack\",1,\r\n",
         "<stdin>:2:11: item: character (U+000D) has no code-page-437 byte"},
        {"items", h + "Ha\xFFll,Coat,1,\r\n", "<stdin>:2:3: room: invalid UTF-8"},
        {"items", h + "Hall,\"Coat,1,\r\n", "<stdin>:2:6: quoted field is never closed"},
        {"items", h + "Hall,\"Coat\"s,1,\r\n", "<stdin>:2:12: text after the closing quote of a field"},
        {"items", h + "  ,   ,1,SN\r\n",
         "<stdin>:2:1: room and item are both blank: such an item could never be seen"},
        {"rooms", "room\r\n\"   \"\r\n", "<stdin>:2:1: blank room: a room needs a name"},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so that files created by one case cannot hide in the next.
        homeinv::test::TempDir dir;
        test::Run r = run(run_import, dir.path(), {c.kind, "-"}, &c.csv);
        EXPECT_EQ(r.code, 1) << c.error;
        // Only the first line is compared, as the summary follows it; the line after next checks
        // that the summary is there.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.error);
        EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.error;  // not even the files were created
    }
}

// A list of rooms imported as items (or the items as rooms) is one header fault, and the last line names
// the command that reads the file's columns, with the folder and the options given.
TEST(Import, AListOfTheOtherKindSaysWhichImportReadsIt) {
    homeinv::test::TempDir dir;
    const std::filesystem::path rooms = dir / "rooms.csv";
    const std::filesystem::path items = dir / "items.csv";
    test::write_bytes(rooms, "Room\r\nHall\r\nDen\r\n");
    test::write_bytes(items, "serial_number,value,item,room\r\nSN1,5,Lamp,Hall\r\n");
    // Lacks columns that an items import needs and has one that a rooms import does not know, so
    // it fits neither kind.
    test::write_bytes(dir / "some.csv", "room,item\r\nHall,Lamp\r\n");
    homeinv::test::TempDir inventory;
    struct Case {
        std::filesystem::path folder;
        std::vector<std::string> args;
        std::string last;
    };
    const std::string nothing = "; nothing was imported";
    // The suggested command is rebuilt rather than echoed: the kind is exchanged, a folder other
    // than "." comes back as -C, and the options move behind the file name, as --dry-run does in
    // the second row.
    const Case cases[] = {
        {".",
         {"items", rooms.string()},
         "homeinv import: 1 fault in " + rooms.string() + nothing + "; did you mean 'homeinv import rooms " +
             rooms.string() + "'?"},
        {inventory.path(),
         {"--dry-run", "items", rooms.string()},
         "homeinv import: 1 fault in " + rooms.string() + nothing + "; did you mean 'homeinv -C " +
             inventory.path().string() + " import rooms " + rooms.string() + " --dry-run'?"},
        {".",
         {"rooms", items.string(), "--sync"},
         "homeinv import: 1 fault in " + items.string() + nothing + "; did you mean 'homeinv import items " +
             items.string() + " --sync'?"},
        {".",
         {"rooms", "-"},
         "homeinv import: 1 fault in <stdin>" + nothing + "; did you mean 'homeinv import items -'?"},
        // Columns that neither import reads: no command to suggest.
        {".",
         {"rooms", (dir / "some.csv").string()},
         "homeinv import: 1 fault in " + (dir / "some.csv").string() + nothing},
        {".",
         {"items", (dir / "some.csv").string()},
         "homeinv import: 1 fault in " + (dir / "some.csv").string() + nothing},
    };
    // Every case gets the items list as standard input, but only the one whose file is "-" has a
    // use for it.
    const std::string piped = test::read_bytes(items);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::ostringstream out, err;
        std::istringstream in(piped);
        CommandContext ctx{c.folder, out, err, &in};
        EXPECT_EQ(run_import(ctx, c.args), 1);
        const std::string said = err.str();
        // Two lines in all: one fault for the header, then the summary. The rows under a header of
        // the wrong kind are not reported one by one.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
        EXPECT_EQ(said.substr(said.find('\n') + 1), c.last + "\n");
        EXPECT_EQ(out.str(), "");
    }
    // Neither the refused import nor the suggestion made for it may leave a file in the folder
    // that was named.
    EXPECT_TRUE(std::filesystem::is_empty(inventory.path()));
}

TEST(Import, OneBadRowAmongGoodOnesWritesNothingAndEveryBadRowIsReported) {
    homeinv::test::TempDir dir;
    // The inventory must hold something first, so that "unchanged" means more than "still empty".
    std::string first = "room,item,value,serial_number\nHall,Coat,1,\nDen,Desk,300,D-1\n";
    ASSERT_EQ(run(run_import, dir.path(), {"items", "-"}, &first).code, 0);

    write_bytes(dir / "more.csv",
                "room,item,value,serial_number\n"
                "Hall,Umbrella,5,\n"
                "Hall,Boots,5 0,\n"
                "Attic,Trunk,20,\n"
                "Attic,Chest,1,2,3\n"
                "Garage,Bike,150,B-77\n");
    // Taken after more.csv is written, because that file lies in the same folder and would
    // otherwise count as a change.
    const auto before = snapshot(dir.path());
    const std::string label = (dir / "more.csv").string();
    test::Run r = run(run_import, dir.path(), {"items", label});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, label + ":3:12: value \"5 0\" is not a whole number from -9999999 to 9999999\n" + label +
                         ":5:17: expected 4 fields (room,item,value,serial_number), found 5\n"
                         "homeinv import: 2 faults in " +
                         label + "; nothing was imported\n");
    EXPECT_TRUE(snapshot(dir.path()) == before);
    // The refused import must also leave an inventory that the check command accepts.
    EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
}

TEST(Import, DryRunListsWhatItWouldAddAndWritesNothing) {
    homeinv::test::TempDir dir;
    std::string items = "room,item,value,serial_number\nHall,Coat,1,\nDen,Desk,2,\nhall,Hat,3,\n";
    test::Run r = run(run_import, dir.path(), {"items", "-", "--dry-run"}, &items);
    ASSERT_EQ(r.code, 0) << r.err;
    // The rooms the run would add count as listed for the rows that follow: "hall" on the last row
    // is already shown as Hall, though no file exists to hold that room.
    EXPECT_EQ(r.out,
              "would create ITEM.DAT\nwould create LOCATION.DAT\nwould add room Hall\nwould add room Den\n"
              "would add item Hall,Coat,1,\nwould add item Den,Desk,2,\nwould add item Hall,Hat,3,\n"
              "would store room \"hall\" as \"Hall\", as the room list spells it (1 item)\n"
              "would import 3 items, add 2 rooms, skip 0 rows already there; nothing was written\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // With the files there, rooms already listed are not added again.
    std::string rooms = "room\nDEN\n";
    // Creates the room files alone, so the next dry run still has ITEM.DAT to create but not
    // LOCATION.DAT, and finds Den under the spelling DEN.
    ASSERT_EQ(run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);
    const auto before = snapshot(dir.path());
    r = run(run_import, dir.path(), {"--dry-run", "items", "-"}, &items);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "would create ITEM.DAT\nwould add room Hall\n"
              "would add item Hall,Coat,1,\nwould add item DEN,Desk,2,\nwould add item Hall,Hat,3,\n"
              "would store room \"Den\" as \"DEN\", as the room list spells it (1 item)\n"
              "would store room \"hall\" as \"Hall\", as the room list spells it (1 item)\n"
              "would import 3 items, add 1 room, skip 0 rows already there; nothing was written\n");
    // Existing files are a separate case from an empty folder: here a dry run has real records to
    // read and must not touch them.
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST(Import, ARunningProgramMakesItFailAndWriteNothing) {
    homeinv::test::TempDir dir;
    std::string rooms = "room\nHall\n";
    ASSERT_EQ(run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);
    std::string items = "room,item,value,serial_number\nHall,Coat,1,\n";
    ASSERT_EQ(run(run_import, dir.path(), {"items", "-"}, &items).code, 0);
    const auto before = snapshot(dir.path());

    data::DatabaseOptions options;
    options.dir = dir.path();
    // Stands for the running program. It stays open to the end of the test, so both imports and
    // the export below meet it.
    data::Database running(options);
    running.OPEN(data::FileId::ITEM);
    running.OPEN(data::FileId::LOCATION);
    ASSERT_EQ(running.ERROR_CODE(), 0);

    // Both kinds are tried because they write different files: items needs the item and room
    // files, rooms only the latter.
    for (const char* kind : {"items", "rooms"}) {
        std::string csv = std::string(kind) == "items" ? items : rooms;
        test::Run r = run(run_import, dir.path(), {kind, "-"}, &csv);
        EXPECT_EQ(r.code, 1);
        // The message must give the cause as well as the outcome, so the two texts are looked for
        // separately.
        EXPECT_NE(r.err.find("IN USE"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
        EXPECT_TRUE(snapshot(dir.path()) == before);
    }
    // Reading needs no lock: export works beside the running program.
    EXPECT_EQ(run(run_export, dir.path(), {"items"}).out,
              "room,item,value,serial_number\r\nHall,Coat,1,\r\n");
}

TEST(Import, MissingKeyFilesAreRebuiltFirst) {
    homeinv::test::TempDir dir;
    std::string items = "room,item,value,serial_number\nHall,Coat,1,\n";
    ASSERT_EQ(run(run_import, dir.path(), {"items", "-"}, &items).code, 0);
    // Only the key files go; the records themselves stay in the .DAT files, which is what makes a
    // rebuild possible.
    std::filesystem::remove(dir / "ITEM.K01");
    std::filesystem::remove(dir / "LOCATION.K01");
    std::string more = "room,item,value,serial_number\nhall,Hat,2,\n";
    test::Run r = run(run_import, dir.path(), {"items", "-"}, &more);
    ASSERT_EQ(r.code, 0) << r.err;
    // The rebuild has to come before any row is matched: "hall" can take the listed spelling Hall
    // only once the room list can be searched by key again.
    EXPECT_EQ(r.out,
              "rebuilt ITEM.K01\nrebuilt LOCATION.K01\n"
              "stored room \"hall\" as \"Hall\", as the room list spells it (1 item)\n"
              "imported 1 item, added 0 rooms, skipped 0 rows already there\n");
    EXPECT_EQ(run(run_export, dir.path(), {"items"}).out,
              "room,item,value,serial_number\r\nHall,Coat,1,\r\nHall,Hat,2,\r\n");
    // Shows that the rebuilt keys cover the old record and the new one alike.
    EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
}

TEST(Export, EmptyFilesGiveTheHeaderAloneAndMissingOnesAreAnError) {
    homeinv::test::TempDir dir;
    test::Run r = run(run_export, dir.path(), {"items"});
    EXPECT_EQ(r.code, 1);
    // Finding the text with a last start of 0 means that the message begins with it; the rest of
    // the line is left open because it names the temporary folder.
    EXPECT_EQ(r.err.rfind("homeinv export: ITEM.DAT: FILE NOT FOUND: no inventory in ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");

    std::string rooms = "room\n";
    // A header with no rows is a valid import: it creates the files and leaves them empty, which
    // is a different state from having no files.
    ASSERT_EQ(run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);
    EXPECT_EQ(run(run_export, dir.path(), {"rooms"}).out, "room\r\n");

    // An import would rebuild this file and carry on. An export refuses instead, since it does not
    // write to the inventory.
    std::filesystem::remove(dir / "LOCATION.K01");
    r = run(run_export, dir.path(), {"rooms"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("LOCATION.K01: KEY FILE MUST BE REBUILT"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "LOCATION.K01"));  // reading never writes
}

TEST(Export, BlankKeyRecordsAreLeftOutAsTheProgramNeverShowsThem) {
    homeinv::test::TempDir dir;
    std::string items = "room,item,value,serial_number\nHall,Coat,1,\n";
    ASSERT_EQ(run(run_import, dir.path(), {"items", "-"}, &items).code, 0);
    {
        // The record is added through the database because an import turns away a row whose room
        // and item are both blank. The block ends the database's life before the export starts.
        data::DatabaseOptions options;
        options.dir = dir.path();
        data::Database db(options);
        db.OPEN(data::FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        // After this the record is blank, and only the serial number and value are filled in, so
        // the key fields stay empty.
        db.CLEAR(data::FileId::ITEM);
        db.ITE.SER_NO = "HIDDEN";
        db.ITE.VALUE = 5;
        db.ADD(data::FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
    }
    // The record is in the file, with a serial number and a value, and still must not appear.
    EXPECT_EQ(run(run_export, dir.path(), {"items"}).out,
              "room,item,value,serial_number\r\nHall,Coat,1,\r\n");
}

TEST(Export, OutputFileIsWrittenWholeOrNotAtAll) {
    homeinv::test::TempDir dir;
    std::string rooms = "room\nHall\n";
    ASSERT_EQ(run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);

    test::Run r = run(run_export, dir.path(), {"rooms", "-o", (dir / "rooms.csv").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // With -o the rows go to the file and nothing is printed, not even a line to say so.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_bytes(dir / "rooms.csv"), "room\r\nHall\r\n");

    // Through a symbolic link the file it names is replaced; the link stays.
    std::filesystem::create_symlink(dir / "rooms.csv", dir / "link.csv");
    // The option stands before the operand here, the other way round from the export above, and
    // both orders work.
    ASSERT_EQ(run(run_export, dir.path(), {"-o", (dir / "link.csv").string(), "rooms"}).code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));

    // The folder of the output file is not made on the way; a path into a folder that does not
    // exist is an error.
    r = run(run_export, dir.path(), {"rooms", "-o", (dir / "no-such-folder" / "rooms.csv").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;

    // A device is written in place, and a failing write is an error.
    r = run(run_export, dir.path(), {"rooms", "-o", "/dev/full"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write /dev/full"), std::string::npos) << r.err;
    struct stat st {};
    // If the export had put a new file in the device's place, as it does for ordinary files, this
    // would no longer be a character device.
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // No temporary file is left behind.
    std::vector<std::string> names;
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    // The exact list also shows that the failed exports above left nothing.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LOCATION.DAT", "LOCATION.K01", "link.csv", "rooms.csv"}));
}

TEST(Export, AFailingOutputStreamIsAnError) {
    homeinv::test::TempDir dir;
    std::string rooms = "room\nHall\n";
    ASSERT_EQ(run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);
    std::ostringstream out, err;
    // The stream is broken before the command starts, so whatever is written to it is lost. The
    // command has to look at the stream's state to notice, and must then end with 1 and not 0.
    out.setstate(std::ios::badbit);
    CommandContext ctx{dir.path(), out, err};
    EXPECT_EQ(run_export(ctx, {"rooms"}), 1);
    EXPECT_EQ(err.str(), "homeinv export: cannot write the output\n");
}

TEST(Commands, UsageErrorsExitTwo) {
    homeinv::test::TempDir dir;
    // In order: no kind, an unknown kind, -o without a name, an operand too many, and -o given
    // twice. Such mistakes in the command line end with 2, while a fault in the data or the files
    // ends with 1.
    const std::vector<std::vector<std::string>> export_args = {
        {}, {"things"}, {"items", "-o"}, {"items", "x"}, {"items", "-o", "a", "-o", "b"}};
    for (const auto& args : export_args) EXPECT_EQ(run(run_export, dir.path(), args).code, 2);
    // The last row has a file but no kind: the kind is not worked out from the file.
    const std::vector<std::vector<std::string>> import_args = {
        {}, {"items"}, {"items", "a", "b"}, {"items", "a", "--force"}, {"a.csv"}};
    for (const auto& args : import_args) EXPECT_EQ(run(run_import, dir.path(), args).code, 2);
    EXPECT_EQ(run(run_check, dir.path(), {"--fix"}).code, 2);
    // None of the refused commands, the imports included, may have created a file before it looked
    // at its words.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Import, AnUnreadableInputIsAnError) {
    homeinv::test::TempDir dir;
    const std::string missing = (dir / "missing.csv").string();
    test::Run r = run(run_import, dir.path(), {"items", missing});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "homeinv import: cannot open " + missing + ": No such file or directory\n");
    // A folder can be named where a file is expected; the error must then come from the system's
    // own reason and not be taken for an empty input.
    r = run(run_import, dir.path(), {"rooms", dir.path().string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Standard input that fails part way, while the first pass reads it.
    struct Failing : std::streambuf {
        std::string rows = "room\nHall\n";
        // Called when the stream has used up its buffer. The first call serves the header and one
        // good row, the second throws. The istream catches that and marks itself bad, so the
        // command sees a failed stream and not an exception, and has to tell it from a normal end
        // of input.
        int_type underflow() override {
            // No buffer has been set yet, so this is the first call.
            if (gptr() == nullptr) {
                setg(rows.data(), rows.data(), rows.data() + rows.size());
                return traits_type::to_int_type(rows[0]);
            }
            throw std::runtime_error("input/output error");
        }
    } failing;
    std::istream in(&failing);
    std::ostringstream out, err;
    CommandContext ctx{dir.path(), out, err, &in};
    EXPECT_EQ(run_import(ctx, {"rooms", "-"}), 1);
    EXPECT_EQ(err.str(), "homeinv import: cannot read standard input\n");
    // The row that was read before the failure was a good one, and it must not be stored.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// What the file holds reaches the terminal only as visible escapes, in the rows' messages as in the
// name given for the file; a line past the longest a row can need stops the reading at once.
TEST(Import, MessagesShowControlBytesAsEscapesAndAnOverlongLineStops) {
    homeinv::test::TempDir dir;
    // The value holds an escape and a bell byte. As it is no number, the message quotes it, and
    // that is where the raw bytes could reach a terminal.
    const std::string csv = "room,item,value,serial_number\nHall,Coat,\x1b]52;c;aGk=\x07,\n";
    auto r = run(run_import, dir.path(), {"items", "-"}, &csv);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("<stdin>:2:11: value \"\\x1B]52;c;aGk=\\x07\" is not a whole number"),
              std::string::npos)
        << r.err;

    // No such file exists, so the name itself has to appear in the "cannot open" message, again
    // with its escape byte made visible.
    const std::string name = (dir / "odd\x1b[2Jname.csv").string();
    auto missing = run(run_import, dir.path(), {"items", name});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("odd\\x1B[2Jname.csv"), std::string::npos) << missing.err;

    // The quote is never closed and the record passes 65536 bytes long before the 100,000 x's end.
    // It is reported at the start of the record, 2:1, and not at the quote, as a shorter unclosed
    // field would be.
    std::string long_line = "room,item,value,serial_number\nHall,\"" + std::string(100000, 'x') + "\n";
    auto big = run(run_import, dir.path(), {"items", "-"}, &long_line);
    EXPECT_EQ(big.code, 1);
    EXPECT_EQ(big.err,
              "<stdin>:2:1: a record longer than 65536 bytes (is a quote never closed?); reading stops here\n"
              "homeinv import: 1 fault in <stdin>; nothing was imported\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "ITEM.DAT"));
}

// Reading stops at a first line that names no column at all (the file is no inventory: a binary file,
// another table), and after a hundred faults in any case.
TEST(Import, ReadingStopsAtAHeaderOfNoKnownColumnAndAfterAHundredFaults) {
    std::string junk;
    // Each of these lines has text after a closing quote, so reading on past the first line would
    // bring many more faults than the one expected.
    for (int i = 0; i < 1000; ++i) junk += "\"a\"b,\"c\n";
    const std::string h = "room,item,value,serial_number\n";
    std::string bad_rows;
    for (int i = 0; i < 150; ++i) bad_rows += "Hall,Coat,x,\n";
    struct Case {
        std::string csv;
        std::size_t lines;  // of faults
        std::string last;
    };
    // The first two inputs stop at the header, one with no known column and one with a broken
    // quote. The other two lie on either side of the limit: a bad row is 13 bytes, so 100 * 13
    // leaves exactly 100 faults and no "and more faults", while 150 rows stop at 100 and say so.
    const Case cases[] = {
        {"price,colour\n" + junk, 1, "homeinv import: 1 fault in <stdin>; nothing was imported\n"},
        {"\"a\"b\n" + junk, 1, "homeinv import: 1 fault in <stdin>; nothing was imported\n"},
        {h + bad_rows, 100, "homeinv import: 100 faults in <stdin>, and more faults; nothing was imported\n"},
        {h + bad_rows.substr(0, 100 * 13), 100,
         "homeinv import: 100 faults in <stdin>; nothing was imported\n"},
    };
    for (const Case& c : cases) {
        homeinv::test::TempDir dir;
        test::Run r = run(run_import, dir.path(), {"items", "-"}, &c.csv);
        EXPECT_EQ(r.code, 1);
        // One line for each fault and one for the summary. The cast gives both sides the signed
        // type that std::count returns.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<std::ptrdiff_t>(c.lines + 1))
            << r.err.substr(0, 500);
        // The search starts before the final line end, so it finds the one ahead of the last line,
        // and what follows is the summary.
        EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), c.last);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }

    // Standard input that would go on for ever (here: 64 MiB) is read only as far as the faults.
    struct Endless : std::streambuf {
        std::string line = "no,such,columns\n";
        std::size_t served = 0;
        int_type underflow() override {
            // The cap keeps the test finite: if the import did not stop by itself, the input would
            // end after 64 MiB and the check on served would fail, where a truly endless stream
            // would hang.
            if (served >= (std::size_t{64} << 20)) return traits_type::eof();
            served += line.size();
            // The same line is served over and over; served counts the bytes handed out, not those
            // the command has looked at.
            setg(line.data(), line.data(), line.data() + line.size());
            return traits_type::to_int_type(line[0]);
        }
    } endless;
    {
        homeinv::test::TempDir dir;
        std::istream in(&endless);
        std::ostringstream out, err;
        CommandContext ctx{dir.path(), out, err, &in};
        EXPECT_EQ(run_import(ctx, {"items", "-"}), 1);
        // Less than 1 MiB may be taken, although the fault is in the first line, which leaves the
        // command free to read in blocks.
        EXPECT_LT(endless.served, std::size_t{1} << 20);
        EXPECT_NE(err.str().find("homeinv import: 1 fault in <stdin>; nothing was imported\n"),
                  std::string::npos)
            << err.str().substr(0, 300);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }

    // Random bytes end at their first line, and what is shown of them holds no control byte.
    homeinv::test::TempDir dir;
    // A device that never ends and gives other bytes on each run, so only the shape of the output
    // can be checked: two lines, the summary, and no control bytes.
    test::Run r = run(run_import, dir.path(), {"items", "/dev/urandom"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
    EXPECT_NE(r.err.find("homeinv import: 1 fault in /dev/urandom; nothing was imported\n"),
              std::string::npos);
    for (std::size_t i = 0, length = 1; i < r.err.size(); i += length) {
        // Walks the message character by character: on success, length becomes the size of the
        // character and moves the loop on by it.
        std::optional<char32_t> c = decode_utf8(std::string_view(r.err).substr(i), &length);
        if (!c) {
            // A byte that starts no valid character is stepped over alone and judged by its own
            // value, so a stray 0x9B is caught as well as U+009B.
            length = 1;
            c = static_cast<unsigned char>(r.err[i]);  // a byte of no character
        }
        // Forbidden are the characters below 0x20 except the line end, 0x7F, and 0x80 to 0x9F, the
        // range some terminals also obey.
        EXPECT_FALSE((*c < 0x20 && *c != '\n') || (*c >= 0x7F && *c <= 0x9F))
            << "U+" << static_cast<unsigned>(*c) << " at " << i;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Import, AFullDiskPartWayThroughLeavesTheFilesAsTheyWere) {
    const std::string items =
        "room,item,value,serial_number\nHall,Coat,1,\nAttic,Trunk,2,\nAttic,Chest,3,\nGarage,Bike,4,\n";
    // Indexed by fail_sync: how often the undo itself failed and was left to the next command, for
    // writes in [0] and for syncs in [1].
    int undone_later[2] = {0, 0};
    for (bool fail_sync : {false, true}) {
        // Moves the point of failure one call further each time. With allowed = 0 the first write
        // (or sync) fails; the loop ends at the first value that lets the whole import through, so
        // no step in between is skipped.
        for (int allowed = 0;; ++allowed) {
            SCOPED_TRACE("fail_sync " + std::to_string(fail_sync) + ", allowed " + std::to_string(allowed));
            homeinv::test::TempDir dir;
            std::string first = "room,item,value,serial_number\nHall,Umbrella,5,\n";
            // Runs on the ordinary file system, so the inventory is complete before the fault is
            // set up and these writes do not count towards it.
            ASSERT_EQ(run(run_import, dir.path(), {"items", "-"}, &first).code, 0);
            const auto before = snapshot(dir.path());

            // Every write (or sync) after the first `allowed` fails, as on a full disk.
            FaultFs disk(true);
            disk.arm({.op = fail_sync ? FaultFs::Op::Sync : FaultFs::Op::Write,
                      .nth = allowed + 1,
                      .error = ENOSPC,
                      .and_later = true});
            std::ostringstream out, err;
            std::istringstream in(items);
            CommandContext ctx{dir.path(), out, err, &in, &disk};
            int code = run_import(ctx, {"items", "-"});
            // The fault was never reached, so this import needed no more than allowed calls and
            // must have succeeded in full.
            if (!disk.tripped()) {
                EXPECT_EQ(code, 0) << err.str();
                EXPECT_EQ(out.str(), "imported 4 items, added 2 rooms, skipped 0 rows already there\n");
                // The fault did hit every earlier step: the writes or the syncs of the whole import,
                // a handful of each however many rows there are (the writes are gathered).
                EXPECT_GT(allowed, 4);
                // The upper bound is what shows that the writes are gathered: with one or more for
                // each record and key, the number would grow with the rows.
                EXPECT_LE(allowed, 16);
                break;
            }
            EXPECT_EQ(code, 1);
            // Two endings are allowed: the undo worked at once and the message says that nothing
            // was imported, or the journal "is kept" for the next command. Which one comes depends
            // on how far the import had got.
            if (err.str().find("is kept") != std::string::npos) {
                // The disk refused the undo as well: the journal stays, and the next command on a
                // working disk finishes the undo.
                ++undone_later[fail_sync];
                auto checked = run(run_check, dir.path(), {});
                EXPECT_NE(checked.err.find("was undone"), std::string::npos) << checked.err;
            } else {
                EXPECT_NE(err.str().find("nothing was imported"), std::string::npos) << err.str();
            }
            // Holds for both endings, because in the second the check command above has already
            // finished the undo.
            EXPECT_TRUE(snapshot(dir.path()) == before);  // byte for byte, and no journal left behind
            EXPECT_EQ(run(run_check, dir.path(), {}).out, "");
            // Stops the loop if the import never gets through, however many calls are allowed.
            ASSERT_LT(allowed, 1000);
        }
    }
    // Once pages have gone to the files, a disk that refuses every later write or sync refuses the
    // undo too, and the next command finishes it: both ways are seen here.
    EXPECT_GT(undone_later[0], 0);
    // Without these two counts the branch for a failed undo could go unvisited and the test would
    // still pass.
    EXPECT_GT(undone_later[1], 0);
}

}  // namespace
}  // namespace homeinv::tools
