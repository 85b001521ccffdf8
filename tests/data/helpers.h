// Shared pieces of the keyed file tests: folders, file bytes, a fixed clock, records by text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/fs.h"
#include "data/keyed_file.h"
#include "support/temp_dir.h"

namespace homeinv::data::test {

using homeinv::test::TempDir;

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return get_u32(&b[at]);
}
inline std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return get_u16(&b[at]);
}

// Bytes from "43 33 a0 00" (spaces ignored).
inline std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '\n') digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// A clock that stands still unless moved: stamps are predictable.
struct FixedClock {
    Stamp now{standard_date(2024, 3, 15), standard_time(10, 30, 0, 0)};
    Clock clock() {
        return [this] { return now; };
    }
};

inline DatabaseOptions options_in(const std::filesystem::path& dir, FixedClock* clock = nullptr) {
    DatabaseOptions o;
    o.dir = dir;
    if (clock) o.clock = clock->clock();
    return o;
}

inline void set_item(Database& db, const std::string& room, const std::string& item, std::int64_t value = 0,
                     const std::string& serial = "") {
    db.ITE.ROOM = room;
    db.ITE.ITEM = item;
    db.ITE.VALUE = value;
    db.ITE.SER_NO = serial;
}

inline std::int64_t add_item(Database& db, const std::string& room, const std::string& item,
                             std::int64_t value = 0) {
    set_item(db, room, item, value);
    db.ADD(FileId::ITEM);
    EXPECT_EQ(db.ERROR_CODE(), 0);
    return db.POINTER(FileId::ITEM);
}

// Counts the syncs and, for speed in tests that make thousands of changes, leaves them out.
class CountingFs : public ForwardingFileSystem {
  public:
    explicit CountingFs(bool really_sync = false) : really_sync_(really_sync) {}
    int syncs = 0;
    std::vector<std::string> synced;  // file names, in order
    IoStatus open(const std::filesystem::path& path, OpenMode mode, std::unique_ptr<File>* out) override {
        std::unique_ptr<File> f;
        IoStatus st = ForwardingFileSystem::open(path, mode, &f);
        if (st.ok()) *out = std::make_unique<Counted>(std::move(f), this, path.filename().string());
        return st;
    }

  private:
    struct Counted : ForwardingFile {
        Counted(std::unique_ptr<File> f, CountingFs* fs, std::string name)
            : ForwardingFile(std::move(f)), fs_(fs), name_(std::move(name)) {}
        IoStatus sync() override {
            ++fs_->syncs;
            fs_->synced.push_back(name_);
            return fs_->really_sync_ ? ForwardingFile::sync() : IoStatus{};
        }
        CountingFs* fs_;
        std::string name_;
    };
    bool really_sync_;
};

// Record numbers in key order, read with SET and NEXT (forward) or PREVIOUS (backward).
inline std::vector<std::int64_t> walk(Database& db, FileId f, bool forward) {
    KeyId key{f, 0};
    std::vector<std::int64_t> out;
    db.SET(key);
    for (int guard = 0; guard < 1000000; ++guard) {
        if (forward ? db.EOF_(f) : db.BOF(f)) break;
        forward ? db.NEXT(f) : db.PREVIOUS(f);
        if (db.ERROR_CODE() != 0) break;
        out.push_back(db.POINTER(f));
    }
    return out;
}

}  // namespace homeinv::data::test
