// check's warnings: the inventory's loose ends in sound files, which change the exit code only with
// --strict.
#include "tools/commands/check_warnings.h"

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

TEST(CheckWarnings, SplitRoomsUnlistedRoomsAndRepeatedSerialNumbers) {
    homeinv::test::TempDir dir;
    // Room names and serial numbers are matched without regard to case: the four kitchen rows form
    // one group in three spellings, and ab-1 matches AB-1. Five rows have a blank serial number,
    // yet blanks are not reported as repeats; C-1, used once, is not reported either.
    test::add_records(dir.path(), {"Kitchen", "Hall"},
                      {{"Kitchen", "Pan", 0, ""},
                       {"kitchen", "Pot", 0, "ab-1"},
                       {"KITCHEN", "Toaster", 0, ""},
                       {"kitchen", "Kettle", 0, ""},
                       {"Hall", "Lamp", 0, "AB-1"},
                       {"Garage", "Bike", 0, "B-77"},
                       {"garage", "Pump", 0, ""},
                       {"garage", "Helmet", 0, ""},
                       {"Shed", "Saw", 0, "B-77"},
                       {"", "Umbrella", 0, "ab-1"},
                       {"Hall", "Coat", 0, "C-1"}});
    // The whole text is compared, so order counts: rooms by name ignoring case, a split before a
    // missing listing, then items without a room, then serial numbers. The suggested target is the
    // room list's spelling where there is one: Kitchen, with 1 item, wins over kitchen with 2.
    // Garage is unlisted, and there garage wins with 2 against 1.
    const std::string expected =
        "warning: room garage is spelled 2 ways in the items (Garage: 1, garage: 2), which splits the "
        "printed "
        "inventory; homeinv rename-room Garage garage makes them one\n"
        "warning: room garage is not in the room list (3 items)\n"
        "warning: room Kitchen is spelled 3 ways in the items (KITCHEN: 1, Kitchen: 1, kitchen: 2), which "
        "splits the printed inventory; homeinv rename-room KITCHEN Kitchen makes them one\n"
        "warning: room Shed is not in the room list (1 item)\n"
        "warning: 1 item has no room\n"
        "warning: serial number ab-1 is on 3 items: (no room) / Umbrella, Hall / Lamp, kitchen / Pot\n"
        "warning: serial number B-77 is on 2 items: Garage / Bike, Shed / Saw\n";
    test::Run r = run(run_check, dir.path(), {});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // The same warnings are printed; only the exit code moves from 0 to 1.
    r = run(run_check, dir.path(), {"--strict"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, expected);

    // The command the warning names mends the split.
    ASSERT_EQ(run(run_rename_room, dir.path(), {"KITCHEN", "Kitchen"}).code, 0);
    // The command names KITCHEN alone, so this also needs the two kitchen items renamed; left as
    // they were, the split would still be reported under Kitchen.
    EXPECT_EQ(run(run_check, dir.path(), {}).out.find("room Kitchen"), std::string::npos);
}

TEST(CheckWarnings, ATidyInventoryHasNoneAndDamagedFilesGiveFaultsOnly) {
    homeinv::test::TempDir dir;
    test::add_records(dir.path(), {"Kitchen", "Hall"},
                      {{"Kitchen", "Pan", 0, "P-1"}, {"Hall", "Lamp", 0, "L-1"}, {"Hall", "Coat", 0, ""}});
    // With nothing to warn about, --strict still exits 0.
    test::Run r = run(run_check, dir.path(), {"--strict"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(inventory_warnings(dir.path()).empty());

    // A missing key file is a fault, so the exit code is 1 even without --strict.
    std::filesystem::remove(dir / "ITEM.K01");
    r = run(run_check, dir.path(), {});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "ITEM.K01: missing\n");
}

}  // namespace
}  // namespace homeinv::tools
