// The undo journal under the keyed files: a transaction of adds, changes, deletes and a BUILD, with
// pages sent to the disk in small batches, crashed at every call and played back; and undone in the same
// process after a failure.  Either way the files are, byte for byte, as before or as after.
#include "data/journal.h"

#include <gtest/gtest.h>

#include "data/check.h"
#include "data/declarations.h"
#include "helpers.h"
#include "support/crash_fs.h"
#include "support/forged_journal.h"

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

JournalRecovery recover(const std::filesystem::path& d, FileSystem& fs = FileSystem::real()) {
    return recover_journal(fs, d, inventory_file_names(), {d / "ITEM.DAT", d / "LOCATION.DAT"});
}

void write_files(const std::filesystem::path& dir,
                 const std::map<std::string, std::vector<std::uint8_t>>& files) {
    for (const auto& [name, bytes] : files) write_bytes(dir / name, bytes);
}

using homeinv::test::CrashFs;

// The states a power cut at the crash could leave: the synced bytes only; the writes since reordered;
// the last write torn at points through it (the header's fields, a record's head, body and checksum).
std::vector<std::pair<CrashFs::Cut, std::size_t>> power_cuts(const CrashFs& crash) {
    std::vector<std::pair<CrashFs::Cut, std::size_t>> cuts = {{CrashFs::Cut::Synced, 0},
                                                              {CrashFs::Cut::Reordered, 0}};
    const std::size_t n = crash.last_write_size();
    const std::size_t step = n <= 160 ? 4 : n / 5 + 1;
    for (std::size_t at = 0; at < n; at += step) cuts.push_back({CrashFs::Cut::Torn, at});
    if (n > 0) cuts.push_back({CrashFs::Cut::Torn, n - 1});
    return cuts;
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
    std::size_t cuts = 0;
    for (long crash_at = 0;; ++crash_at) {
        SCOPED_TRACE("crash at call " + std::to_string(crash_at));
        TempDir dir;
        write_files(dir.path(), before);
        CrashFs crash(dir.path(), crash_at);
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
                if (jfs.begin("import").ok()) {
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
        auto verify = [&](const std::filesystem::path& d) {
            JournalRecovery r = recover(d);
            EXPECT_EQ(r.error, 0) << r.message;
            EXPECT_FALSE(r.refused) << r.message;
            const auto now = files_of(d);
            if (now == before) {
                ++none;
            } else {
                ++all;
                EXPECT_TRUE(now == after);
            }
            EXPECT_TRUE(check_files(d, FileId::ITEM).empty());
        };
        {
            SCOPED_TRACE("process killed");
            verify(dir.path());
        }
        for (const auto& [cut, at] : power_cuts(crash)) {
            SCOPED_TRACE("power cut " + std::to_string(static_cast<int>(cut)) + " torn at " +
                         std::to_string(at));
            TempDir d;
            crash.power_cut_into(d.path(), cut, at);
            verify(d.path());
            ++cuts;
        }
        ASSERT_LT(crash_at, 5000);
    }
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
    EXPECT_GT(cuts, 500u);
}

// A commit that has said so survives a power cut at once, and so does a play back: the data files'
// syncs at the end of each are what makes them durable.
TEST(Journal, APowerCutRightAfterACommitOrAPlayBackKeepsIt) {
    FixedClock clock;
    TempDir base;
    make_inventory(base.path(), clock);
    const auto before = files_of(base.path());
    std::map<std::string, std::vector<std::uint8_t>> after;
    {
        SCOPED_TRACE("commit");
        TempDir dir;
        write_files(dir.path(), before);
        CrashFs crash(dir.path(), 1L << 40);
        {
            JournalFileSystem jfs(crash, dir.path(), four_files(dir.path()));
            DatabaseOptions o = options_in(dir.path(), &clock);
            o.fs = &jfs;
            Database db(o);
            db.OPEN(FileId::ITEM);
            db.OPEN(FileId::LOCATION);
            ASSERT_TRUE(jfs.begin("import").ok());
            change(db);
            ASSERT_TRUE(jfs.commit().ok());
        }
        after = files_of(dir.path());
        ASSERT_NE(after, before);
        crash.power_cut();
        EXPECT_TRUE(files_of(dir.path()) == after);
    }
    {
        SCOPED_TRACE("play back");
        // A transaction killed half way (its process gone: nothing synced but the journal) ...
        TempDir dir;
        write_files(dir.path(), before);
        {
            CrashFs dies(dir.path(), 60);
            JournalFileSystem jfs(dies, dir.path(), four_files(dir.path()));
            jfs.set_batch_bytes(1024);
            DatabaseOptions o = options_in(dir.path(), &clock);
            o.fs = &jfs;
            try {
                Database db(o);
                db.OPEN(FileId::ITEM);
                db.OPEN(FileId::LOCATION);
                ASSERT_TRUE(jfs.begin("import").ok());
                change(db);
            } catch (const FatalError&) {
            }
            ASSERT_TRUE(dies.crashed());
        }
        ASSERT_NE(files_of(dir.path()), before);
        // ... played back, then the power goes.
        CrashFs crash(dir.path(), 1L << 40);
        JournalRecovery r = recover(dir.path(), crash);
        ASSERT_TRUE(r.rolled_back) << r.message;
        crash.power_cut();
        EXPECT_TRUE(files_of(dir.path()) == before);
    }
}

// While a transaction runs its journal is its own: a recovery leaves it, a second transaction is refused.
TEST(Journal, ARunningTransactionsJournalIsLeftAlone) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    JournalFileSystem jfs(FileSystem::real(), dir.path(), four_files(dir.path()));
    ASSERT_TRUE(jfs.begin().ok());
    JournalRecovery r = recover(dir.path());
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
        JournalRecovery r = recover(dir.path());
        EXPECT_TRUE(r.found);
        EXPECT_TRUE(r.in_use);
        EXPECT_TRUE(std::filesystem::exists(dir / kJournalName));
    }
    JournalRecovery r = recover(dir.path());
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.rolled_back);
    EXPECT_EQ(r.error, 0);
    auto now = files_of(dir.path());
    EXPECT_TRUE(now == before);
}

}  // namespace
}  // namespace homeinv::data::test
namespace homeinv::data::test {
namespace {

using homeinv::test::ForgedJournal;
constexpr std::uint64_t kNone = ForgedJournal::kAbsent;

// Journals another program planted: each is refused with one line, set aside whole (never played,
// never removed), and every file in and out of the folder keeps its bytes.
TEST(Journal, APlantedJournalIsSetAsideAndTouchesNothing) {
    FixedClock clock;
    TempDir outside;
    write_bytes(outside / "secret", {'m', 'i', 'n', 'e'});
    const std::vector<std::uint8_t> pwn = {'P', 'W', 'N'};
    struct Case {
        const char* name;
        std::function<ForgedJournal(std::uint64_t item_dat_size)> journal;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a file of the user's",
         [&](std::uint64_t) {
             return ForgedJournal{{{"notes.txt", 0}, {"link", 3}}, {{1, 0, pwn}}};
         },
         "it names notes.txt, which is not a file of the inventory"},
        {"a path out of the folder",
         [&](std::uint64_t) {
             return ForgedJournal{{{"../secret", 0}}, {}};
         },
         "it names ../secret, which is not a file of the inventory"},
        {"a key file that is a link out of the folder",
         [&](std::uint64_t) {
             return ForgedJournal{{{"ITEM.K01", 3}}, {{0, 0, pwn}}};
         },
         "it names ITEM.K01, which is not a plain file of the folder"},
        {"every file absent but one that is not there",
         [&](std::uint64_t) {
             return ForgedJournal{{{"ITEM.DAT", kNone},
                                   {"ITEM.K01", kNone},
                                   {"LOCATION.DAT", kNone},
                                   {"LOCATION.K01", kNone},
                                   {"ITEM.K02", 0}},
                                  {}};
         },
         "it names ITEM.K02, which is not a file of the inventory"},
        {"a file twice",
         [&](std::uint64_t n) {
             return ForgedJournal{{{"ITEM.DAT", n}, {"ITEM.DAT", 0}}, {}};
         },
         "it names ITEM.DAT twice"},
        {"a terabyte of ITEM.DAT",
         [&](std::uint64_t) {
             return ForgedJournal{{{"ITEM.DAT", std::uint64_t{1} << 40}}, {}};
         },
         "bytes, but holds only the bytes to"},
        {"a page past the file's end",
         [&](std::uint64_t n) {
             return ForgedJournal{{{"ITEM.DAT", n}}, {{0, (std::uint64_t{1} << 63) - 512, pwn}}};
         },
         "outside the file as it was"},
        {"a page off its boundary",
         [&](std::uint64_t n) {
             return ForgedJournal{{{"ITEM.DAT", n}}, {{0, 7, pwn}}};
         },
         "it holds bytes at 7 of ITEM.DAT, outside the file as it was"},
        {"not a journal", [&](std::uint64_t) { return ForgedJournal{}; }, "it is not a journal of homeinv's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_inventory(dir.path(), clock);
        std::filesystem::remove(dir / "ITEM.K01");
        std::filesystem::create_symlink(outside / "secret", dir / "ITEM.K01");
        write_bytes(dir / "notes.txt", {'k', 'e', 'e', 'p'});
        std::filesystem::create_symlink(outside / "secret", dir / "link");
        std::vector<std::uint8_t> journal = c.journal(std::filesystem::file_size(dir / "ITEM.DAT")).bytes();
        if (std::string(c.name) == "not a journal") journal.assign({'#', '!', '/', 'b', 'i', 'n'});
        write_bytes(dir / kJournalName, journal);
        const auto before = files_of(dir.path());

        JournalRecovery r = recover(dir.path());
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(r.error, 0);
        EXPECT_NE(r.message.find(c.said), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("it is kept as HOMEINV.JNL.refused"), std::string::npos) << r.message;
        auto now = files_of(dir.path());
        EXPECT_FALSE(now.count(kJournalName));
        EXPECT_EQ(now["HOMEINV.JNL.refused"], journal);
        now.erase("HOMEINV.JNL.refused");
        auto expected = before;
        expected.erase(kJournalName);
        EXPECT_TRUE(now == expected);
        EXPECT_EQ(file_bytes(outside / "secret"), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    }
}

// A file the change made (absent at begin) is moved aside by a play back from the disk, never removed:
// a journal that says so of the whole inventory hides it under names that say what happened, and
// every byte stays.  A second refused journal gets a name of its own.
TEST(Journal, FilesAChangeMadeAreMovedAsideNeverRemoved) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    const auto before = files_of(dir.path());
    ForgedJournal all_absent{
        {{"ITEM.DAT", kNone}, {"ITEM.K01", kNone}, {"LOCATION.DAT", kNone}, {"LOCATION.K01", kNone}}, {}};
    write_bytes(dir / kJournalName, all_absent.bytes());
    JournalRecovery r = recover(dir.path());
    EXPECT_FALSE(r.refused);
    EXPECT_NE(r.message.find("the files it had made are kept as ITEM.DAT.undone, ITEM.K01.undone"),
              std::string::npos)
        << r.message;
    const auto now = files_of(dir.path());
    ASSERT_EQ(now.size(), before.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(now.at(name + ".undone"), bytes) << name;

    for (int i = 0; i < 2; ++i) write_bytes(dir / kJournalName, {'x'}), (void)recover(dir.path());
    EXPECT_TRUE(std::filesystem::exists(dir / "HOMEINV.JNL.refused"));
    EXPECT_TRUE(std::filesystem::exists(dir / "HOMEINV.JNL.refused-2"));
}

// A record head that cannot be a record's (a length over a page) is where the whole records end: it is
// never read into the page buffer, and the pages before it are played.
TEST(Journal, ARecordLongerThanAPageEndsTheRecords) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    const auto before = files_of(dir.path());
    const std::uint64_t size = std::filesystem::file_size(dir / "ITEM.DAT");
    std::vector<std::uint8_t> page0(before.at("ITEM.DAT").begin(), before.at("ITEM.DAT").begin() + 512);
    // The change had scribbled over the first page; the journal holds it, then a long record.
    std::vector<std::uint8_t> scribbled = before.at("ITEM.DAT");
    std::fill(scribbled.begin(), scribbled.begin() + 512, 0xEE);
    write_bytes(dir / "ITEM.DAT", scribbled);
    ForgedJournal j{{{"ITEM.DAT", size}}, {{0, 0, page0}, {0, 512, std::vector<std::uint8_t>(5000, 0xAB)}}};
    write_bytes(dir / kJournalName, j.bytes());
    JournalRecovery r = recover(dir.path());
    EXPECT_TRUE(r.rolled_back) << r.message;
    EXPECT_TRUE(files_of(dir.path()) == before);
}

}  // namespace
}  // namespace homeinv::data::test
