// The commands that need the inventory's files, in a folder that lacks them: the folder is named, with
// what starts an inventory there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using test::run;
using test::snapshot;

// Two folders are set up, one with no files and one with items but no room files. Each row runs
// one command in one of them and compares the exit code, both output streams and the folder's
// contents.
TEST(Reading, AFolderWithoutTheFilesIsNamedWithWhatStartsAnInventoryThere) {
    homeinv::test::TempDir empty, items_only;
    test::add_records(items_only.path(), {}, {{"Hall", "Lamp", 1}});
    // Both room files go, the data and its key, so what is missing is the room list as a whole and
    // not just its index.
    std::filesystem::remove(items_only / "LOCATION.DAT");
    std::filesystem::remove(items_only / "LOCATION.K01");
    const std::string e = empty.path().string();
    const std::string i = items_only.path().string();
    auto none = [](const std::string& dir, const std::string& file) {
        return file + ": FILE NOT FOUND: no inventory in " + dir + "; 'homeinv -C " + dir +
               "' starts one there (or 'homeinv -C " + dir + " import items FILE')";
    };
    // This folder does hold items, so the text does not say "no inventory", and the import it
    // suggests is of rooms, not items.
    const std::string no_rooms = "LOCATION.DAT: FILE NOT FOUND in " + i + "; 'homeinv -C " + i +
                                 "' makes it there (or 'homeinv -C " + i + " import rooms FILE')";
    struct Case {
        test::Command command;
        const std::filesystem::path& dir;
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // Summary and rename-room need both files: the empty folder makes them name ITEM.DAT, the
    // items-only one LOCATION.DAT. Find expects 2 because its 1 means that no item matched.
    const Case cases[] = {
        {run_export, empty.path(), {"items"}, 1, "homeinv export: " + none(e, "ITEM.DAT")},
        {run_export, empty.path(), {"rooms"}, 1, "homeinv export: " + none(e, "LOCATION.DAT")},
        {run_summary, empty.path(), {}, 1, "homeinv summary: " + none(e, "ITEM.DAT")},
        {run_find, empty.path(), {"lamp"}, 2, "homeinv find: " + none(e, "ITEM.DAT")},
        {run_report, empty.path(), {"inventory"}, 1, "homeinv report: " + none(e, "ITEM.DAT")},
        {run_report, empty.path(), {"serials"}, 1, "homeinv report: " + none(e, "ITEM.DAT")},
        {run_rename_room,
         empty.path(),
         {"Hall", "Den"},
         1,
         "homeinv rename-room: " + none(e, "ITEM.DAT") + "; nothing was renamed"},
        {run_export, items_only.path(), {"rooms"}, 1, "homeinv export: " + no_rooms},
        {run_summary, items_only.path(), {}, 1, "homeinv summary: " + no_rooms},
        {run_rename_room,
         items_only.path(),
         {"Hall", "Den"},
         1,
         "homeinv rename-room: " + no_rooms + "; nothing was renamed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // Rows share the two folders, so a file created by one command would change what later
        // rows meet.
        const auto before = snapshot(c.dir);
        test::Run r = run(c.command, c.dir, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        // The whole text is compared, so an extra line or a missing "nothing was renamed" fails
        // too.
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_TRUE(snapshot(c.dir) == before);
    }
}

}  // namespace
}  // namespace homeinv::tools
