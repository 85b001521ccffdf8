#include "tools/commands/check_warnings.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "data/files.h"
#include "platform/console/cp437.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"

namespace homeinv::tools {

namespace {

using data::FileId;

std::string shown(std::string_view stored) {
    return visible(cp437_to_utf8(stored));
}

// FNV-1a, 64 bits: serial numbers that share a hash are compared in full afterwards; two different
// ones share it with a chance of n^2 / 2^65 (below 1e-7 at a million items).
std::uint64_t hash64(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// Serial numbers named one by one; past this many, one line counts the rest.
constexpr std::size_t kSerialsNamed = 20;

// Reads every item in key order, handing each to `visit`.
template <typename Visit>
void each_item(data::Database& db, Visit visit) {
    db.SET(data::ItemRecord::ITEM_KEY);
    while (!db.EOF_(FileId::ITEM)) {
        db.NEXT(FileId::ITEM);
        if (db.ERROR_CODE() == data::err::kRecordNotAvailable && db.EOF_(FileId::ITEM)) break;
        if (db.ERROR_CODE() != 0)
            throw data::FatalError(db.ERROR_CODE(), unreadable_record(db, FileId::ITEM), "");
        visit(db.ITE);
    }
}

// The rooms the items name: a room spelled in several ways, a room the list lacks, items without a room.
// Gathers the hashes of the items' serial numbers on the way, for serial_warnings.
void room_warnings(data::Database& db, std::vector<std::string>& warnings,
                   std::vector<std::uint64_t>& serials) {
    std::size_t without_room = 0;
    // The items of one room (one key value of the room), with each spelling and how many use it.
    std::string group;
    std::map<std::string, std::size_t> spellings;
    std::size_t in_group = 0;
    auto end_group = [&] {
        if (in_group == 0) return;
        db.LOC.ROOM = spellings.begin()->first;
        db.GET(data::LocationRecord::ROOM_KEY);
        const bool listed = db.ERROR_CODE() == 0;
        if (!listed && db.ERROR_CODE() != data::err::kRecordNotFound)
            throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), data_file_name(FileId::LOCATION));
        // The list's spelling, or else the most used one, is the one to keep.
        const std::string keep =
            listed ? std::string(db.LOC.ROOM.trimmed())
                   : std::max_element(spellings.begin(), spellings.end(), [](const auto& a, const auto& b) {
                         return a.second < b.second;
                     })->first;
        if (spellings.size() > 1) {
            std::string ways;
            for (const auto& [spelling, n] : spellings)
                ways += (ways.empty() ? "" : ", ") + shown(spelling) + ": " + std::to_string(n);
            const std::string other = spellings.begin()->first != keep ? spellings.begin()->first
                                                                       : std::next(spellings.begin())->first;
            warnings.push_back("warning: room " + shown(keep) + " is spelled " +
                               std::to_string(spellings.size()) + " ways in the items (" + ways +
                               "), which splits the printed inventory; homeinv rename-room " + shown(other) +
                               " " + shown(keep) + " makes them one");
        }
        if (!listed) {
            warnings.push_back("warning: room " + shown(keep) + " is not in the room list (" +
                               count_of(in_group, "item", "items") + ")");
        }
        spellings.clear();
        in_group = 0;
    };
    each_item(db, [&](const data::ItemRecord& item) {
        if (!item.SER_NO.blank()) serials.push_back(hash64(fold_case(item.SER_NO.trimmed())));
        if (item.ROOM.blank()) {
            ++without_room;
            return;
        }
        std::string folded = fold_case(item.ROOM.trimmed());
        if (folded != group) {
            end_group();
            group = std::move(folded);
        }
        ++spellings[std::string(item.ROOM.trimmed())];
        ++in_group;
    });
    end_group();
    if (without_room > 0) {
        warnings.push_back("warning: " + count_of(without_room, "item has", "items have") + " no room");
    }
}

// The serial numbers on more than one item, each with the first few items that carry it.
void serial_warnings(data::Database& db, std::vector<std::uint64_t> serials,
                     std::vector<std::string>& warnings) {
    // Serial numbers whose hash repeats, then the items that carry them, compared in full.
    std::sort(serials.begin(), serials.end());
    std::vector<std::uint64_t> repeated;
    for (std::size_t i = 1; i < serials.size(); ++i) {
        if (serials[i] == serials[i - 1] && (repeated.empty() || repeated.back() != serials[i]))
            repeated.push_back(serials[i]);
    }
    const std::size_t unnamed = repeated.size() > kSerialsNamed ? repeated.size() - kSerialsNamed : 0;
    repeated.resize(repeated.size() - unnamed);  // the items of the others are not read again
    if (!repeated.empty()) {
        // By the serial number folded: as first written, and the items that carry it.
        // A serial number on many items names the first few of them: the line stays readable, and
        // the memory small, however many items share it.
        constexpr std::size_t kNamed = 5;
        struct Carriers {
            std::string spelling;
            std::size_t count = 0;
            std::vector<std::string> first;
        };
        std::map<std::string, Carriers> carriers;
        each_item(db, [&](const data::ItemRecord& item) {
            if (item.SER_NO.blank()) return;
            std::string folded = fold_case(item.SER_NO.trimmed());
            if (!std::binary_search(repeated.begin(), repeated.end(), hash64(folded))) return;
            Carriers& c = carriers[folded];
            if (c.count++ == 0) c.spelling = item.SER_NO.trimmed();
            if (c.first.size() < kNamed)
                c.first.push_back((item.ROOM.blank() ? "(no room)" : shown(item.ROOM.trimmed())) + " / " +
                                  shown(item.ITEM.trimmed()));
        });
        for (const auto& [folded, c] : carriers) {
            if (c.count < 2) continue;
            std::string list;
            for (const std::string& i : c.first) list += (list.empty() ? "" : ", ") + i;
            if (c.count > c.first.size())
                list += " and " + std::to_string(c.count - c.first.size()) + " more";
            warnings.push_back("warning: serial number " + shown(c.spelling) + " is on " +
                               std::to_string(c.count) + " items: " + list);
        }
        if (unnamed > 0) {
            warnings.push_back(
                "warning: " + count_of(unnamed, "more serial number is", "more serial numbers are") +
                " each on more than one item");
        }
    }
}

}  // namespace

std::vector<std::string> inventory_warnings(const std::filesystem::path& dir, data::FileSystem* fs) {
    data::DatabaseOptions options;
    options.dir = dir;
    options.fs = fs;
    options.read_only = true;
    data::Database db(options);
    for (FileId f : {FileId::ITEM, FileId::LOCATION}) {
        db.OPEN(f);
        const int code = db.ERROR_CODE();
        if (code != 0 && code != data::err::kFileOpenedReadOnly)
            throw data::FatalError(code, describe_error(f, code, db.ERROR_TEXT()), "");
    }
    db.set_read_ahead(FileId::ITEM, true);

    std::vector<std::string> warnings;
    std::vector<std::uint64_t> serials;
    room_warnings(db, warnings, serials);
    serial_warnings(db, std::move(serials), warnings);
    return warnings;
}

}  // namespace homeinv::tools
