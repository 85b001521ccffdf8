// The face of a change over the inventory's files: opening (refusals named by file), the journal begun
// and committed or rolled back, the creations a dry run only announces, and the record operations.
#include "data/change.h"

#include <gtest/gtest.h>

#include "data/journal.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

void make_inventory(const std::filesystem::path& dir, FixedClock& clock) {
    Database db(options_in(dir, &clock));
    db.CREATE(FileId::ITEM);
    db.CREATE(FileId::LOCATION);
    for (int i = 0; i < 30; ++i)
        add_item(db, "Room " + std::to_string(i % 3), "item " + std::to_string(i), i);
}

std::vector<std::string> items_in_key_order(Change& change) {
    std::vector<std::string> out;
    EXPECT_TRUE(change
                    .each_in_key_order(ItemRecord::ITEM_KEY,
                                       [&] {
                                           out.push_back(std::string(change.db().ITE.ITEM.trimmed()));
                                           return true;
                                       })
                    .ok());
    return out;
}

TEST(Change, CommittedOrRolledBackAllOrNothing) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    const auto before = file_bytes(dir / "ITEM.DAT");
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "roll back");
        Change change({.dir = dir.path(), .name = "import"});
        ASSERT_TRUE(change.open({FileId::ITEM, FileId::LOCATION}).ok());
        ASSERT_TRUE(change.begin().ok());
        EXPECT_EQ(inspect_journal(FileSystem::real(), dir.path()).message(),
                  "an import is running in this folder; try again when it has finished");
        // A second change on the folder is refused while this one runs.
        Change second({.dir = dir.path(), .name = "restore"});
        EXPECT_EQ(second.begin().message(), "another change is under way in this folder");
        change.db().ITE.ROOM = "Attic";
        change.db().ITE.ITEM = "new";
        ASSERT_TRUE(change.add(FileId::ITEM).ok());
        const Status failure = Status::error("row 3: bad");
        const Status st = commit ? change.commit() : change.roll_back(failure);
        EXPECT_EQ(st.message(), commit ? "" : "row 3: bad");
        EXPECT_FALSE(std::filesystem::exists(dir / kJournalName));
        EXPECT_EQ(file_bytes(dir / "ITEM.DAT") == before, !commit);
    }
    Change reader({.dir = dir.path(), .read_only = true});
    ASSERT_TRUE(reader.open({FileId::ITEM}).ok());
    const auto names = items_in_key_order(reader);
    ASSERT_EQ(names.size(), 31u);
    EXPECT_EQ(names.front(), "new");  // Attic sorts first
    std::uint64_t records = 0, entries = 0, scanned = 0;
    ASSERT_TRUE(reader.records(FileId::ITEM, &records).ok());
    ASSERT_TRUE(reader.entries(FileId::ITEM, &entries).ok());
    ASSERT_TRUE(reader.scan(FileId::ITEM, [&](std::uint32_t, const std::uint8_t*) { ++scanned; }).ok());
    EXPECT_EQ(records, 31u);
    EXPECT_EQ(entries, 31u);
    EXPECT_EQ(scanned, 31u);
}

// A folder without files: created at begin, inside the change (a dry run only says it would); an
// abandoned change leaves the folder as it was.
TEST(Change, MissingFilesAreCreatedInsideTheChange) {
    TempDir dir;
    {
        Change dry({.dir = dir.path(), .read_only = true});
        ASSERT_TRUE(dry.open({FileId::ITEM, FileId::LOCATION}, IfMissing::Create).ok());
        ASSERT_TRUE(dry.begin().ok());
        EXPECT_EQ(dry.notes(),
                  (std::vector<std::string>{"would create ITEM.DAT", "would create LOCATION.DAT"}));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    {
        Change change({.dir = dir.path(), .name = "import"});
        ASSERT_TRUE(change.open({FileId::ITEM}, IfMissing::Create).ok());
        ASSERT_TRUE(change.begin().ok());
        EXPECT_EQ(change.notes(), (std::vector<std::string>{"created ITEM.DAT"}));
        EXPECT_TRUE(std::filesystem::exists(dir / "ITEM.DAT"));
    }  // dropped without commit
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    Change refusing({.dir = dir.path()});
    EXPECT_EQ(refusing.open({FileId::ITEM}).message(), "ITEM.DAT: FILE NOT FOUND");
}

// A missing key file is rebuilt at begin, inside the change; a dry run only says it would, and the data
// file is there meanwhile, its records counted.
TEST(Change, AMissingKeyFileIsRebuiltInsideTheChange) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    std::filesystem::remove(dir / "ITEM.K01");
    {
        Change dry({.dir = dir.path(), .read_only = true});
        ASSERT_TRUE(dry.open({FileId::ITEM}, IfMissing::Create).ok());
        EXPECT_FALSE(dry.is_open(FileId::ITEM));
        EXPECT_TRUE(dry.has_records_file(FileId::ITEM));
        std::uint64_t records = 0;
        ASSERT_TRUE(dry.records(FileId::ITEM, &records).ok());
        EXPECT_EQ(records, 30u);  // read from the data file alone
        ASSERT_TRUE(dry.begin().ok());
        EXPECT_EQ(dry.notes(), (std::vector<std::string>{"would rebuild ITEM.K01"}));
        EXPECT_FALSE(std::filesystem::exists(dir / "ITEM.K01"));
    }
    Change change({.dir = dir.path(), .name = "import"});
    ASSERT_TRUE(change.open({FileId::ITEM}, IfMissing::Create).ok());
    ASSERT_TRUE(change.begin().ok());
    EXPECT_EQ(change.notes(), (std::vector<std::string>{"rebuilt ITEM.K01"}));
    std::uint64_t entries = 0;
    ASSERT_TRUE(change.entries(FileId::ITEM, &entries).ok());
    EXPECT_EQ(entries, 30u);
    ASSERT_TRUE(change.commit().ok());
    EXPECT_EQ(items_in_key_order(change).size(), 30u);
}

// A look-up of every record whose key equals the buffer's value: each spelling of the key (the key
// ignores letter case), in key order, and nothing for a value between keys or past the last.
TEST(Change, EachWithKeyVisitsEveryRecordOfTheKeyValue) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    {
        Database db(options_in(dir.path(), &clock));
        db.OPEN(FileId::ITEM);
        add_item(db, "ROOM 1", "Item 4", 99);  // record 31: the same key as record 5
        add_item(db, "Room 1", "item 40", 7);  // another key, right after it
    }
    Change change({.dir = dir.path(), .read_only = true});
    ASSERT_TRUE(change.open({FileId::ITEM}).ok());
    struct Case {
        const char* room;
        const char* item;
        std::vector<std::int64_t> records;
    };
    const Case cases[] = {
        {"room 1", "ITEM 4", {5, 31}},
        {"Room 1", "item 40", {32}},
        {"Room 1", "item 5", {}},  // between two keys
        {"Zoo", "zebra", {}},      // past the last key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.room) + "/" + c.item);
        change.db().ITE.ROOM = c.room;
        change.db().ITE.ITEM = c.item;
        std::vector<std::int64_t> seen;
        ASSERT_TRUE(change
                        .each_with_key(ItemRecord::ITEM_KEY,
                                       [&] { seen.push_back(change.db().POINTER(FileId::ITEM)); })
                        .ok());
        EXPECT_EQ(seen, c.records);
    }
}

// A change begun and not yet ended is unfinished; one whose undo fails stays so, its journal left for the
// next program, which puts the files back.
TEST(Change, AnUndoThatFailsLeavesTheChangeUnfinished) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    const auto before = file_bytes(dir / "ITEM.DAT");
    FaultFs disk;
    {
        Change change({.dir = dir.path(), .fs = &disk, .name = "import"});
        ASSERT_TRUE(change.open({FileId::ITEM}).ok());
        EXPECT_FALSE(change.unfinished());
        ASSERT_TRUE(change.begin().ok());
        EXPECT_TRUE(change.unfinished());
        for (std::uint32_t recno = 1; recno <= 30; ++recno) {
            ASSERT_TRUE(change.get(FileId::ITEM, recno).ok());
            change.db().ITE.VALUE = 1000 + recno;
            ASSERT_TRUE(change.put(FileId::ITEM).ok());
        }
        // The disk gives out after the journal's first write: the commit fails, and so does the undo.
        disk.arm({.op = FaultFs::Op::Write, .nth = 2, .effect = FaultFs::Effect::CutOff});
        Status st = change.commit();
        ASSERT_FALSE(st.ok());
        st = change.roll_back(st);
        EXPECT_NE(st.message().find("is kept"), std::string::npos) << st.message();
        EXPECT_TRUE(change.unfinished());
    }
    ASSERT_TRUE(std::filesystem::exists(dir / kJournalName));
    std::vector<std::string> said;
    EXPECT_TRUE(settle_earlier_change(FileSystem::real(), dir.path(), EarlierChange::Undo, &said).ok());
    EXPECT_EQ(file_bytes(dir / "ITEM.DAT"), before);

    // Committed or undone, a change is finished.
    for (bool commit : {true, false}) {
        Change change({.dir = dir.path(), .name = "import"});
        ASSERT_TRUE(change.open({FileId::ITEM}).ok());
        ASSERT_TRUE(change.begin().ok());
        const Status st = commit ? change.commit() : change.roll_back(Status::error("stopped"));
        EXPECT_EQ(st.ok(), commit);
        EXPECT_FALSE(change.unfinished());
    }
}

// A key whose entry count disagrees with its records is refused by name, before anything is written.
TEST(Change, AKeyThatMiscountsIsRefusedWithTheRepairHint) {
    FixedClock clock;
    TempDir dir;
    make_inventory(dir.path(), clock);
    auto key = file_bytes(dir / "ITEM.K01");
    key[4] = key[5] = key[6] = key[7] = 0;
    write_bytes(dir / "ITEM.K01", key);
    Change change({.dir = dir.path()});
    EXPECT_EQ(change.open({FileId::ITEM}).message(),
              "ITEM.K01: holds 0 entries for 30 items in ITEM.DAT (homeinv check --repair rebuilds it)");
}

}  // namespace
}  // namespace homeinv::data::test
