/*
 * Carries out an import's plan inside a change that the caller has begun and will commit or roll
 * back. Before planning, it gives the planner a view of the files: counts, scans and look-ups by
 * key. Applying then runs in a fixed order: new rooms, deletions, and last the rows, read again
 * from the input. A read-only change takes the same path but prints what would happen, so both
 * kinds of run follow one plan. Beside this, a backup object copies the files before deletions and
 * removes the copy again unless it turns out to be needed.
 */
#include "tools/commands/import/apply.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/console/cp437.h"
#include "tools/cli/output.h"
#include "tools/cli/progress.h"
#include "tools/commands/backup.h"

namespace homeinv::tools::importing {

using data::Change;
using data::FileId;
using data::Status;

namespace {

// From this many rows on, an import at least a quarter as large as the file adds its records first
// and builds the key once.
constexpr std::uint64_t kBulkRows = 1000;

// BUILD's sort runs for an import: about 14 MiB of pairs, so the whole import stays within 32 MiB.
constexpr std::size_t kBuildRunEntries = 160'000;

data::KeyId key_of(FileId file) {
    return file == FileId::ITEM ? data::ItemRecord::ITEM_KEY : data::LocationRecord::ROOM_KEY;
}

// The buffer a record passes through: filled before an add or a look-up by key, and read after a
// record is fetched. As in key_of and noun_of, whatever is not ITEM counts as the room file, so
// another file would need its own case in all three.
void* buffer_of(data::Database& db, FileId file) {
    return file == FileId::ITEM ? static_cast<void*>(&db.ITE) : static_cast<void*>(&db.LOC);
}

const char* noun_of(FileId file) {
    return file == FileId::ITEM ? "item" : "room";
}

// Stops at the first failure and leaves the rooms already added for the caller to roll back. A dry
// run leaves added_rooms at 0; the report then takes its number from the plan.
Status add_rooms(const Plan& plan, Change& change, std::ostream& out, Applied* applied) {
    for (const data::LocationRecord& room : plan.new_rooms) {
        if (change.read_only()) {
            out << "would add room " << visible(cp437_to_utf8(room.ROOM.trimmed())) << "\n";
            continue;
        }
        change.db().LOC = room;
        if (Status st = change.add(FileId::LOCATION); !st.ok()) return st;
        ++applied->added_rooms;
    }
    return {};
}

// A dry run's deletions, in key order as export shows them (by slot when the key is to be rebuilt).
Status list_deletes(const Settings& settings, const Plan& plan, Change& change, const CommandContext& ctx) {
    // With nothing to delete the backup is not mentioned, as a real run then keeps none.
    if (plan.deletes.empty()) return {};
    ctx.out << "would back up the current files to " << visible((ctx.dir / "backups").string()) << "\n";
    const FileId kind = settings.kind;
    Row record;
    auto list = [&](std::uint32_t recno) {
        // The binary search needs plan.deletes in ascending order of record number.
        if (!std::binary_search(plan.deletes.begin(), plan.deletes.end(), recno)) return;
        ctx.out << "would delete " << noun_of(kind) << " " << shown(record, kind) << "\n";
    };
    // Both ways of reading must fill record before calling list, which is given just the record
    // number and prints from record.
    if (change.is_open(kind)) {
        data::Database& db = change.db();
        return change.each_in_key_order(key_of(kind),
                                        [&] {
                                            record.item = db.ITE;
                                            record.room = db.LOC;
                                            list(static_cast<std::uint32_t>(db.POINTER(kind)));
                                            return true;
                                        },
                                        {.read_ahead = true});
    }
    return change.scan(kind, [&](std::uint32_t recno, const std::uint8_t* bytes) {
        std::memcpy(
            kind == FileId::ITEM ? static_cast<void*>(&record.item) : static_cast<void*>(&record.room), bytes,
            size_of(kind));
        list(recno);
    });
}

Status delete_records(const Settings& settings, const Plan& plan, Change& change, std::ostream& err,
                      Applied* applied) {
    Progress progress(err, "deleting", settings.kind == FileId::ITEM ? "items" : "rooms",
                      plan.deletes.size());
    for (std::uint32_t recno : plan.deletes) {
        // remove() is given no record number: it acts on the record get() has just made current.
        Status st = change.get(settings.kind, recno);
        if (st.ok()) st = change.remove(settings.kind);
        if (!st.ok()) return st;
        progress.update(++applied->deleted);
    }
    return {};
}

// The last pass: the rows to add, each added (or, for a dry run, listed) as it is stored.
Status add_rows(const Settings& settings, const Plan& plan, const RowPass& pass, Change& change,
                const CommandContext& ctx, Applied* applied) {
    const FileId kind = settings.kind;
    const bool dry_run = change.read_only();
    std::uint64_t entries = 0;
    // Deletions have already been made in a real run, so this counts what is left of the file.
    if (Status st = change.entries(kind, &entries); !st.ok()) return st;
    // Many rows against few records: the records go in alone and the key is built once at the end, which
    // costs less than inserting entry by entry (and the key file comes out packed).
    const bool bulk = !dry_run && plan.adds >= kBulkRows && plan.adds * 4 >= entries;
    // Entry by entry, the nodes above the leaves stay in memory, as the item list keeps them.
    if (!bulk && !dry_run) change.db().CACHE({kind, 0}, 0.25);
    Progress progress(ctx.err, "importing " + settings.label, "rows", plan.adds);
    Status st = pass([&](std::uint64_t index, const Row& row) {
        // The plan knows a row by its index, so this pass must deliver the same rows in the same
        // order as the pass the plan was made from.
        if (!plan.adds_row(index)) return Status();
        Row stored = row;
        // Counted by the pair of spellings, given and stored: three rows with "kitchen" stored as
        // "Kitchen" make one entry with the count 3. The untouched row still supplies the first
        // spelling.
        if (plan.spellings.respell(&stored))
            ++applied->respelled[{std::string(row.item.ROOM.trimmed()),
                                  std::string(stored.item.ROOM.trimmed())}];
        // Counted before the dry-run branch, because the report uses this number for both kinds of
        // run.
        ++applied->added;
        if (dry_run) {
            ctx.out << "would add " << noun_of(kind) << " " << shown(stored, kind) << "\n";
            return Status();
        }
        std::memcpy(buffer_of(change.db(), kind), bytes_of(stored, kind), size_of(kind));
        const Status added = bulk ? change.add_unkeyed(kind) : change.add(kind);
        progress.update(applied->added);
        return added;
    });
    // Records added unkeyed are not in the key until this build, so it must come before the caller
    // commits. After a failed row it is skipped, as the change will be rolled back.
    if (st.ok() && bulk) st = change.build(kind);
    return st;
}

}  // namespace

// The read_only set here is what the steps above ask the change for, rather than being told of a
// dry run separately.
data::ChangeOptions change_options(const CommandContext& ctx, bool dry_run) {
    return {.dir = ctx.dir,
            .fs = ctx.fs,
            .name = "import",
            .read_only = dry_run,
            .build_run_entries = kBuildRunEntries};
}

// The two functions stored in the inventory refer to the change, so the inventory must not be used
// after the change is gone.
Status inventory_of(Change& change, FileId kind, Inventory* inventory) {
    Inventory& in = *inventory;
    if (Status st = change.records(kind, &in.records); !st.ok()) return st;
    if (Status st = change.entries(kind, &in.entries); !st.ok()) return st;
    in.keyed = change.is_open(kind);
    // Unread means that the room records exist but the file is not open, so its key cannot be
    // used; Empty means there are no records to read at all.
    in.room_list = change.is_open(FileId::LOCATION)            ? Inventory::RoomList::Keyed
                   : change.has_records_file(FileId::LOCATION) ? Inventory::RoomList::Unread
                                                               : Inventory::RoomList::Empty;
    in.scan = [&change](FileId file, const RecordVisit& visit) { return change.scan(file, visit); };
    in.with_key = [&change](FileId file, const void* record, const RecordVisit& visit) {
        data::Database& db = change.db();
        void* buffer = buffer_of(db, file);
        // The record supplies the key value to look for. Matches are then handed over from this
        // same buffer, so a visitor must copy what it wants to keep.
        std::memcpy(buffer, record, size_of(file));
        return change.each_with_key(key_of(file), [&] {
            visit(static_cast<std::uint32_t>(db.POINTER(file)), static_cast<const std::uint8_t*>(buffer));
        });
    };
    return {};
}

// The first step to fail ends the work; undoing the earlier ones is left to the caller. Deleting
// before adding also lets add_rows choose its method by the size of the reduced file.
Status apply_plan(const Settings& settings, const Plan& plan, const RowPass& pass, Change& change,
                  const CommandContext& ctx, Applied* applied) {
    Status st = add_rooms(plan, change, ctx.out, applied);
    if (st.ok()) {
        st = change.read_only() ? list_deletes(settings, plan, change, ctx)
                                : delete_records(settings, plan, change, ctx.err, applied);
    }
    if (st.ok()) st = add_rows(settings, plan, pass, change, ctx, applied);
    return st;
}

SyncBackup::~SyncBackup() {
    // The copy stays when it was kept, or when the change is still not undone and the files may
    // not be as they were.
    if (!folder_ || kept_ || change_.unfinished()) return;
    std::error_code ec;
    std::filesystem::remove_all(*folder_, ec);
    if (made_root_) std::filesystem::remove(root_, ec);  // only while nothing else is in it
}

Status SyncBackup::make(data::FileSystem& fs, const std::filesystem::path& dir) {
    root_ = dir / "backups";
    std::error_code ec;
    // True just when the folder is known to have been absent: if the check itself fails, it counts
    // as already there and is not removed later.
    made_root_ = !std::filesystem::exists(root_, ec) && !ec;
    std::filesystem::path made;
    const Status st = copy_into_backup(fs, dir, root_, &made);
    if (st.ok()) {
        // Set on success alone, so after a failed copy both keep() and the destructor do nothing.
        folder_ = made;
        return {};
    }
    if (made_root_) std::filesystem::remove(root_, ec);
    return Status::error("the current files could not be backed up: " + st.message());
}

// Does nothing without a backup, and a second call prints nothing more.
void SyncBackup::keep(std::ostream& out) {
    if (!folder_ || kept_) return;
    kept_ = true;
    out << "backed up the current files to " << visible(folder_->string()) << "\n";
}

}  // namespace homeinv::tools::importing
