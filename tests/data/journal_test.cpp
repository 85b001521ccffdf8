// The undo journal under the keyed files: a transaction of adds, changes, deletes and a BUILD, with
// pages sent to the disk in small batches, crashed at every call and played back; and undone in the same
// process after a failure.  Either way the files are, byte for byte, as before or as after.
#include "data/journal.h"

#include <gtest/gtest.h>

#include "data/check.h"
#include "helpers.h"
#include "support/crash_fs.h"

namespace homeinv::data::test {
namespace {

std::map<std::string, std::vector<std::uint8_t>> files_of(const std::filesystem::path& dir) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out[e.path().filename().string()] = file_bytes(e.path());
    return out;
}

std::vector<std::filesystem::path> four_files(const std::filesystem::path& dir) {
    return {dir / "ITEM.DAT", dir / "ITEM.K01", dir / "LOCATION.DAT", dir / "LOCATION.K01"};
}

void make_inventory(const std::filesystem::path& dir, FixedClock& clock) {
    Database db(options_in(dir, &clock));
    db.CREATE(FileId::ITEM);
    db.CREATE(FileId::LOCATION);
    for (int i = 0; i < 60; ++i)
        add_item(db, "Room " + std::to_string(i % 6), "item " + std::to_string(i), i);
    for (int n : {3, 17, 40}) {
        db.GET(FileId::ITEM, n);
        db.DELETE(FileId::ITEM);
    }
}

// The transaction: adds that reuse slots and split leaves, a change that moves a key, a delete, a
// BUILD (which cuts the key file down and writes it anew), then more adds.
void change(Database& db) {
    for (int i = 0; i < 25; ++i) add_item(db, "Room " + std::to_string(i % 4), "new " + std::to_string(i), 7);
    db.GET(FileId::ITEM, 10);
    db.ITE.ROOM = "Attic";
    db.PUT(FileId::ITEM);
    db.GET(FileId::ITEM, 11);
    db.DELETE(FileId::ITEM);
    db.BUILD(FileId::ITEM);
    for (int i = 0; i < 10; ++i) add_item(db, "Zoo", "after build " + std::to_string(i), 1);
    db.LOC.ROOM = "Attic";
    db.ADD(FileId::LOCATION);
}

TEST(Journal, CrashAtEveryCallPlaysBackToBeforeOrAfter) {
    FixedClock clock;
    TempDir base;
    make_inventory(base.path(), clock);
    const auto before = files_of(base.path());

    TempDir reference;
    for (const auto& [name, bytes] : before) write_bytes(reference / name, bytes);
    {
        JournalFileSystem jfs(FileSystem::real(), reference.path(), four_files(reference.path()));
        jfs.set_batch_bytes(1024);
        DatabaseOptions o = options_in(reference.path(), &clock);
        o.fs = &jfs;
        Database db(o);
        db.OPEN(FileId::ITEM);
        db.OPEN(FileId::LOCATION);
        ASSERT_TRUE(jfs.begin().ok());
        change(db);
        ASSERT_TRUE(jfs.commit().ok());
        EXPECT_GT(jfs.journal_syncs(), 3u);  // the batches did go out in the middle
    }
    const auto after = files_of(reference.path());
    ASSERT_NE(after, before);

    int none = 0, all = 0;
    for (long crash_at = 0;; ++crash_at) {
        SCOPED_TRACE("crash at call " + std::to_string(crash_at));
        TempDir dir;
        for (const auto& [name, bytes] : before) write_bytes(dir / name, bytes);
        homeinv::test::CrashFs crash(dir.path(), crash_at);
        bool finished = false;
        {
            JournalFileSystem jfs(crash, dir.path(), four_files(dir.path()));
            jfs.set_batch_bytes(1024);
            DatabaseOptions o = options_in(dir.path(), &clock);
            o.fs = &jfs;
            try {
                Database db(o);
                db.OPEN(FileId::ITEM);
                db.OPEN(FileId::LOCATION);
                if (jfs.begin().ok()) {
                    change(db);
                    finished = jfs.commit().ok();
                }
            } catch (const FatalError&) {
            }
        }
        if (!crash.crashed()) {
            ASSERT_TRUE(finished);
            break;
        }
        TempDir killed;
        for (const auto& [name, bytes] : files_of(dir.path())) write_bytes(killed / name, bytes);
        crash.power_cut();
        for (const std::filesystem::path& d : {killed.path(), dir.path()}) {
            SCOPED_TRACE(d == killed.path() ? "process killed" : "power cut");
            JournalRecovery r = recover_journal(FileSystem::real(), d, {d / "ITEM.DAT", d / "LOCATION.DAT"});
            EXPECT_EQ(r.error, 0) << r.message;
            const auto now = files_of(d);
            if (now == before) {
                ++none;
            } else {
                ++all;
                EXPECT_TRUE(now == after);
            }
            EXPECT_TRUE(check_files(d, FileId::ITEM).empty());
        }
        ASSERT_LT(crash_at, 5000);
    }
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
}

// While a transaction runs its journal is its own: a recovery leaves it, a second transaction is refused.
TEST(Journal, ARunningTransactionsJournalIsLeftAlone) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    JournalFileSystem jfs(FileSystem::real(), dir.path(), four_files(dir.path()));
    ASSERT_TRUE(jfs.begin().ok());
    JournalRecovery r =
        recover_journal(FileSystem::real(), dir.path(), {dir / "ITEM.DAT", dir / "LOCATION.DAT"});
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.in_use);
    JournalFileSystem second(FileSystem::real(), dir.path(), four_files(dir.path()));
    EXPECT_EQ(second.begin().error, EWOULDBLOCK);
    EXPECT_TRUE(std::filesystem::exists(dir / kJournalName));
    ASSERT_TRUE(jfs.commit().ok());
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalName));
}

// A failure in the middle is undone in the same process: no journal left, the bytes of before.
TEST(Journal, RollbackAfterAFailureRestoresTheBytes) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    const auto before = files_of(dir.path());
    {
        JournalFileSystem jfs(FileSystem::real(), dir.path(), four_files(dir.path()));
        jfs.set_batch_bytes(1024);
        DatabaseOptions o = options_in(dir.path(), &clock);
        o.fs = &jfs;
        Database db(o);
        db.OPEN(FileId::ITEM);
        db.OPEN(FileId::LOCATION);
        ASSERT_TRUE(jfs.begin().ok());
        EXPECT_TRUE(std::filesystem::exists(dir / kJournalName));
        change(db);
        EXPECT_NE(files_of(dir.path()), before);
        ASSERT_TRUE(jfs.rollback().ok());
    }
    EXPECT_TRUE(files_of(dir.path()) == before);
}

// A journal whose header never became whole was written before anything changed: it is dropped.  A
// journal beside files another program holds is left alone.
TEST(Journal, TornHeaderIsDroppedAndAJournalInUseIsLeft) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    const auto before = files_of(dir.path());
    write_bytes(dir / kJournalName, {'H', 'I', 'J', 'R', 'N', 'L', '0', '1', 9, 9});
    {
        Database holder(options_in(dir.path(), &clock));
        holder.OPEN(FileId::ITEM);  // holds the lock
        JournalRecovery r =
            recover_journal(FileSystem::real(), dir.path(), {dir / "ITEM.DAT", dir / "LOCATION.DAT"});
        EXPECT_TRUE(r.found);
        EXPECT_TRUE(r.in_use);
        EXPECT_TRUE(std::filesystem::exists(dir / kJournalName));
    }
    JournalRecovery r =
        recover_journal(FileSystem::real(), dir.path(), {dir / "ITEM.DAT", dir / "LOCATION.DAT"});
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.rolled_back);
    EXPECT_EQ(r.error, 0);
    auto now = files_of(dir.path());
    EXPECT_TRUE(now == before);
}

}  // namespace
}  // namespace homeinv::data::test
