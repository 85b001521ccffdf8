// homeinv rename-room: the room list and every item that names the room, all or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/journal.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using test::run;
using test::snapshot;

// Rooms and items as the forms could leave them: the same room spelled several ways.
void put(const std::filesystem::path& dir) {
    // Kitchen and KITCHEN are two records for one room, so a rename that makes them alike has a
    // record to drop. The spelling "kitchen" and the room Garage occur only on items. -Den- begins
    // with a dash, so the cases have to put "--" before it.
    test::add_records(dir, {"Kitchen", "Hall", "KITCHEN", "-Den-"},
                      {{"kitchen", "Pan", 1},
                       {"KITCHEN", "Toaster", 1},
                       {"Kitchen", "Knife", 1},
                       {"Hall", "Lamp", 1},
                       {"-Den-", "Desk", 1},
                       {"Garage", "Bike", 1}});
}

// Keeps only the export's standard output; an export that fails shows up as text that differs from
// the expected rows.
std::string items(const std::filesystem::path& dir) {
    return run(run_export, dir, {"items"}).out;
}
std::string rooms(const std::filesystem::path& dir) {
    return run(run_export, dir, {"rooms"}).out;
}
// Has to stay above kItems, which is built from it: strings at namespace scope are initialized in
// the order they are defined.
const std::string kH = "room,item,value,serial_number\r\n";
// What put() leaves.
const std::string kRooms = "room\r\n-Den-\r\nHall\r\nKitchen\r\nKITCHEN\r\n";
// Rows sort by room without regard to letter case, then by item, so the three spellings of the
// kitchen interleave as Knife, Pan, Toaster.
const std::string kItems =
    kH +
    "-Den-,Desk,1,\r\nGarage,Bike,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\n"
    "KITCHEN,Toaster,1,\r\n";

TEST(RenameRoom, RenamesEverySpellingOrOnlyTheExactOne) {
    // rooms and items are the whole exports expected after the run, so a row that should have
    // stayed as it was is checked too.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string rooms;
        std::string items;
    };
    // Only what changes is counted. For kitchen to Kitchen, Pan and Toaster make 2 items, as Knife
    // is spelled so already, and the KITCHEN record would repeat Kitchen and goes. For KITCHEN to
    // Cuisine all 3 items change, one of the two records is renamed and the other goes. With
    // --exact only Toaster moves, and Pan keeps "kitchen". A record is dropped only when it would
    // repeat another letter for letter: -Den- to hall leaves both Hall and hall, while -Den- to
    // Hall leaves one Hall.
    const Case cases[] = {
        {{"kitchen", "Kitchen"},
         "renamed KITCHEN and kitchen to Kitchen: 2 items, 1 room record that would repeat it removed\n",
         "room\r\n-Den-\r\nHall\r\nKitchen\r\n",
         kH + "-Den-,Desk,1,\r\nGarage,Bike,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nKitchen,Pan,1,\r\n"
              "Kitchen,Toaster,1,\r\n"},
        {{"KITCHEN", "Cuisine"},
         "renamed Kitchen, KITCHEN and kitchen to Cuisine: 3 items, the room in the room list, 1 room record "
         "that would repeat it removed\n",
         "room\r\n-Den-\r\nCuisine\r\nHall\r\n",
         kH +
             "-Den-,Desk,1,\r\nCuisine,Knife,1,\r\nCuisine,Pan,1,\r\nCuisine,Toaster,1,\r\nGarage,Bike,1,\r\n"
             "Hall,Lamp,1,\r\n"},
        {{"--exact", "KITCHEN", "Kitchen"},
         "renamed KITCHEN to Kitchen, which was there already: 1 item, 1 room record that would repeat it "
         "removed\n",
         "room\r\n-Den-\r\nHall\r\nKitchen\r\n",
         kH + "-Den-,Desk,1,\r\nGarage,Bike,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\n"
              "Kitchen,Toaster,1,\r\n"},
        // Into a room already listed: the two become one.
        {{"--", "-Den-", "hall"},
         "renamed -Den- to hall, which was there already as Hall: 1 item, the room in the room list\n",
         "room\r\nHall\r\nhall\r\nKitchen\r\nKITCHEN\r\n",
         kH + "Garage,Bike,1,\r\nhall,Desk,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\n"
              "KITCHEN,Toaster,1,\r\n"},
        {{"--", "-Den-", "Hall"},
         "renamed -Den- to Hall, which was there already: 1 item, 1 room record that would repeat it "
         "removed\n",
         "room\r\nHall\r\nKitchen\r\nKITCHEN\r\n",
         kH + "Garage,Bike,1,\r\nHall,Desk,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\n"
              "KITCHEN,Toaster,1,\r\n"},
        // A room only the items name comes into the list.
        {{"garage", "Shed"},
         "renamed Garage to Shed: 1 item, Shed added to the room list\n",
         "room\r\n-Den-\r\nHall\r\nKitchen\r\nKITCHEN\r\nShed\r\n",
         kH + "-Den-,Desk,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\nKITCHEN,Toaster,1,\r\n"
              "Shed,Bike,1,\r\n"},
        // Named as stored, not as typed.
        {{"hall", "Lobby"},
         "renamed Hall to Lobby: 1 item, the room in the room list\n",
         "room\r\n-Den-\r\nKitchen\r\nKITCHEN\r\nLobby\r\n",
         kH +
             "-Den-,Desk,1,\r\nGarage,Bike,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\nKITCHEN,Toaster,1,\r\n"
             "Lobby,Lamp,1,\r\n"},
        // Into a room only the items name.
        {{"--", "-den-", "garage"},
         "renamed -Den- to garage, which was there already as Garage: 1 item, the room in the room list\n",
         "room\r\ngarage\r\nHall\r\nKitchen\r\nKITCHEN\r\n",
         kH + "Garage,Bike,1,\r\ngarage,Desk,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\n"
              "KITCHEN,Toaster,1,\r\n"},
        // Every spelling is NEW already.
        {{"hall", "Hall"}, "nothing to do: the room is spelled Hall already\n", kRooms, kItems},
        {{"--exact", "Kitchen", "Kitchen"},
         "nothing to do: the room is spelled Kitchen already\n",
         kRooms,
         kItems},
    };
    for (const Case& c : cases) {
        // Cases with an option or "--" have three arguments, so the last one is added to show the
        // new name; with two arguments it just appears twice.
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        // A fresh folder for each case, because a rename changes the files the next case would
        // start from.
        homeinv::test::TempDir dir;
        put(dir.path());
        const auto before = snapshot(dir.path());
        test::Run r = run(run_rename_room, dir.path(), c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        // rfind with position 0 tests for a prefix. When there is nothing to do the files must
        // stay the same byte for byte, which equal exports alone would not prove.
        if (c.out.rfind("nothing to do", 0) == 0) {
            EXPECT_TRUE(snapshot(dir.path()) == before);
        }
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(rooms(dir.path()), c.rooms);
        EXPECT_EQ(items(dir.path()), c.items);
        // The exports show the rows; the check command must accept the folder as well.
        EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
    }
}

// All cases share one folder and one snapshot. That works because each refusal has to leave the
// folder as it was, which is tested after every run.
TEST(RenameRoom, RefusesBadNamesUnknownRoomsAndABusyFolderChangingNothing) {
    homeinv::test::TempDir dir;
    put(dir.path());
    const auto before = snapshot(dir.path());
    // An empty error means that only the exit code is compared.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string error;
    };
    // Refused names end with code 1, wrong command lines with 2. Without --exact, kitCHEN would
    // have matched the kitchen. 26 letters are one more than the 25 that fit, and three blanks
    // count as no name. The last three cases give too few names, too many, and a name with a
    // leading dash but no "--" before it.
    const Case cases[] = {
        {{"Attic", "Loft"},
         1,
         "homeinv rename-room: no room Attic in the room list or the items; nothing was renamed\n"},
        {{"--exact", "kitCHEN", "x"},
         1,
         "homeinv rename-room: no room kitCHEN spelled so in the room list or the items; nothing was "
         "renamed\n"},
        {{"Hall", std::string(26, 'h')},
         1,
         "homeinv rename-room: NEW: '" + std::string(26, 'h') + "' is too long: 26 characters, 25 fit\n"},
        {{"Hall", "   "}, 1, "homeinv rename-room: NEW: a room needs a name\n"},
        {{"Hall", "Hall \xE2\x82\xAC"},
         1,
         "homeinv rename-room: NEW: 'Hall \xE2\x82\xAC' has a character with no code-page-437 byte\n"},
        {{"Hall"}, 2, ""},
        {{"Hall", "Den", "Attic"}, 2, ""},
        {{"-Den-", "Den"}, 2, ""},
    };
    for (const Case& c : cases) {
        test::Run r = run(run_rename_room, dir.path(), c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0];
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, c.error);
        }
        EXPECT_TRUE(snapshot(dir.path()) == before) << c.args[0];
    }
    data::DatabaseOptions options;
    options.dir = dir.path();
    // Declared after dir, so it is destroyed first and no longer uses the folder when the folder
    // goes. Until then it keeps ITEM open while the command runs.
    data::Database running(options);
    running.OPEN(data::FileId::ITEM);
    test::Run r = run(run_rename_room, dir.path(), {"Hall", "Lobby"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("IN USE"), std::string::npos) << r.err;
    // Compared while the other database is still open, so neither its OPEN nor the refused rename
    // may have changed a byte.
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// A rename of many items killed at any call, or the power failing there, is whole or absent.
TEST(RenameRoom, CrashAtEveryCallLeavesAllOrNothing) {
    // The 60 items alternate between the two rooms, even numbers in Hall and odd in Kitchen, so
    // the rename has 30 items to change and 30 to leave alone.
    homeinv::test::TempDir base;
    std::string csv = "room,item,value,serial_number\n";
    for (int i = 0; i < 60; ++i)
        csv += std::string(i % 2 ? "Kitchen" : "Hall") + ",Thing " + std::to_string(i) + ",1,\n";
    ASSERT_EQ(run(run_import, base.path(), {"items", "-"}, &csv).code, 0);
    // Both exports are joined into one string, so a single comparison covers the items and the
    // room list together.
    const std::string before = items(base.path()) + rooms(base.path());
    // An uninterrupted rename on a copy supplies the finished state; base itself stays unrenamed
    // as the start for the crash runs.
    homeinv::test::TempDir reference;
    test::copy_files(base.path(), reference.path());
    ASSERT_EQ(run(run_rename_room, reference.path(), {"kitchen", "Cuisine"}).code, 0);
    const std::string after = items(reference.path()) + rooms(reference.path());

    int none = 0, all = 0;
    test::crash_at_every_call(
        base.path(),
        [](const CommandContext& ctx) {
            return run_rename_room(ctx, {"kitchen", "Cuisine"});
        },
        [&](const std::filesystem::path& d) {
            // This check is the first command to meet the folder after the crash, so it has to
            // come before the journal test. Its exit code is not looked at here; the one below, on
            // the settled folder, must be 0.
            EXPECT_EQ(run(run_check, d, {}).err.find("could not be undone"), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(d / data::kJournalName));
            const std::string now = items(d) + rooms(d);
            // A state that is not the old one must equal the new one exactly, so a mixture of
            // renamed and unrenamed rows fails.
            if (now == before) {
                ++none;
            } else {
                ++all;
                EXPECT_EQ(now, after);
            }
            EXPECT_EQ(run(run_check, d, {}).code, 0);
        });
    // Both counts must be above zero; otherwise the crashes could all have fallen on one side of
    // the change and the loop would have shown nothing about the other.
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
}

}  // namespace
}  // namespace homeinv::tools
