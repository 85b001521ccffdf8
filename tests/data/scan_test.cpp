// Reading a data file in slot order for a search of every record: every slot once, in order, in large
// blocks; the records a reading in key order shows; nothing else of the file's state moved; and a key
// that does not hold one entry for each record shown refused as damaged.
#include <gtest/gtest.h>

#include <cstring>

#include "helpers.h"

namespace homeinv::data::test {
namespace {

constexpr FileId I = FileId::ITEM;
constexpr KeyId K = ItemRecord::ITEM_KEY;

TEST(Scan, EverySlotOnceInOrderWithTheRecordsKeyOrderShows) {
    TempDir dir;
    FaultFs fast;
    Database db(options_in(dir.path(), fast));
    db.CREATE(I);
    // More slots than one block holds (about 1 MiB), some deleted, one blank in the key.
    constexpr std::uint32_t kSlots = 30'000;
    for (std::uint32_t n = 1; n <= kSlots; ++n)
        add_item(db, n == 777 ? "" : "Room " + std::to_string(n % 40),
                 n == 777 ? "" : "thing " + std::to_string(n), n);
    for (std::uint32_t n = 3; n <= kSlots; n += 101) {
        db.GET(I, n);
        db.DELETE(I);
    }
    // A place in key order and a record in the buffer, which the scan leaves alone.
    set_item(db, "Room 5", "thing 5");
    db.SET(K, K, 5);
    db.NEXT(I);
    db.NEXT(I);
    const std::int64_t after_5 = db.POINTER(I);
    db.PREVIOUS(I);
    ASSERT_EQ(db.POINTER(I), 5);

    std::uint32_t next = 1, blocks = 0, shown = 0;
    db.scan(I, [&](const SlotBlock& block) {
        ++blocks;
        EXPECT_EQ(block.first, next);
        EXPECT_EQ(block.length, 81u);
        next = block.first + block.count;
        for (std::uint32_t i = 0; i < block.count; ++i) {
            const std::uint32_t n = block.first + i;
            const std::uint8_t* record = block.record(i);
            const bool deleted = n % 101 == 3;
            EXPECT_EQ(record != nullptr, !deleted && n != 777) << n;
            if (record == nullptr) continue;
            ++shown;
            ItemRecord r;
            std::memcpy(&r, record, sizeof r);
            EXPECT_EQ(r.ITEM.trimmed(), "thing " + std::to_string(n));
            EXPECT_EQ(r.VALUE.get(), n);
        }
    });
    EXPECT_EQ(db.ERROR_CODE(), 0);
    EXPECT_EQ(next, kSlots + 1);
    EXPECT_GT(blocks, 1u);
    EXPECT_EQ(shown, db.file(I).key(0).header().entries());

    EXPECT_EQ(db.POINTER(I), 5);
    EXPECT_EQ(db.ITE.ITEM.trimmed(), "thing 5");
    db.NEXT(I);  // on from where the reading in key order stood
    EXPECT_EQ(db.POINTER(I), after_5);
}

TEST(Scan, AKeyThatDoesNotHoldOneEntryForEachRecordIsDamaged) {
    struct Case {
        const char* what;
        void (*damage)(Database& db);
        const char* message;
    } cases[] = {
        {"a record deleted behind the key's back",
         [](Database& db) {
             db.file(I).data().write_prefix(2, {REC_DELETED, 0});
         },
         "INVALID KEY FILE (3 ENTRIES FOR 2 RECORDS)"},
        {"a record added behind the key's back",
         [](Database& db) {
             db.ITE.ROOM = "Attic";
             db.ITE.ITEM = "Trunk";
             db.add_without_keys(I);
         },
         "INVALID KEY FILE (3 ENTRIES FOR 4 RECORDS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Database db(options_in(dir.path()));
        db.CREATE(I);
        for (const char* item : {"Lamp", "Sofa", "Rug"}) add_item(db, "Hall", item);
        c.damage(db);
        try {
            db.scan(I, [](const SlotBlock&) {});
            ADD_FAILURE() << "no error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.code(), err::kInvalidKeyFile);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace homeinv::data::test
