// An import is one transaction (with --sync too): a crash at any write, truncate, sync or removal, taken
// either as the process dying there or as the power failing there, leaves the whole import or none of it once
// the next command has played the journal back; and none means the very bytes of before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/files.h"
#include "data/journal.h"
#include "support/crash_fs.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace homeinv::tools {
namespace {

using test::run;
using test::snapshot;

std::string exported(const std::filesystem::path& dir) {
    auto items = run(run_export, dir, {"items"});
    auto rooms = run(run_export, dir, {"rooms"});
    return std::to_string(items.code) + items.out + std::to_string(rooms.code) + rooms.out;
}

// A folder with rooms and items, two of the item slots deleted so that the import reuses them.
void make_inventory(const std::filesystem::path& dir) {
    std::string csv = "room,item,value,serial_number\n";
    for (int i = 0; i < 40; ++i)
        csv += "Room " + std::to_string(i % 5) + ",Thing " + std::to_string(100 + i) + "," +
               std::to_string(i) + ",\n";
    ASSERT_EQ(run(run_import, dir, {"items", "-"}, &csv).code, 0);
    data::DatabaseOptions o;
    o.dir = dir;
    data::Database db(o);
    db.OPEN(data::FileId::ITEM);
    for (int n : {7, 20}) {
        db.GET(data::FileId::ITEM, n);
        db.DELETE(data::FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
    }
}

// Items that split leaves all over the key, reuse the deleted slots and name new rooms.
std::string more_items() {
    std::string csv = "room,item,value,serial_number\n";
    for (int i = 0; i < 30; ++i)
        csv += "Room " + std::to_string(i % 7) + ",Thing " + std::to_string(100 + (i * 13) % 40) + "b," +
               std::to_string(1000 + i) + ",S" + std::to_string(i) + "\n";
    return csv;
}

// For --sync: some rows of the inventory, one of them edited, and the rows above; the rest is deleted.
std::string sync_items() {
    std::string csv = "room,item,value,serial_number\n";
    for (int i = 0; i < 40; i += 3)
        csv += "Room " + std::to_string(i % 5) + ",Thing " + std::to_string(100 + i) + "," +
               std::to_string(i == 9 ? 999 : i) + ",\n";
    const std::string more = more_items();
    return csv + more.substr(more.find('\n') + 1);
}

void crash_everywhere(bool from_empty, const std::string& csv, const std::vector<std::string>& args) {
    homeinv::test::TempDir base;
    if (!from_empty) make_inventory(base.path());
    const auto before = snapshot(base.path());
    const std::string before_export = exported(base.path());
    const auto checked = run(run_check, base.path(), {});
    const std::string before_check = checked.out + checked.err;  // the folder may be empty

    homeinv::test::TempDir reference;
    test::copy_files(base.path(), reference.path());
    ASSERT_EQ(run(run_import, reference.path(), args, &csv).code, 0);
    const std::string after_export = exported(reference.path());

    int none = 0, all = 0;
    for (long crash_at = 0;; ++crash_at) {
        SCOPED_TRACE("crash at call " + std::to_string(crash_at));
        homeinv::test::TempDir dir;
        test::copy_files(base.path(), dir.path());
        homeinv::test::CrashFs fs(dir.path(), crash_at);
        {
            std::ostringstream out, err;
            std::istringstream in(csv);
            CommandContext ctx{dir.path(), out, err, &in, &fs};
            int code = run_import(ctx, args);
            if (!fs.crashed()) {
                EXPECT_EQ(code, 0) << err.str();
                // Said done, it survives a power cut at once, whole.
                fs.power_cut();
                EXPECT_FALSE(std::filesystem::exists(dir / data::kJournalName));
                EXPECT_EQ(exported(dir.path()), after_export);
                break;
            }
        }
        // Three folders: the process killed there (every write kept), the power cut there (every
        // write since the last sync lost), and the power cut after the disk wrote the four files out
        // early but not the journal.
        homeinv::test::TempDir killed, early;
        test::copy_files(dir.path(), killed.path());
        test::copy_files(dir.path(), early.path());
        fs.power_cut();
        {
            // The journal as durable, the files as written.
            const auto now = snapshot(dir.path());
            std::filesystem::remove(early.path() / data::kJournalName);
            if (now.count(data::kJournalName))
                test::write_bytes(early.path() / data::kJournalName, now.at(data::kJournalName));
        }
        for (const std::filesystem::path& d : {killed.path(), dir.path(), early.path()}) {
            SCOPED_TRACE(d == killed.path() ? "process killed"
                         : d == dir.path()  ? "power cut"
                                            : "early writes");
            auto undo = run(run_check, d, {});
            EXPECT_EQ(undo.err.find("could not be undone"), std::string::npos) << undo.err;
            EXPECT_FALSE(std::filesystem::exists(d / data::kJournalName));
            auto again = run(run_check, d, {});
            const std::string now = exported(d);
            if (now == before_export) {
                ++none;
                EXPECT_EQ(again.out + again.err, before_check);
                auto files = snapshot(d);
                files.erase("backups");  // the copy a --sync made first (or part of it), beside the files
                if (from_empty) {
                    // Files the import created are no inventory file again: undone after a crash,
                    // each is moved aside whole (NAME.undone), never removed.
                    for (const auto& [name, bytes] : files) {
                        EXPECT_TRUE(name.ends_with(".undone")) << name;
                        EXPECT_TRUE(undo.err.find("the files it had made are kept as ") !=
                                        std::string::npos &&
                                    undo.err.find(name) != std::string::npos)
                            << undo.err;
                    }
                } else {
                    EXPECT_TRUE(files == before);
                }
            } else {
                ++all;
                EXPECT_EQ(now, after_export);
                EXPECT_EQ(again.code, 0);
                EXPECT_EQ(again.out + again.err, "");
            }
        }
        ASSERT_LT(crash_at, 2000);
    }
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
}

TEST(ImportCrash, IntoAnInventoryAllOrNothingAtEveryCall) {
    crash_everywhere(false, more_items(), {"items", "-"});
}

TEST(ImportCrash, IntoAnEmptyFolderAllOrNothingAtEveryCall) {
    crash_everywhere(true, more_items(), {"items", "-"});
}

// --sync deletes as well as adds, in the same transaction.
TEST(ImportCrash, SyncAllOrNothingAtEveryCall) {
    crash_everywhere(false, sync_items(), {"items", "--sync", "-"});
}

}  // namespace
}  // namespace homeinv::tools
