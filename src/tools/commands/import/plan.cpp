#include "tools/commands/import/plan.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tools/cli/common.h"
#include "tools/formats/record_set.h"

namespace homeinv::tools::importing {

using data::FileId;
using data::LocationRecord;
using data::Status;

namespace {

std::string folded(const data::Str<25>& room) {
    return fold_case(room.view());
}

template <typename Record>
Record record_of(const std::uint8_t* bytes) {
    Record record;
    std::memcpy(static_cast<void*>(&record), bytes, sizeof record);
    return record;
}

// The room list's spellings of the rooms the items name; the rooms it lacks are new, and give theirs.
Status spell_rooms(const std::vector<LocationRecord>& named, Inventory& inventory, Plan* plan) {
    plan->rooms_known = inventory.room_list != Inventory::RoomList::Unread;
    for (const LocationRecord& room : named) {
        if (inventory.room_list == Inventory::RoomList::Keyed) {
            const Status st =
                inventory.with_key(FileId::LOCATION, &room, [&](std::uint32_t, const std::uint8_t* bytes) {
                    const auto listed = record_of<LocationRecord>(bytes);
                    plan->spellings.spell(listed.ROOM);
                    plan->spellings.list(listed.ROOM);
                });
            if (!st.ok()) return st;
            if (plan->spellings.spells(room.ROOM)) continue;
        }
        plan->spellings.spell(room.ROOM);
        plan->new_rooms.push_back(room);
    }
    return {};
}

// The records a row may equal: with --sync, or for an import as large as a good part of the file, every
// record (one scan); otherwise only those that share a row's key, as written or as it would be stored,
// found through the key, so that a few rows cost a few look-ups however large the file.
Status gather_records(const Settings& settings, std::uint64_t rows, Inventory& inventory, const RowPass& pass,
                      const Spellings& spellings, RecordSet* existing) {
    const std::size_t size = size_of(settings.kind);
    if (settings.sync || !inventory.keyed || rows * 4 >= inventory.entries) {
        existing->reserve(inventory.records);
        return inventory.scan(settings.kind, [&](std::uint32_t recno, const std::uint8_t* record) {
            existing->add(record, size, recno);
        });
    }
    std::unordered_set<std::uint32_t> taken;
    auto gather = [&](const Row& row) {
        return inventory.with_key(settings.kind, bytes_of(row, settings.kind),
                                  [&](std::uint32_t recno, const std::uint8_t* record) {
                                      if (taken.insert(recno).second) existing->add(record, size, recno);
                                  });
    };
    return pass([&](std::uint64_t, const Row& row) {
        Status st = gather(row);
        Row stored = row;
        if (st.ok() && spellings.respell(&stored)) st = gather(stored);
        return st;
    });
}

// Each row takes a record equal to it, as written or as it would be stored; the rows that find none are
// added, and their rooms are *needed in the room list.
Status compare_rows(const Settings& settings, std::uint64_t rows, const RowPass& pass, RecordSet& existing,
                    Plan* plan, std::unordered_set<std::string>* needed) {
    plan->compared = true;
    plan->added_rows.assign(rows, false);
    plan->adds = 0;
    const std::size_t size = size_of(settings.kind);
    return pass([&](std::uint64_t index, const Row& row) {
        bool found = existing.claim(bytes_of(row, settings.kind), size);
        if (!found) {
            Row stored = row;
            found = plan->spellings.respell(&stored) && existing.claim(bytes_of(stored, settings.kind), size);
        }
        if (!found) {
            plan->added_rows[index] = true;
            ++plan->adds;
            if (settings.kind == FileId::ITEM) needed->insert(folded(row.item.ROOM));
        }
        return Status();
    });
}

// Takes out of the plan's deletes (room record numbers, ascending) the rooms that items name, compared as
// the room key compares; they are kept, in the order of their names.
Status keep_named_rooms(Inventory& inventory, Plan* plan) {
    std::vector<std::uint32_t>& deletes = plan->deletes;
    std::unordered_map<std::string, std::size_t> naming;  // by the room folded: the items naming it
    std::vector<std::pair<std::uint32_t, LocationRecord>> doomed;
    Status st = inventory.scan(FileId::LOCATION, [&](std::uint32_t recno, const std::uint8_t* bytes) {
        if (!std::binary_search(deletes.begin(), deletes.end(), recno)) return;
        doomed.emplace_back(recno, record_of<LocationRecord>(bytes));
        naming.emplace(folded(doomed.back().second.ROOM), 0);
    });
    if (st.ok()) {
        st = inventory.scan(FileId::ITEM, [&](std::uint32_t, const std::uint8_t* bytes) {
            auto it = naming.find(folded(record_of<data::ItemRecord>(bytes).ROOM));
            if (it != naming.end()) ++it->second;
        });
    }
    if (!st.ok()) return st;
    std::stable_sort(doomed.begin(), doomed.end(), [](const auto& a, const auto& b) {
        return folded(a.second.ROOM) < folded(b.second.ROOM);
    });
    std::vector<std::uint32_t> kept;
    for (const auto& [recno, room] : doomed) {
        const std::size_t n = naming.at(folded(room.ROOM));
        if (n == 0) continue;
        plan->kept_rooms.push_back({std::string(room.ROOM.trimmed()), n});
        kept.push_back(recno);
    }
    std::sort(kept.begin(), kept.end());
    std::erase_if(deletes,
                  [&](std::uint32_t recno) { return std::binary_search(kept.begin(), kept.end(), recno); });
    return {};
}

// With --sync, the records no row took are deleted, but for the rooms that items name.  A file that
// matches no record at all is the wrong file more often than the end of the inventory.
Status plan_deletes(const Settings& settings, const RecordSet& existing, Inventory& inventory, Plan* plan) {
    plan->deletes = existing.unclaimed();
    if (settings.kind == FileId::LOCATION && !plan->deletes.empty()) {
        if (Status st = keep_named_rooms(inventory, plan); !st.ok()) return st;
    }
    if (settings.allow_empty || plan->deletes.empty() || plan->deletes.size() != existing.size()) return {};
    const bool items = settings.kind == FileId::ITEM;
    return Status::error("--sync would delete every " + std::string(items ? "item" : "room") + " (" +
                         count_of(plan->deletes.size(), items ? "item" : "room", items ? "items" : "rooms") +
                         "): no row of " + settings.label +
                         " matches one; give --allow-empty if that is meant");
}

}  // namespace

void NamedRooms::note(const Row& row) {
    if (row.item.ROOM.blank() || !seen_.insert(folded(row.item.ROOM)).second) return;
    LocationRecord room;
    room.ROOM = row.item.ROOM;
    rooms_.push_back(room);
}

void Spellings::spell(const data::Str<25>& room) {
    spelling_.emplace(folded(room), room);
}

void Spellings::list(const data::Str<25>& room) {
    listed_.emplace(room.view());
}

bool Spellings::spells(const data::Str<25>& room) const {
    return spelling_.count(folded(room)) != 0;
}

bool Spellings::respell(Row* row) const {
    data::Str<25>& room = row->item.ROOM;
    if (room.blank()) return false;
    auto it = spelling_.find(folded(room));
    if (it == spelling_.end() || it->second == room || listed_.count(std::string(room.view())) != 0)
        return false;
    room = it->second;
    return true;
}

Status make_plan(const Settings& settings, std::uint64_t rows, const std::vector<LocationRecord>& named,
                 Inventory& inventory, const RowPass& pass, Plan* plan) {
    *plan = Plan();
    plan->adds = rows;
    if (Status st = spell_rooms(named, inventory, plan); !st.ok()) return st;
    // Into a file without records every row is new: nothing to compare.
    if (settings.all || inventory.records == 0) return {};
    RecordSet existing;
    if (Status st = gather_records(settings, rows, inventory, pass, plan->spellings, &existing); !st.ok())
        return st;
    existing.seal();
    std::unordered_set<std::string> needed;  // the rooms of the rows to add, folded
    if (Status st = compare_rows(settings, rows, pass, existing, plan, &needed); !st.ok()) return st;
    if (settings.sync) {
        if (Status st = plan_deletes(settings, existing, inventory, plan); !st.ok()) return st;
    }
    // Only the rows that are added need their rooms in the list.
    std::erase_if(plan->new_rooms,
                  [&](const LocationRecord& room) { return needed.count(folded(room.ROOM)) == 0; });
    return {};
}

}  // namespace homeinv::tools::importing
