// Thousands of random additions, changes and deletions against a std::multimap model, walking the key
// both ways and running the integrity check as it goes.  HOMEINV_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "data/check.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

// Folds ASCII letters only; digits, blanks and other bytes pass through, so "Bedroom 2" becomes
// "BEDROOM 2".
std::string fold(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// The pair in entries sorts by key value and then by record number, so duplicates of a value stand
// in ascending record order, and the walks are held to that order. A blank record is in records
// but not in entries.
struct Model {
    // (folded, padded key value, record number) -> the record's room and item as stored.
    std::map<std::pair<std::string, std::int64_t>, std::pair<std::string, std::string>> entries;
    std::map<std::int64_t, std::pair<std::string, std::string>> records;  // every active record

    // Padding each field before joining keeps the item at a fixed offset: "Hall" takes 25
    // characters and the item starts at the 26th, whatever the room's length.
    static std::string key(const std::string& room, const std::string& item) {
        Str<25> r;
        r = room;
        Str<35> i;
        i = item;
        return fold(r.str() + i.str());
    }
    static bool blank(const std::string& room, const std::string& item) {
        return room.find_first_not_of(' ') == std::string::npos &&
               item.find_first_not_of(' ') == std::string::npos;
    }
    // An earlier entry of n under another key is not removed here, so a change must call drop
    // first.
    void put(std::int64_t n, const std::string& room, const std::string& item) {
        records[n] = {room, item};
        if (!blank(room, item)) entries[{key(room, item), n}] = {room, item};
    }
    // The key is rebuilt from the stored strings. The record goes last because room and item refer
    // into it; for a blank record the erase from entries finds nothing.
    void drop(std::int64_t n) {
        auto& [room, item] = records.at(n);
        entries.erase({key(room, item), n});
        records.erase(n);
    }
    std::vector<std::int64_t> order() const {
        std::vector<std::int64_t> out;
        for (const auto& [k, v] : entries) out.push_back(k.second);
        return out;
    }
};

std::uint32_t seed_of_run() {
    if (const char* s = std::getenv("HOMEINV_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

// Every random choice is drawn from the one rng, so an extra or reordered draw changes what a
// given seed replays. A failed ASSERT returns from here, so no further steps run on a model that
// has diverged.
void run_model(FileId file, std::uint32_t seed, int steps, std::size_t build_run) {
    SCOPED_TRACE("HOMEINV_SEED=" + std::to_string(seed));
    std::printf("model test %s: HOMEINV_SEED=%u\n", file == FileId::ITEM ? "ITEM" : "LOCATION", seed);
    std::mt19937 rng(seed);
    TempDir dir;
    FaultFs fast;
    DatabaseOptions o = options_in(dir.path(), fast);
    o.build_run_entries = build_run;
    Database db(o);
    db.CREATE(file);
    Model model;
    const char* rooms[] = {"Kitchen", "KITCHEN", "kitchen", "Hall", "Attic", "", "Bedroom 2", "zz", "Aa"};
    const char* items[] = {"Toaster", "toaster", "", "Lamp", "Chair", "chair", "A", "Zebra"};
    auto pick = [&](auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
    auto fill = [&](const std::string& room, const std::string& item) {
        if (file == FileId::ITEM) {
            set_item(db, room, item, static_cast<std::int64_t>(rng() % 10000));
        } else {
            db.LOC.ROOM = room + item;
        }
    };
    // Mirrors fill: a LOCATION has one key field, so both strings are joined in the room and the
    // item stays empty.
    auto model_room = [&](const std::string& room, const std::string& item) {
        return file == FileId::ITEM ? std::make_pair(room, item) : std::make_pair(room + item, std::string());
    };
    auto random_record = [&]() -> std::int64_t {
        if (model.records.empty()) return 0;
        auto it = model.records.begin();
        std::advance(it, static_cast<long>(rng() % model.records.size()));
        return it->first;
    };
    for (int step = 0; step < steps; ++step) {
        int op = static_cast<int>(rng() % 10);
        // Half the steps add, a fifth change and three tenths delete, so the file grows by about
        // 0.2 records a step: roughly 800 after 4000. An empty model forces an addition, so
        // random_record never returns 0 to the branches below.
        if (op < 5 || model.records.empty()) {
            std::string room = pick(rooms), item = pick(items) + std::to_string(rng() % 40);
            // The number suffix makes an item non-blank; clearing it here, together with the empty
            // room, lets additions produce wholly blank records.
            if (rng() % 8 == 0) item = "";
            fill(room, item);
            db.ADD(file);
            ASSERT_EQ(db.ERROR_CODE(), 0);
            auto [r, i] = model_room(room, item);
            // The record number is taken from the database, so the model assumes nothing about
            // which slot an addition gets.
            model.put(db.POINTER(file), r, i);
        } else if (op < 7) {
            std::int64_t n = random_record();
            db.GET(file, n);
            ASSERT_EQ(db.ERROR_CODE(), 0);
            // No suffix here: for ITEM the 72 pairs fold to 42 key values, which makes duplicates
            // frequent.
            std::string room = pick(rooms), item = pick(items);
            fill(room, item);
            db.PUT(file);
            ASSERT_EQ(db.ERROR_CODE(), 0);
            model.drop(n);
            auto [r, i] = model_room(room, item);
            model.put(n, r, i);
        } else {
            std::int64_t n = random_record();
            db.GET(file, n);
            db.DELETE(file);
            ASSERT_EQ(db.ERROR_CODE(), 0);
            model.drop(n);
        }
        if (step % 250 == 0 || step == steps - 1) {
            auto want = model.order();
            ASSERT_EQ(walk(db, file, true), want) << "step " << step;
            std::reverse(want.begin(), want.end());
            ASSERT_EQ(walk(db, file, false), want) << "step " << step;
            auto faults = check_files(dir.path(), file);
            ASSERT_TRUE(faults.empty()) << "step " << step << ": " << faults.front();
        }
        if (step % 100 == 0 && !model.entries.empty()) {
            // A look-up by value finds the lowest record number of that value.
            auto it = model.entries.begin();
            std::advance(it, static_cast<long>(rng() % model.entries.size()));
            fill(it->second.first, it->second.second);
            if (file == FileId::ITEM) {
                db.ITE.ROOM = it->second.first;
                db.ITE.ITEM = it->second.second;
            } else {
                db.LOC.ROOM = it->second.first;
            }
            db.GET(KeyId{file, 0});
            ASSERT_EQ(db.ERROR_CODE(), 0);
            // Record number 0 sorts before any real one, so this finds the first entry of the
            // value: with records 4 and 9 under one key it gives 4, even if 9 was drawn.
            auto first = model.entries.lower_bound({it->first.first, 0});
            ASSERT_EQ(db.POINTER(file), first->first.second);
        }
    }
    // The files the model made, rebuilt: the same entries in a tree that passes the check.
    auto before = walk(db, file, true);
    // Comparing record numbers before and after also proves that duplicates keep their order.
    db.BUILD(file);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    EXPECT_TRUE(check_files(dir.path(), file).empty());
    EXPECT_EQ(walk(db, file, true), before);
}

TEST(Model, ItemAgainstMultimap) {
    run_model(FileId::ITEM, seed_of_run(), 4000, 0);
}
TEST(Model, LocationAgainstMultimapWithBuildRuns) {
    run_model(FileId::LOCATION, seed_of_run(), 3000, 64);
}

}  // namespace
}  // namespace homeinv::data::test
