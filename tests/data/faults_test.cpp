// Faults of the disk during ADD, PUT and DELETE: a failed, short or cut-off n-th write and a failed n-th
// sync.  Each is reported (never success), and afterwards the files pass the check, or do after the
// repair (counters and BUILD).  Also: exactly two syncs per change, in the order data file, key file.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "data/check.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

// The starting folder: 30 items over 3 leaves' worth of rooms, slot 5 deleted.
void make_base(const std::filesystem::path& dir) {
    // No fault is armed on this layer. It is declared before the database because the options keep
    // a pointer to it, so it must be destroyed after the database.
    FaultFs fast;
    Database db(options_in(dir, fast));
    db.CREATE(FileId::ITEM);
    for (int i = 0; i < 30; ++i) add_item(db, "Room " + std::to_string(i % 4), "item " + std::to_string(i));
    // DELETE acts on the record that GET made current. Record 5 is "Room 0", "item 4", and its
    // freed slot is the one the next ADD takes.
    db.GET(FileId::ITEM, 5);
    db.DELETE(FileId::ITEM);
}

struct Op {
    const char* name;
    std::function<void(Database&)> run;
};

// Between them these reach a freed slot, the end of the data file, a moved key and a removed one.
// Each runs on its own copy of the base, so none sees another's changes.
std::vector<Op> operations() {
    return {
        {"ADD reusing slot 5",
         [](Database& db) {
             set_item(db, "Room 0", "new");
             db.ADD(FileId::ITEM);
         }},
        {"ADD twice (append)",
         [](Database& db) {
             set_item(db, "Room 0", "new");
             db.ADD(FileId::ITEM);
             // The first ADD has used up slot 5, the one free slot, so this one has to lengthen
             // the data file.
             set_item(db, "Room 9", "appended");
             db.ADD(FileId::ITEM);
         }},
        {"PUT moving the key",
         [](Database& db) {
             db.GET(FileId::ITEM, 7);
             // Record 7 was "Room 2", "item 6". The room is part of the key, so its entry has to
             // leave its place and go in before the "Room" entries.
             db.ITE.ROOM = "Attic";
             db.PUT(FileId::ITEM);
         }},
        {"DELETE the first active",
         [](Database& db) {
             db.GET(FileId::ITEM, 1);
             db.DELETE(FileId::ITEM);
         }},
    };
}

// How many writes and syncs an operation makes, on a copy of the base.
std::pair<int, int> count_io(const std::filesystem::path& base, const Op& op) {
    TempDir dir;
    std::filesystem::copy(base, dir.path(), std::filesystem::copy_options::recursive);
    FaultFs fs;
    Database db(options_in(dir.path(), fs));
    db.OPEN(FileId::ITEM);
    // Opening is kept out of the counts because the test also arms its faults after OPEN, so n
    // runs over the operation's own writes and syncs.
    fs.reset_counts();
    op.run(db);
    EXPECT_EQ(db.ERROR_CODE(), 0);
    return {fs.writes, fs.syncs};
}

TEST(Faults, EveryWriteAndSyncOfEveryChange) {
    TempDir base;
    make_base(base.path());
    int cases = 0;
    int repaired = 0;
    for (const Op& op : operations()) {
        auto [writes, syncs] = count_io(base.path(), op);
        // With counts of zero the loops below would run no case at all and prove nothing.
        ASSERT_GT(writes, 2) << op.name;
        struct Arm {
            const char* name;
            FaultFs::Op op;
            FaultFs::Effect effect;
            int error;
            int count;
        } arms[] = {{"failed write", FaultFs::Op::Write, FaultFs::Effect::Fail, ENOSPC, writes},
                    {"short write", FaultFs::Op::Write, FaultFs::Effect::Short, ENOSPC, writes},
                    {"disk cut off at a write", FaultFs::Op::Write, FaultFs::Effect::CutOff, EIO, writes},
                    {"failed sync", FaultFs::Op::Sync, FaultFs::Effect::Fail, EIO, syncs}};
        for (const Arm& arm : arms) {
            for (int n = 1; n <= arm.count; ++n) {
                SCOPED_TRACE(std::string(op.name) + ", " + arm.name + " " + std::to_string(n));
                TempDir dir;
                std::filesystem::copy(base.path(), dir.path(), std::filesystem::copy_options::recursive);
                {
                    // This block closes the database before the check, the repair and the second
                    // open use the same files.
                    FaultFs fs;
                    Database db(options_in(dir.path(), fs));
                    db.OPEN(FileId::ITEM);
                    ASSERT_EQ(db.ERROR_CODE(), 0);
                    fs.arm({.op = arm.op, .nth = n, .effect = arm.effect, .error = arm.error});
                    bool reported = false;
                    try {
                        op.run(db);
                        reported = db.ERROR_CODE() != 0;
                    } catch (const FatalError& e) {
                        reported = true;
                        EXPECT_NE(e.code(), 0);
                        EXPECT_FALSE(e.message().empty());
                    }
                    EXPECT_TRUE(reported);
                }
                auto faults = check_files(dir.path(), FileId::ITEM);
                // Damage is allowed at this point, provided the repair succeeds and a second check
                // then finds nothing.
                if (!faults.empty()) {
                    ++repaired;
                    ASSERT_EQ(repair_files(dir.path(), FileId::ITEM).code, 0);
                    faults = check_files(dir.path(), FileId::ITEM);
                }
                // front() needs a non-empty vector. The macro evaluates the streamed message only
                // when the expectation fails, which is when there is a fault to show.
                EXPECT_TRUE(faults.empty()) << faults.front();
                Database after(options_in(dir.path()));
                after.OPEN(FileId::ITEM);
                EXPECT_EQ(after.ERROR_CODE(), 0);
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 40);
    EXPECT_GT(repaired, 10);  // the check does see the damage a cut-off change leaves
    std::printf("%d fault cases, %d needed the repair\n", cases, repaired);
}

TEST(Faults, TwoSyncsPerChangeDataFirst) {
    TempDir dir;
    FaultFs fs;
    Database db(options_in(dir.path(), fs));
    db.CREATE(FileId::ITEM);
    // Comparing whole vectors checks number, names and order together: a third sync fails, and so
    // does the key file going first.
    std::vector<std::string> both{"ITEM.DAT", "ITEM.K01"};
    for (int round = 0; round < 3; ++round) {
        fs.synced.clear();
        set_item(db, "Room", "x");
        db.ADD(FileId::ITEM);
        EXPECT_EQ(fs.synced, both) << "ADD";
        fs.synced.clear();
        // ITEM is part of the key, so going from "x" to "y" makes PUT change the key file too. No
        // GET is needed, as the record just added is still current.
        db.ITE.ITEM = "y";
        db.PUT(FileId::ITEM);
        EXPECT_EQ(fs.synced, both) << "PUT";
        fs.synced.clear();
        db.DELETE(FileId::ITEM);
        EXPECT_EQ(fs.synced, both) << "DELETE";
    }
}

}  // namespace
}  // namespace homeinv::data::test
