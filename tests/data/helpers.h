// Shared pieces of the keyed file tests: folders, the files' bytes by name, the fault-injecting file layer,
// a fixed clock, records by text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/keyed_file.h"
#include "support/fault_fs.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace homeinv::data::test {

using homeinv::test::Bytes;
using homeinv::test::bytes_at;
using homeinv::test::DataFileBytes;
using homeinv::test::FaultFs;
using homeinv::test::file_bytes;
using homeinv::test::KeyFileBytes;
using homeinv::test::TempDir;
using homeinv::test::text_at;
using homeinv::test::write_bytes;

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

// The options of a folder whose files go through this file layer.
inline DatabaseOptions options_in(const std::filesystem::path& dir, FileSystem& fs) {
    DatabaseOptions o = options_in(dir);
    o.fs = &fs;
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
