// The data file: fresh files byte for byte, the header counters, slot reuse and the free chain, the
// change stamps, and the checks of OPEN.
#include "data/datafile.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "data/check.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

// Seven digits in four bytes, one digit to each half byte, with the first half byte for the sign:
// 1234 is 00 00 12 34, and -25 is 80 00 00 25. The value must also come back unchanged from the
// packed bytes.
TEST(FieldTypes, DecimalPacking) {
    struct Case {
        std::int64_t value;
        const char* bytes;
    } cases[] = {
        {0, "00000000"}, {1234, "00001234"}, {9999999, "09999999"}, {1234567, "01234567"}, {-25, "80000025"},
    };
    for (const Case& c : cases) {
        Dec7 d;
        d = c.value;
        EXPECT_EQ(std::vector<std::uint8_t>(d.bytes.begin(), d.bytes.end()), hex(c.bytes)) << c.value;
        EXPECT_EQ(d.get(), c.value);
    }
}

TEST(Stamps, StandardDateAndTime) {
    // Dates count days with 1 January 1801 as 4. The hundred years to 1901 hold 24 leap days, so
    // 36500 + 24 + 4 gives 36528. Times count hundredths of a second from 1 at midnight, so a day
    // ends at 8640000 and 0 is not a time of day.
    EXPECT_EQ(standard_date(1801, 1, 1), 4u);
    EXPECT_EQ(standard_date(1901, 1, 1), 36528u);
    EXPECT_EQ(standard_date(1900, 3, 1), standard_date(1900, 2, 28) + 1);  // 1900 is no leap year
    EXPECT_EQ(standard_date(2000, 3, 1), standard_date(2000, 2, 28) + 2);  // 2000 is one
    EXPECT_EQ(standard_time(0, 0, 0, 0), 1u);
    EXPECT_EQ(standard_time(23, 59, 59, 99), 8639999u + 1);
    Stamp header{1000, 500};
    // The header's stamp must differ after a change even when the clock has not moved, so an equal
    // time is raised by one. Dates are compared by their low 8 bits: 1000 and 1256 both leave 232,
    // so they count as equal, while 1001 leaves 233 and the time stays 500.
    EXPECT_EQ(next_stamp({1000, 500}, header).time, 501u);
    EXPECT_EQ(next_stamp({1256, 500}, header).time, 501u);  // same low 8 bits of the date
    EXPECT_EQ(next_stamp({1001, 500}, header).time, 500u);
}

TEST(DataFile, FreshFilesAreExact) {
    TempDir dir;
    FixedClock clock;
    Database db(options_in(dir.path(), &clock));
    db.OPEN(FileId::ITEM);
    EXPECT_EQ(db.ERROR_CODE(), 2);
    EXPECT_EQ(db.ERROR_TEXT(), "FILE NOT FOUND");
    db.CREATE(FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    db.CREATE(FileId::LOCATION);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    EXPECT_TRUE(db.is_open(FileId::ITEM));

    Bytes item = file_bytes(dir / "ITEM.DAT");
    DataFileBytes dat(item);
    ASSERT_EQ(item.size(), 224u);
    // Numbers are stored low byte first: 5100 is the slot length 81, and e0000000 is 224, where
    // the first slot will start. With no slots yet, that is also the size of the file.
    std::vector<std::uint8_t> header =
        hex("4333 a000 01 00000000 00000000 0400 0000 0000 5100 e0000000 00000000 00000000 00000000");
    std::string names = "RECORD                  ITE   ";
    header.insert(header.end(), names.begin(), names.end());
    std::vector<std::uint8_t> tail = hex("0000 0000 00000000");
    header.insert(header.end(), tail.begin(), tail.end());
    std::vector<std::uint8_t> t(8);
    // The time goes before the date. Both come from the fixed clock, without which the header
    // could not be compared byte for byte.
    put_u32(&t[0], clock.now.time);
    put_u32(&t[4], clock.now.date);
    header.insert(header.end(), t.begin(), t.end());
    header.push_back(0);
    header.push_back(0);
    ASSERT_EQ(header.size(), dhdr::kSize);
    EXPECT_EQ(Bytes(item.begin(), item.begin() + dhdr::kSize), header);

    // Field descriptors: type, name, offset, size, digits, places, two zero words.
    std::vector<std::uint8_t> value = hex("08");
    std::string vname = "ITE:VALUE       ";
    value.insert(value.end(), vname.begin(), vname.end());
    auto rest = hex("3c00 0400 07 00 0000 0000");
    value.insert(value.end(), rest.begin(), rest.end());
    // The index counts from 0, so 2 is the third field: VALUE, at offset 60 after the 25 bytes of
    // ROOM and the 35 of ITEM.
    EXPECT_EQ(dat.field_descriptor(2), value);
    // Key descriptor and its two components.
    std::vector<std::uint8_t> key = hex("02");
    std::string kname = "ITE:ITEM_KEY    ";
    key.insert(key.end(), kname.begin(), kname.end());
    // The key length 3c is 60, the sum of the two parts: 25 bytes at offset 0 and 35 bytes at
    // offset 25.
    auto krest = hex("30 3c 03 0100 0000 19 03 0200 1900 23");
    key.insert(key.end(), krest.begin(), krest.end());
    const std::size_t key_at = dat.key_descriptor(0).at;
    // 85 bytes of header and four descriptors of 27 bytes make 193; the key's 31 bytes then end at
    // 224.
    EXPECT_EQ(key_at, 193u);  // after the header and the four field descriptors
    EXPECT_EQ(Bytes(item.begin() + static_cast<std::ptrdiff_t>(key_at), item.end()), key);

    Bytes loc_bytes = file_bytes(dir / "LOCATION.DAT");
    DataFileBytes loc(loc_bytes);
    // 85 for the header, 27 for the one field and 25 for a key of one part.
    ASSERT_EQ(loc_bytes.size(), 137u);
    EXPECT_EQ(loc.header.num_fields, 1);
    EXPECT_EQ(loc.header.slot_length, 30);
    EXPECT_EQ(loc.header.first_slot_offset, 137u);
    EXPECT_EQ(loc.prefix(), "LOC");

    Bytes k01 = file_bytes(dir / "ITEM.K01");
    ASSERT_EQ(k01.size(), 1024u);
    EXPECT_EQ(Bytes(k01.begin(), k01.begin() + khdr::kSize),
              hex("01000000 00000000 01000000 01000000 00000000 00000000 00000000 30 07 02 4000 0100"));
    EXPECT_TRUE(std::all_of(k01.begin() + khdr::kSize, k01.end(), [](std::uint8_t b) { return b == 0; }));
    Bytes lk01_bytes = file_bytes(dir / "LOCATION.K01");
    KeyFileBytes lk01(lk01_bytes);
    ASSERT_EQ(lk01_bytes.size(), 1024u);
    EXPECT_EQ(lk01.header.max_entries, 17);
    // A key of 25 bytes and a record number of 4. The shorter entry is why 17 fit here, where the
    // 64-byte entries of ITEM allow 7.
    EXPECT_EQ(lk01.header.entry_length, 29);

    db.GET(FileId::ITEM, 1);
    EXPECT_EQ(db.ERROR_CODE(), 35);
    EXPECT_EQ(db.ERROR_TEXT(), "RECORD NOT FOUND");
}

TEST(DataFile, AddGetAndSlotBytes) {
    TempDir dir;
    FixedClock clock;
    {
        Database db(options_in(dir.path(), &clock));
        db.CREATE(FileId::ITEM);
        set_item(db, "Kitchen", "Toaster", 1234, "SN1");
        db.ADD(FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        EXPECT_EQ(db.POINTER(FileId::ITEM), 1);
    }
    Bytes item = file_bytes(dir / "ITEM.DAT");
    DataFileBytes dat(item);
    ASSERT_EQ(item.size(), 224u + 81u);
    EXPECT_EQ(dat.slot(1).at, 224u);
    EXPECT_EQ(dat.slot(1).status, REC_NEW);
    EXPECT_EQ(dat.slot(1).link, 0u);
    const std::size_t record = dat.slot(1).record();
    EXPECT_EQ(text_at(item, record + offsetof(ItemRecord, ROOM), 25), "Kitchen                  ");
    EXPECT_EQ(bytes_at(item, record + offsetof(ItemRecord, VALUE), 4), hex("00001234"));
    EXPECT_EQ(dat.header.slots_in_use, 1u);
    EXPECT_EQ(dat.header.first_active, 1u);
    EXPECT_EQ(dat.header.last_active, 1u);
    // Creation and the addition fell in one tick: the second stamp is one hundredth later.
    EXPECT_EQ(dat.header.time, clock.now.time + 1);

    Database db(options_in(dir.path(), &clock));
    db.OPEN(FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    db.GET(FileId::ITEM, 1);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    EXPECT_EQ(db.ITE.ITEM.trimmed(), "Toaster");
    EXPECT_EQ(db.ITE.VALUE.get(), 1234);
    db.OPEN(FileId::ITEM);
    EXPECT_EQ(db.ERROR_CODE(), 51);
    // Zero, a negative number, one past the last slot, and a number too large for 32 bits, which
    // must not be cut down to a valid one. A failed GET also leaves no current record.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2}, std::int64_t{1} << 40}) {
        db.GET(FileId::ITEM, bad);
        EXPECT_EQ(db.ERROR_CODE(), 35) << bad;
        EXPECT_EQ(db.POINTER(FileId::ITEM), 0);
    }
}

// Three records, delete 2, add a fourth: it takes slot 2.  Delete 3 then 1: the chain is 1 -> 3.
TEST(DataFile, SlotReuseAndFreeChain) {
    TempDir dir;
    Database db(options_in(dir.path()));
    db.CREATE(FileId::ITEM);
    for (const char* name : {"A", "B", "C"}) add_item(db, "Room", name);
    Bytes bytes;
    // Reads the file again at each call, as the database has written to it since. The view looks
    // into the shared buffer, so one that is kept, such as h below, must be used up before dat()
    // is called again.
    auto dat = [&] {
        bytes = file_bytes(dir / "ITEM.DAT");
        return DataFileBytes(bytes);
    };

    db.GET(FileId::ITEM, 2);
    db.DELETE(FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    EXPECT_EQ(db.POINTER(FileId::ITEM), 0);
    EXPECT_EQ(dat().header.deleted, 1u);
    EXPECT_EQ(dat().header.free_head, 2u);
    db.GET(FileId::ITEM, 2);
    EXPECT_EQ(db.ERROR_CODE(), 35);
    EXPECT_EQ(add_item(db, "Room", "D"), 2);
    EXPECT_EQ(dat().header.slots_in_use, 3u);
    EXPECT_EQ(dat().header.deleted, 0u);
    EXPECT_EQ(dat().header.free_head, 0u);

    db.GET(FileId::ITEM, 3);
    db.DELETE(FileId::ITEM);
    // With slot 3 deleted, the last active slot falls back to 2. Deleting slot 1 then moves the
    // first up to 2 as well.
    EXPECT_EQ(dat().header.last_active, 2u);
    db.GET(FileId::ITEM, 1);
    db.DELETE(FileId::ITEM);
    DataFileBytes h = dat();
    EXPECT_EQ(h.header.first_active, 2u);
    EXPECT_EQ(h.header.last_active, 2u);
    EXPECT_EQ(h.header.free_head, 1u);
    EXPECT_EQ(h.slot(1).status, REC_NEW | REC_DELETED);
    EXPECT_EQ(h.slot(1).link, 3u);  // slot 1 links to slot 3
    EXPECT_EQ(h.slot(3).link, 0u);  // slot 3 ends the chain
    EXPECT_EQ(text_at(bytes, h.slot(1).record() + offsetof(ItemRecord, ITEM), 1), "A");  // record bytes stay
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());

    db.GET(FileId::ITEM, 2);
    db.DELETE(FileId::ITEM);
    DataFileBytes none_active = dat();
    EXPECT_EQ(none_active.header.first_active, 0u);
    EXPECT_EQ(none_active.header.last_active, 0u);
    EXPECT_EQ(none_active.header.deleted, 3u);
    // The DELETE before this one left no current record, so a second DELETE and a PUT both give
    // 33. Slot 2 was deleted last and heads the chain 2 -> 1 -> 3, which is why the next addition
    // takes it.
    db.DELETE(FileId::ITEM);
    EXPECT_EQ(db.ERROR_CODE(), 33);
    db.PUT(FileId::ITEM);
    EXPECT_EQ(db.ERROR_CODE(), 33);
    EXPECT_EQ(add_item(db, "Room", "E"), 2);
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
}

TEST(DataFile, PutMarksChangedAndMovesKey) {
    TempDir dir;
    Database db(options_in(dir.path()));
    db.CREATE(FileId::ITEM);
    add_item(db, "B", "one");
    add_item(db, "A", "two");
    db.GET(FileId::ITEM, 1);
    db.ITE.ROOM = "C";
    db.PUT(FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    EXPECT_EQ(db.POINTER(FileId::ITEM), 1);
    Bytes item = file_bytes(dir / "ITEM.DAT");
    EXPECT_EQ(DataFileBytes(item).slot(1).status, REC_NEW | REC_CHANGED);
    // Record 1 sorts after record 2 with room B and with room C alike. It is the check below that
    // compares the entry in the key file with the changed record.
    EXPECT_EQ(walk(db, FileId::ITEM, true), (std::vector<std::int64_t>{2, 1}));
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
}

TEST(DataFile, ClearAndClearLow) {
    TempDir dir;
    // No file is created or opened: both calls work on the record in memory. The lowest values are
    // zero bytes for text, which sort before blanks, and -9999999 for the decimal, the least that
    // seven digits hold.
    Database db(options_in(dir.path()));
    set_item(db, "x", "y", 5, "z");
    db.CLEAR(FileId::ITEM);
    EXPECT_TRUE(db.ITE.ROOM.blank());
    EXPECT_EQ(db.ITE.VALUE.get(), 0);
    db.clear_to_lowest(FileId::ITEM);
    EXPECT_EQ(db.ITE.ROOM.bytes[0], 0);
    EXPECT_EQ(db.ITE.VALUE.get(), -9999999);
}

}  // namespace
}  // namespace homeinv::data::test
