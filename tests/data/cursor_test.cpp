// Reading in key order as the browses and reports rely on it: the three forms of SET, NEXT, PREVIOUS,
// SKIP, POINTER and the EOF/BOF marks, and GET by number leaving the key position alone.
#include <gtest/gtest.h>

#include "helpers.h"
#include "support/fault_fs.h"
#include "support/file_bytes.h"

namespace homeinv::data::test {
namespace {

constexpr FileId I = FileId::ITEM;
constexpr KeyId K = ItemRecord::ITEM_KEY;

class Cursor : public ::testing::Test {
  protected:
    void SetUp() override {
        o = options_in(dir.path(), fast);
        db = std::make_unique<Database>(o);
        db->CREATE(I);
        // Records 1..5 in key order: A/a(1) A/b(3) B/a(2) B/a(5) C/z(4).
        add_item(*db, "A", "a");
        add_item(*db, "B", "a");
        add_item(*db, "A", "b");
        add_item(*db, "C", "z");
        add_item(*db, "b", "A");  // equal to B/a but for case
    }
    std::int64_t next() {
        db->NEXT(I);
        return db->ERROR_CODE() == 0 ? db->POINTER(I) : -db->ERROR_CODE();
    }
    std::int64_t previous() {
        db->PREVIOUS(I);
        return db->ERROR_CODE() == 0 ? db->POINTER(I) : -db->ERROR_CODE();
    }
    void set_at(const std::string& room, const std::string& item, std::int64_t recno) {
        set_item(*db, room, item);
        db->SET(K, K, recno);
    }
    TempDir dir;
    FaultFs fast;
    DatabaseOptions o;
    std::unique_ptr<Database> db;
};

TEST_F(Cursor, BothWaysFromTheEnds) {
    EXPECT_EQ(walk(*db, I, true), (std::vector<std::int64_t>{1, 3, 2, 5, 4}));
    EXPECT_EQ(walk(*db, I, false), (std::vector<std::int64_t>{4, 5, 2, 3, 1}));
    db->SET(K);
    EXPECT_EQ(previous(), 4);  // SET without a value: PREVIOUS reads the last
    EXPECT_TRUE(db->EOF_(I));
}

TEST_F(Cursor, SetAtAnEntry) {
    struct Case {
        const char* room;
        const char* item;
        std::int64_t recno;
        std::int64_t next;
        std::int64_t previous;
    } cases[] = {
        {"B", "a", 2, 2, 2},                        // the entry exists: both read it
        {"B", "a", 5, 5, 5},  {"B", "a", 0, 2, 3},  // recno 0: before every record of the value
        {"B", "a", 4, 5, 2},  // no such entry: NEXT the one after the place, PREVIOUS the one before
        {"A", "c", 9, 2, 3},  {"", "", 0, 1, -33},  // before everything
        {"Z", "", 0, -33, 4},                       // after everything: NEXT finds nothing, not fatal
    };
    for (const Case& c : cases) {
        set_at(c.room, c.item, c.recno);
        EXPECT_EQ(next(), c.next) << c.room << c.item << c.recno;
        set_at(c.room, c.item, c.recno);
        EXPECT_EQ(previous(), c.previous) << c.room << c.item << c.recno;
    }
    set_at("Z", "", 0);
    next();
    EXPECT_EQ(db->POINTER(I), 0);  // no current record after reading past the end
}

TEST_F(Cursor, SkipBackRereads) {
    set_at("B", "a", 0);
    EXPECT_EQ(next(), 2);
    db->SKIP(I, -1);
    EXPECT_EQ(db->POINTER(I), 2);  // SKIP moves in the key only
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(next(), 5);
    // At the first record, SKIP -1 leaves the position before it.
    db->SET(K);
    EXPECT_EQ(next(), 1);
    db->SKIP(I, -1);
    EXPECT_FALSE(db->EOF_(I));
    EXPECT_EQ(next(), 1);
}

TEST_F(Cursor, EofAndBofMarks) {
    db->SET(K);
    EXPECT_FALSE(db->EOF_(I));
    EXPECT_FALSE(db->BOF(I));
    set_at("C", "z", 4);
    EXPECT_EQ(next(), 4);
    EXPECT_TRUE(db->EOF_(I));
    set_at("A", "a", 1);
    EXPECT_EQ(previous(), 1);
    EXPECT_TRUE(db->BOF(I));
    // The last record read again after a SKIP still marks the end.
    db->SKIP(I, -1);
    EXPECT_EQ(next(), 1);
    EXPECT_FALSE(db->EOF_(I));
}

TEST_F(Cursor, EmptyFileIsAtBothEnds) {
    TempDir empty;
    Database e(options_in(empty.path()));
    e.CREATE(I);
    e.SET(K);
    EXPECT_TRUE(e.EOF_(I));
    EXPECT_TRUE(e.BOF(I));
    e.NEXT(I);
    EXPECT_EQ(e.ERROR_CODE(), 33);
    EXPECT_EQ(e.POINTER(I), 0);
}

// The inventory report: GET by number in the middle of a walk does not move the key position.
TEST_F(Cursor, GetByNumberKeepsThePosition) {
    db->SET(K);
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 3);
    db->GET(I, 4);
    EXPECT_EQ(db->POINTER(I), 4);
    db->SKIP(I, -1);
    EXPECT_EQ(next(), 3);
    EXPECT_EQ(next(), 2);
    db->GET(I, 0);
    EXPECT_EQ(db->POINTER(I), 0);
    EXPECT_EQ(next(), 5);
}

// Changes between reads: the position is kept by value, so the walk goes on from the right place.
TEST_F(Cursor, ChangesBetweenReads) {
    db->SET(K);
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 3);
    for (int i = 0; i < 20; ++i) add_item(*db, "A", "c" + std::to_string(i));  // after 3, before 2
    db->GET(I, 2);
    db->DELETE(I);
    set_item(*db, "A", "b");
    db->SET(K, K, 3);
    EXPECT_EQ(next(), 3);
    EXPECT_EQ(next(), 6);
    std::int64_t last = 0;
    while (!db->EOF_(I)) last = next();
    EXPECT_EQ(last, 4);
}

// Reading on without a new SET after the tree changed under the read position: the next record is the
// one after the last read, wherever the changes moved its entry.
TEST_F(Cursor, ReadingOnAfterChangesWithoutANewSet) {
    db->SET(K);
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 3);
    for (int i = 0; i < 10; ++i) add_item(*db, "A", std::to_string(i));  // before A/a: leaves split
    EXPECT_EQ(next(), 2);
    for (int i = 0; i < 10; ++i) add_item(*db, "A", "0" + std::to_string(i));
    EXPECT_EQ(previous(), 3);
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(next(), 5);
    EXPECT_EQ(next(), 4);
    EXPECT_TRUE(db->EOF_(I));
}

// Reading ahead gives exactly the records, marks and errors of reading one by one: over thousands of
// records in random slot order, with deleted slots, an entry naming no slot, re-reads by SKIP, a change
// in the middle, and windows that end part way.
TEST(ReadAhead, SameRecordsAsOneByOne) {
    TempDir base;
    homeinv::test::FaultFs fast;
    DatabaseOptions o = options_in(base.path());
    o.fs = &fast;
    o.read_ahead_entries = 250;
    {
        Database db(o);
        db.CREATE(I);
        for (std::int64_t i = 0; i < 3000; ++i)
            add_item(db, "Room " + std::to_string(i * 7919 % 13),
                     "thing " + std::to_string(i * 104729 % 3001), i);
        for (int n = 5; n <= 3000; n += 37) {
            db.GET(I, n);
            db.DELETE(I);
        }
    }
    {
        homeinv::test::Bytes bytes = homeinv::test::file_bytes(base / "ITEM.K01");
        homeinv::test::KeyFileBytes key(bytes);
        key.node(key.header.last_leaf).number(0) = 999999;  // names no slot
        homeinv::test::write_bytes(base / "ITEM.K01", bytes);
    }
    auto walk_all = [&](bool ahead) {
        TempDir dir;
        for (const char* name : {"ITEM.DAT", "ITEM.K01"}) std::filesystem::copy_file(base / name, dir / name);
        DatabaseOptions here = o;
        here.dir = dir.path();
        Database db(here);
        db.OPEN(I);
        db.set_read_ahead(I, ahead);
        std::vector<std::string> seen;
        db.SET(K);
        try {
            for (int step = 0; !db.EOF_(I); ++step) {
                db.NEXT(I);
                seen.push_back(std::to_string(db.ERROR_CODE()) + ":" + std::to_string(db.POINTER(I)) + ":" +
                               std::string(db.ITE.ITEM.view()) + ":" + std::to_string(db.ITE.VALUE.get()) +
                               (db.EOF_(I) ? "E" : "") + (db.BOF(I) ? "B" : ""));
                if (step % 100 == 99) {
                    db.SKIP(I, -1);  // the report's re-read
                    db.NEXT(I);
                    seen.push_back("again:" + std::to_string(db.POINTER(I)));
                }
                if (step == 1500) {
                    add_item(db, "Room 9", "zz new", 1);  // a change: the rest is read afresh
                    db.GET(I, 3);
                }
            }
        } catch (const FatalError& e) {
            seen.push_back("fatal: " + e.message());  // the entry that names no record
        }
        return seen;
    };
    const auto one_by_one = walk_all(false);
    EXPECT_EQ(walk_all(true), one_by_one);
    EXPECT_GT(one_by_one.size(), 2000u);
    EXPECT_EQ(one_by_one.back(), "fatal: INVALID KEY FILE (ENTRY FOR RECORD 999999 NAMES NO RECORD)");
}

}  // namespace
}  // namespace homeinv::data::test
