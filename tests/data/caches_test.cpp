// The pieces that make the keyed files fast must not change what they hold: key encoding eight bytes at
// a time, BUILD's word-by-word sort, the node cache that keeps the upper levels, and the slot cache,
// which must never hold a change the disk lacks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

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
    CountingFs fast;
    DatabaseOptions o = options_in(dir.path());
    o.fs = &fast;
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
        CountingFs fast;
        DatabaseOptions o = options_in(dir.path());
        o.fs = &fast;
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

// Fails (or cuts short) the next write of ITEM.DAT once armed.
class FailNextDataWrite : public ForwardingFileSystem {
  public:
    bool armed = false;
    bool half = false;
    IoStatus open(const std::filesystem::path& path, OpenMode m, std::unique_ptr<File>* out) override {
        std::unique_ptr<File> f;
        IoStatus st = ForwardingFileSystem::open(path, m, &f);
        if (st.ok() && path.filename() == "ITEM.DAT") f = std::make_unique<Faulty>(std::move(f), this);
        if (st.ok()) *out = std::move(f);
        return st;
    }

  private:
    struct Faulty : ForwardingFile {
        Faulty(std::unique_ptr<File> f, FailNextDataWrite* fs) : ForwardingFile(std::move(f)), fs_(fs) {}
        IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
            if (!fs_->armed) return ForwardingFile::write_at(offset, buf, n);
            fs_->armed = false;
            if (fs_->half) {
                if (IoStatus st = target().write_at(offset, buf, n / 2); !st.ok()) return st;
            }
            return {ENOSPC};
        }
        IoStatus sync() override { return {}; }
        FailNextDataWrite* fs_;
    };
};

// After a record's write fails, reading it gives what the disk holds, never the bytes that failed.
TEST(Caches, FailedWriteLeavesNothingInTheSlotCache) {
    for (bool half : {false, true}) {
        TempDir dir;
        FailNextDataWrite fs;
        fs.half = half;
        DatabaseOptions o = options_in(dir.path());
        o.fs = &fs;
        Database db(o);
        db.CREATE(FileId::ITEM);
        for (int i = 0; i < 5; ++i) add_item(db, "Hall", "coat " + std::to_string(i));
        db.GET(FileId::ITEM, 3);  // now in the cache
        ASSERT_EQ(db.ITE.ITEM.trimmed(), "coat 2");
        db.ITE.ITEM = "a new description that fails";
        fs.armed = true;
        EXPECT_THROW(db.PUT(FileId::ITEM), FatalError);

        const auto bytes = file_bytes(dir / "ITEM.DAT");
        const FileDecl& d = declaration(FileId::ITEM);
        const std::size_t at = d.first_slot_offset() + 2 * d.slot_length() + dslot::kRecord;
        db.GET(FileId::ITEM, 3);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        EXPECT_EQ(std::memcmp(&db.ITE, &bytes[at], d.record_length), 0) << half;
        if (!half) {
            EXPECT_EQ(db.ITE.ITEM.trimmed(), "coat 2");
        }
    }
}

}  // namespace
}  // namespace homeinv::data::test
