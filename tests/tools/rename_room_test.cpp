// homeinv rename-room: the room list and every item that names the room, all or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/journal.h"
#include "support/crash_fs.h"
#include "support/temp_dir.h"
#include "tools/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using test::run;
using test::snapshot;

// Rooms and items as the forms could leave them: the same room spelled several ways.
void put(const std::filesystem::path& dir) {
    data::DatabaseOptions o;
    o.dir = dir;
    data::Database db(o);
    for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
        db.CREATE(f);
        ASSERT_EQ(db.ERROR_CODE(), 0);
    }
    for (const char* room : {"Kitchen", "Hall", "KITCHEN", "-Den-"}) {
        db.LOC.ROOM = room;
        db.ADD(data::FileId::LOCATION);
    }
    struct Item {
        const char* room;
        const char* item;
    };
    for (const Item& i : std::vector<Item>{{"kitchen", "Pan"},
                                           {"KITCHEN", "Toaster"},
                                           {"Kitchen", "Knife"},
                                           {"Hall", "Lamp"},
                                           {"-Den-", "Desk"},
                                           {"Garage", "Bike"}}) {
        db.ITE.ROOM = i.room;
        db.ITE.ITEM = i.item;
        db.ITE.VALUE = 1;
        db.ADD(data::FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
    }
}

std::string items(const std::filesystem::path& dir) {
    return run(run_export, dir, {"items"}).out;
}
std::string rooms(const std::filesystem::path& dir) {
    return run(run_export, dir, {"rooms"}).out;
}
const std::string kH = "room,item,value,serial_number\r\n";

TEST(RenameRoom, RenamesEverySpellingOrOnlyTheExactOne) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string rooms;
        std::string items;
    };
    const Case cases[] = {
        {{"kitchen", "Kitchen"},
         "renamed kitchen to Kitchen: 2 items, the room in the room list, 1 room record that would repeat it "
         "removed\n",
         "room\r\n-Den-\r\nHall\r\nKitchen\r\n",
         kH + "-Den-,Desk,1,\r\nGarage,Bike,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nKitchen,Pan,1,\r\n"
              "Kitchen,Toaster,1,\r\n"},
        {{"KITCHEN", "Cuisine"},
         "renamed KITCHEN to Cuisine: 3 items, the room in the room list, 1 room record that would repeat it "
         "removed\n",
         "room\r\n-Den-\r\nCuisine\r\nHall\r\n",
         kH +
             "-Den-,Desk,1,\r\nCuisine,Knife,1,\r\nCuisine,Pan,1,\r\nCuisine,Toaster,1,\r\nGarage,Bike,1,\r\n"
             "Hall,Lamp,1,\r\n"},
        {{"--exact", "KITCHEN", "Kitchen"},
         "renamed KITCHEN to Kitchen: 1 item, 1 room record that would repeat it removed\n",
         "room\r\n-Den-\r\nHall\r\nKitchen\r\n",
         kH + "-Den-,Desk,1,\r\nGarage,Bike,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\n"
              "Kitchen,Toaster,1,\r\n"},
        // Into a room already listed: the two become one.
        {{"--", "-Den-", "hall"},
         "renamed -Den- to hall: 1 item, the room in the room list\n",
         "room\r\nHall\r\nhall\r\nKitchen\r\nKITCHEN\r\n",
         kH + "Garage,Bike,1,\r\nhall,Desk,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\n"
              "KITCHEN,Toaster,1,\r\n"},
        {{"--", "-Den-", "Hall"},
         "renamed -Den- to Hall: 1 item, 1 room record that would repeat it removed\n",
         "room\r\nHall\r\nKitchen\r\nKITCHEN\r\n",
         kH + "Garage,Bike,1,\r\nHall,Desk,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\n"
              "KITCHEN,Toaster,1,\r\n"},
        // A room only the items name comes into the list.
        {{"garage", "Shed"},
         "renamed garage to Shed: 1 item, Shed added to the room list\n",
         "room\r\n-Den-\r\nHall\r\nKitchen\r\nKITCHEN\r\nShed\r\n",
         kH + "-Den-,Desk,1,\r\nHall,Lamp,1,\r\nKitchen,Knife,1,\r\nkitchen,Pan,1,\r\nKITCHEN,Toaster,1,\r\n"
              "Shed,Bike,1,\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        homeinv::test::TempDir dir;
        put(dir.path());
        test::Run r = run(run_rename_room, dir.path(), c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(rooms(dir.path()), c.rooms);
        EXPECT_EQ(items(dir.path()), c.items);
        EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
    }
}

TEST(RenameRoom, RefusesBadNamesUnknownRoomsAndABusyFolderChangingNothing) {
    homeinv::test::TempDir dir;
    put(dir.path());
    const auto before = snapshot(dir.path());
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string error;
    };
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
    data::Database running(options);
    running.OPEN(data::FileId::ITEM);
    test::Run r = run(run_rename_room, dir.path(), {"Hall", "Lobby"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("IN USE"), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

void copy_files(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const auto& e : std::filesystem::directory_iterator(from))
        std::filesystem::copy_file(e.path(), to / e.path().filename());
}

// A rename of many items killed at any call, or the power failing there, is whole or absent.
TEST(RenameRoom, CrashAtEveryCallLeavesAllOrNothing) {
    homeinv::test::TempDir base;
    std::string csv = "room,item,value,serial_number\n";
    for (int i = 0; i < 60; ++i)
        csv += std::string(i % 2 ? "Kitchen" : "Hall") + ",Thing " + std::to_string(i) + ",1,\n";
    ASSERT_EQ(run(run_import, base.path(), {"items", "-"}, &csv).code, 0);
    const std::string before = items(base.path()) + rooms(base.path());
    homeinv::test::TempDir reference;
    copy_files(base.path(), reference.path());
    ASSERT_EQ(run(run_rename_room, reference.path(), {"kitchen", "Cuisine"}).code, 0);
    const std::string after = items(reference.path()) + rooms(reference.path());

    int none = 0, all = 0;
    for (long crash_at = 0;; ++crash_at) {
        SCOPED_TRACE("crash at call " + std::to_string(crash_at));
        homeinv::test::TempDir dir;
        copy_files(base.path(), dir.path());
        homeinv::test::CrashFs fs(dir.path(), crash_at);
        {
            std::ostringstream out, err;
            CommandContext ctx{dir.path(), out, err, nullptr, &fs};
            int code = run_rename_room(ctx, {"kitchen", "Cuisine"});
            if (!fs.crashed()) {
                EXPECT_EQ(code, 0) << err.str();
                break;
            }
        }
        homeinv::test::TempDir killed;
        copy_files(dir.path(), killed.path());
        fs.power_cut();
        for (const std::filesystem::path& d : {killed.path(), dir.path()}) {
            ASSERT_EQ(run(run_check, d, {}).err.find("could not be undone"), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(d / data::kJournalName));
            const std::string now = items(d) + rooms(d);
            if (now == before) {
                ++none;
            } else {
                ++all;
                EXPECT_EQ(now, after);
            }
            EXPECT_EQ(run(run_check, d, {}).code, 0);
        }
        ASSERT_LT(crash_at, 2000);
    }
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
}

}  // namespace
}  // namespace homeinv::tools
