// The pieces that make the keyed files fast must not change what they hold: key encoding eight bytes at
// a time, BUILD's word-by-word sort, the node cache that keeps the upper levels, and the slot cache.
// Neither cache may hold a change the disk lacks, nor the part of a read that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/check.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

// Every byte value at every place of the key encodes as the byte-at-a-time folding would.
TEST(KeyEncoding, EveryByteAtEveryPlace) {
    const KeyDecl& key = declaration(FileId::ITEM).keys[0];
    for (int shift = 0; shift < 256; ++shift) {
        std::uint8_t record[76];
        for (int i = 0; i < 76; ++i) record[i] = static_cast<std::uint8_t>(i * 37 + shift);
        std::uint8_t out[60];
        encode_key(key, record, out);
        for (int i = 0; i < 60; ++i) {
            std::uint8_t b = record[i];
            std::uint8_t want = b >= 'a' && b <= 'z' ? static_cast<std::uint8_t>(b - 32) : b;
            ASSERT_EQ(out[i], want) << "byte " << int{b} << " at " << i;
        }
    }
}

// Keys that meet in long runs: a shared room, exact duplicates past 256 records (the record number
// decides in its higher bytes), keys apart only in their last byte, bytes above 0x7F, mixed case.
void add_hard_keys(Database& db, int n) {
    std::mt19937 rng(20240315);
    for (int i = 0; i < n; ++i) {
        std::string room = i % 3 == 0 ? "Living room" : (i % 3 == 1 ? "LIVING ROOM" : "living Room");
        std::string item;
        switch (rng() % 4) {
            case 0:
                item = "same thing";
                break;
            case 1:
                item = std::string(34, 'x') + static_cast<char>('a' + rng() % 26);
                break;
            case 2:
                item = std::string("\xe9t\xe9 ") + std::to_string(rng() % 40);
                break;
            default:
                item = "Thing " + std::to_string(rng() % 300);
        }
        add_item(db, room, item);
    }
}

TEST(KeyBuild, SortedAsTheChangesSortThem) {
    TempDir dir;
    FaultFs fast;
    DatabaseOptions o = options_in(dir.path(), fast);
    std::vector<std::int64_t> by_changes;
    {
        Database db(o);
        db.CREATE(FileId::ITEM);
        add_hard_keys(db, 1500);
        for (int i = 7; i <= 1500; i += 11) {
            db.GET(FileId::ITEM, i);
            db.DELETE(FileId::ITEM);
        }
        by_changes = walk(db, FileId::ITEM, true);
        ASSERT_EQ(by_changes.size(), 1500u - 136u);
    }
    for (std::size_t run :
         {std::size_t{0}, std::size_t{50}}) {  // in memory, then in runs through the work file
        DatabaseOptions ob = o;
        ob.build_run_entries = run;
        Database db(ob);
        db.BUILD(FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        EXPECT_EQ(walk(db, FileId::ITEM, true), by_changes) << run;
        EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty()) << run;
    }
}

// A reader whose caches hold the upper levels and many slots sees every change it makes, as a reader
// that starts afresh sees them; the smallest cache as well as a large one.
TEST(Caches, ChangesSeenAsAFreshReaderSeesThem) {
    for (std::size_t nodes : {std::size_t{8}, std::size_t{5000}}) {
        TempDir dir;
        FaultFs fast;
        DatabaseOptions o = options_in(dir.path(), fast);
        Database db(o);
        db.CREATE(FileId::ITEM);
        db.file(FileId::ITEM).key(0).set_cache_nodes(nodes);
        std::mt19937 rng(7);
        std::int64_t last = 0;
        for (int i = 0; i < 3000; ++i) {
            const unsigned what = rng() % 10;
            if (what < 6 || last == 0) {
                last = add_item(db, "Room " + std::to_string(rng() % 9),
                                "thing " + std::to_string(rng() % 500), static_cast<std::int64_t>(i));
                continue;
            }
            db.GET(FileId::ITEM, 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(last)));
            if (db.ERROR_CODE() != 0) continue;
            if (what < 8) {
                db.ITE.ITEM = "moved " + std::to_string(rng() % 500);
                db.PUT(FileId::ITEM);
            } else {
                db.DELETE(FileId::ITEM);
            }
            ASSERT_EQ(db.ERROR_CODE(), 0);
        }
        DatabaseOptions ro = o;
        ro.read_only = true;  // beside the writer, which holds the lock
        Database fresh(ro);
        fresh.OPEN(FileId::ITEM);
        EXPECT_EQ(walk(db, FileId::ITEM, true), walk(fresh, FileId::ITEM, true)) << nodes;
        EXPECT_EQ(walk(db, FileId::ITEM, false), walk(fresh, FileId::ITEM, false)) << nodes;
        for (std::int64_t r = 1; r <= last; r += 7) {
            db.GET(FileId::ITEM, r);
            fresh.GET(FileId::ITEM, r);
            ASSERT_EQ(db.ERROR_CODE(), fresh.ERROR_CODE()) << r;
            if (db.ERROR_CODE() == 0) {
                EXPECT_EQ(db.ITE.ITEM.str(), fresh.ITE.ITEM.str()) << r;
            }
        }
        EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty()) << nodes;
    }
}

// After a record's write fails, reading it gives what the disk holds, never the bytes that failed.
TEST(Caches, FailedWriteLeavesNothingInTheSlotCache) {
    for (bool half : {false, true}) {
        TempDir dir;
        FaultFs fs;
        Database db(options_in(dir.path(), fs));
        db.CREATE(FileId::ITEM);
        for (int i = 0; i < 5; ++i) add_item(db, "Hall", "coat " + std::to_string(i));
        db.GET(FileId::ITEM, 3);  // now in the cache
        ASSERT_EQ(db.ITE.ITEM.trimmed(), "coat 2");
        db.ITE.ITEM = "a new description that fails";
        fs.arm({.op = FaultFs::Op::Write,
                .effect = half ? FaultFs::Effect::Short : FaultFs::Effect::Fail,
                .file = "ITEM.DAT"});
        EXPECT_THROW(db.PUT(FileId::ITEM), FatalError);

        Bytes bytes = file_bytes(dir / "ITEM.DAT");
        const std::size_t at = DataFileBytes(bytes).slot(3).record();
        db.GET(FileId::ITEM, 3);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        EXPECT_EQ(std::memcmp(&db.ITE, &bytes[at], declaration(FileId::ITEM).record_length), 0) << half;
        if (!half) {
            EXPECT_EQ(db.ITE.ITEM.trimmed(), "coat 2");
        }
    }
}

// A read that fails, or brings only part of a node or slot, is fatal, and leaves nothing half read in
// either cache: once the disk reads again, the same reader sees every record as a fresh one does.
TEST(Caches, FailedReadLeavesNothingInTheCaches) {
    TempDir dir;
    {
        FaultFs fast;
        Database db(options_in(dir.path(), fast));
        db.CREATE(FileId::ITEM);
        for (int i = 0; i < 40; ++i)
            add_item(db, "Room " + std::to_string(i % 3), "thing " + std::to_string(i));
    }
    std::vector<std::int64_t> order;
    int reads = 0;  // those of a walk by a fresh reader
    {
        FaultFs counted;
        Database fresh(options_in(dir.path(), counted));
        fresh.OPEN(FileId::ITEM);
        counted.reset_counts();
        order = walk(fresh, FileId::ITEM, true);
        reads = counted.reads;
    }
    ASSERT_EQ(order.size(), 40u);
    ASSERT_GT(reads, 40);  // every slot, and the nodes
    for (FaultFs::Effect effect : {FaultFs::Effect::Fail, FaultFs::Effect::Short}) {
        for (int n = 1; n <= reads; ++n) {
            SCOPED_TRACE((effect == FaultFs::Effect::Fail ? "failed read " : "short read ") +
                         std::to_string(n));
            FaultFs fs;
            Database db(options_in(dir.path(), fs));
            db.OPEN(FileId::ITEM);
            fs.arm({.op = FaultFs::Op::Read, .nth = n, .effect = effect, .error = EIO});
            EXPECT_THROW(walk(db, FileId::ITEM, true), FatalError);
            fs.disarm();
            EXPECT_EQ(walk(db, FileId::ITEM, true), order);
            std::vector<std::int64_t> backward = walk(db, FileId::ITEM, false);
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(backward, order);
            db.GET(FileId::ITEM, 17);
            EXPECT_EQ(db.ITE.ITEM.trimmed(), "thing 16");
        }
    }
}

// The item list reads the records of its window again as it moves: every record of a household's
// inventory (10,000 items), once read, is read again from memory, not from ITEM.DAT.
TEST(Caches, SlotCacheHoldsAHouseholdsInventory) {
    constexpr int kItems = 10'000;
    TempDir dir;
    FaultFs fs;
    Database db(options_in(dir.path(), fs));
    db.CREATE(FileId::ITEM);
    for (int i = 1; i <= kItems; ++i)
        add_item(db, "Room " + std::to_string(i % 40), "thing " + std::to_string(i));
    for (int i = 1; i <= kItems; ++i) db.GET(FileId::ITEM, i);
    fs.reset_counts();
    for (int i = kItems; i >= 1; --i) {
        db.GET(FileId::ITEM, i);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        ASSERT_EQ(db.ITE.ITEM.trimmed(), "thing " + std::to_string(i));
    }
    EXPECT_EQ(fs.reads, 0);
}

// Slots 1 and kCachedSlots + 1 share a line of the slot cache: a read of the second that fails or comes
// back short leaves the line empty, so slot 1 is read again from the disk rather than from the part of the
// other that arrived.
TEST(Caches, FailedSlotReadLeavesItsLineEmpty) {
    for (FaultFs::Effect effect : {FaultFs::Effect::Fail, FaultFs::Effect::Short}) {
        TempDir dir;
        FaultFs fs;
        Database db(options_in(dir.path(), fs));
        db.CREATE(FileId::ITEM);
        // Slots 1 and kCachedSlots + 1 share a line of the slot cache.
        const int other = static_cast<int>(DataFile::kCachedSlots) + 1;
        for (int i = 1; i <= other; ++i) add_item(db, "Hall", "coat " + std::to_string(i));
        db.GET(FileId::ITEM, 1);
        ASSERT_EQ(db.ITE.ITEM.trimmed(), "coat 1");
        fs.arm({.op = FaultFs::Op::Read, .effect = effect, .error = EIO, .file = "ITEM.DAT"});
        EXPECT_THROW(db.GET(FileId::ITEM, other), FatalError);
        ASSERT_TRUE(fs.tripped());
        fs.disarm();
        db.GET(FileId::ITEM, 1);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        EXPECT_EQ(db.ITE.ITEM.trimmed(), "coat 1");
        db.GET(FileId::ITEM, other);
        EXPECT_EQ(db.ITE.ITEM.trimmed(), "coat " + std::to_string(other));
    }
}

}  // namespace
}  // namespace homeinv::data::test
