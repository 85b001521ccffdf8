// homeinv rename-room OLD NEW [--exact]
//
// Renames a room in the room list and in every item that names it, as one transaction of the undo
// journal (all or nothing, whatever happens part way).  OLD matches as the room key compares, without
// regard to letter case, so every spelling of the room becomes NEW (with --exact only OLD as typed).
// The room list then holds NEW once: room records that would repeat it are removed.  What it did names
// the spellings renamed as they were stored and a room NEW that was there already (the two are merged);
// when everything is spelled NEW already, nothing is to be done and nothing is written.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/change.h"
#include "platform/console/cp437.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/cli/reading.h"
#include "tools/commands/commands.h"

namespace homeinv::tools {

namespace {

using data::FileId;

constexpr std::string_view kHelp =
    "usage: homeinv rename-room OLD NEW [--exact]\n"
    "\n"
    "Renames the room OLD to NEW in the room list and in every item that names it, all or nothing.\n"
    "OLD matches every spelling that differs only in letter case (kitchen, KITCHEN); the room list\n"
    "then holds NEW once.  Renaming a room to the spelling of another merges the two, and says so.\n"
    "When every spelling is NEW already there is nothing to do.  Refused while homeinv runs on the\n"
    "files.\n"
    "\n"
    "  --exact      rename only the spelling OLD as typed\n"
    "  -h, --help   this text\n";

using Room = data::Str<25>;

// A room name from the command line as stored (code page 437, blank padded), or the reason it cannot be.
data::Status room_name(const std::string& text, Room* room) {
    std::optional<std::string> stored = utf8_to_cp437(text);
    if (!stored) return data::Status::error("'" + text + "' has a character with no code-page-437 byte");
    while (!stored->empty() && stored->back() == ' ') stored->pop_back();
    if (stored->empty()) return data::Status::error("a room needs a name");
    if (stored->size() > Room::size())
        return data::Status::error("'" + text + "' is too long: " + std::to_string(stored->size()) +
                                   " characters, " + std::to_string(Room::size()) + " fit");
    *room = *stored;
    return {};
}

bool same_room(const Room& a, const Room& b) {
    return fold_case(a.view()) == fold_case(b.view());
}

std::string shown(const Room& room) {
    return visible(cp437_to_utf8(room.trimmed()));
}

// "Hall", "Hall and hall", "Hall, hall and HALL".
std::string listed(const std::vector<Room>& rooms) {
    std::string text;
    for (std::size_t i = 0; i < rooms.size(); ++i)
        text += (i == 0 ? "" : i + 1 == rooms.size() ? " and " : ", ") + shown(rooms[i]);
    return text;
}

}  // namespace

namespace {

// What a rename changes, found before anything is written.
struct Renaming {
    Room old_name, new_name;
    bool exact = false;
    std::vector<std::uint32_t> rooms, items;  // the room records of OLD; the items of OLD not spelled NEW
    std::vector<Room> renamed, existing;      // the spellings that become NEW; NEW's room's, there already
    Room first_room;                          // the spelling of rooms[0]
    bool new_listed = false;                  // a room spelled exactly NEW that is not being renamed
    bool any_item = false;                    // an item of OLD
    bool add_room = false;                    // items renamed to a room the list lacks in every spelling

    bool matches(const Room& room) const { return exact ? room == old_name : same_room(room, old_name); }
    static void note(std::vector<Room>& spellings, const Room& room) {
        if (std::find(spellings.begin(), spellings.end(), room) == spellings.end()) spellings.push_back(room);
    }
    // The first room record becomes NEW unless NEW is listed already; the others would repeat it.
    bool rename_room() const { return !rooms.empty() && !new_listed && first_room != new_name; }
    std::size_t removed_rooms() const { return rooms.size() - (rooms.empty() || new_listed ? 0 : 1); }
    bool nothing_to_do() const {
        return items.empty() && !rename_room() && removed_rooms() == 0 && !add_room;
    }
};

// The room records of OLD (and whether NEW is listed apart from them), then the items of OLD, which the
// key keeps together, and NEW's room's own spellings.
data::Status find_renaming(data::Change& change, Renaming& r) {
    data::Database& db = change.db();
    data::Status st;
    for (const Room* start : {&r.old_name, &r.new_name}) {
        if (!st.ok()) break;
        db.LOC.ROOM = *start;
        st = change.each_in_key_order(data::LocationRecord::ROOM_KEY,
                                      [&] {
                                          if (!same_room(db.LOC.ROOM, *start)) return false;
                                          const auto recno =
                                              static_cast<std::uint32_t>(db.POINTER(FileId::LOCATION));
                                          if (start == &r.old_name && r.matches(db.LOC.ROOM)) {
                                              if (r.rooms.empty()) r.first_room = db.LOC.ROOM;
                                              r.rooms.push_back(recno);
                                              if (db.LOC.ROOM != r.new_name)
                                                  Renaming::note(r.renamed, db.LOC.ROOM);
                                          }
                                          if (start == &r.new_name && !r.matches(db.LOC.ROOM)) {
                                              Renaming::note(r.existing, db.LOC.ROOM);
                                              if (db.LOC.ROOM == r.new_name) r.new_listed = true;
                                          }
                                          return true;
                                      },
                                      {.from_buffer = true});
    }
    for (const Room* start : {&r.old_name, &r.new_name}) {
        if (!st.ok() || (start == &r.new_name && same_room(r.old_name, r.new_name))) break;  // read already
        db.clear_to_lowest(FileId::ITEM);
        db.ITE.ROOM = *start;
        st = change.each_in_key_order(
            data::ItemRecord::ITEM_KEY,
            [&] {
                if (!same_room(db.ITE.ROOM, *start)) return false;
                if (!r.matches(db.ITE.ROOM)) {
                    if (same_room(db.ITE.ROOM, r.new_name)) Renaming::note(r.existing, db.ITE.ROOM);
                    // NEW's own spelling is all that is asked of the rest of its room.
                    return start == &r.old_name || db.ITE.ROOM != r.new_name;
                }
                r.any_item = true;
                if (db.ITE.ROOM != r.new_name) {
                    r.items.push_back(static_cast<std::uint32_t>(db.POINTER(FileId::ITEM)));
                    Renaming::note(r.renamed, db.ITE.ROOM);
                }
                return true;
            },
            {.from_buffer = true});
    }
    if (st.ok() && r.rooms.empty() && !r.new_listed) {
        db.LOC.ROOM = r.new_name;
        bool listed = false;
        st = change.find(data::LocationRecord::ROOM_KEY, &listed);
        r.add_room = !listed;
    }
    return st;
}

// The rename inside the begun change: the items, the room records, the room added.
data::Status apply_renaming(data::Change& change, const Renaming& r) {
    data::Database& db = change.db();
    data::Status st;
    for (std::size_t i = 0; st.ok() && i < r.items.size(); ++i) {
        st = change.get(FileId::ITEM, r.items[i]);
        db.ITE.ROOM = r.new_name;
        if (st.ok()) st = change.put(FileId::ITEM);
    }
    for (std::size_t i = 0; st.ok() && i < r.rooms.size(); ++i) {
        st = change.get(FileId::LOCATION, r.rooms[i]);
        if (!st.ok()) break;
        if (i == 0 && !r.new_listed) {
            if (r.rename_room()) {
                db.LOC.ROOM = r.new_name;
                st = change.put(FileId::LOCATION);
            }
        } else {
            st = change.remove(FileId::LOCATION);
        }
    }
    if (st.ok() && r.add_room) {
        db.LOC.ROOM = r.new_name;
        st = change.add(FileId::LOCATION);
    }
    return st;
}

// "renamed kitchen and KITCHEN to Kitchen, which was there already: 2 items, ...", the spellings as
// stored; or, when no spelling changed, NEW and what was done to the room list.
void report(std::ostream& out, const Renaming& r) {
    std::vector<std::string> done;
    if (!r.renamed.empty()) {
        out << "renamed " << listed(r.renamed) << " to " << shown(r.new_name);
        if (!r.existing.empty()) {
            out << ", which was there already";
            if (std::find(r.existing.begin(), r.existing.end(), r.new_name) == r.existing.end())
                out << " as " << listed(r.existing);
        }
        done.push_back(count_of(r.items.size(), "item", "items"));
    } else {
        out << shown(r.new_name);
    }
    if (r.rename_room()) done.push_back("the room in the room list");
    if (r.removed_rooms() > 0)
        done.push_back(count_of(r.removed_rooms(), "room record", "room records") +
                       " that would repeat it removed");
    if (r.add_room)
        done.push_back((r.renamed.empty() ? "" : shown(r.new_name) + " ") + "added to the room list");
    for (std::size_t i = 0; i < done.size(); ++i) out << (i == 0 ? ": " : ", ") << done[i];
    out << "\n";
}

}  // namespace

int run_rename_room(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv rename-room", kHelp);
    CommandArgs a;
    if (std::optional<int> code = command.parse(args, {.switches = {"--exact"}, .output = false}, &a))
        return *code;
    if (a.operands.size() > 2) return command.unexpected(a.operands[2]);
    if (a.operands.size() != 2) return command.usage_error("OLD and NEW?");
    Renaming r;
    r.exact = a.has("--exact");
    if (data::Status st = room_name(a.operands[0], &r.old_name); !st.ok())
        return command.fail("OLD: " + st.message());
    if (data::Status st = room_name(a.operands[1], &r.new_name); !st.ok())
        return command.fail("NEW: " + st.message());

    if (!settle_unfinished_change(ctx, "homeinv rename-room")) return 1;
    data::Change change({.dir = ctx.dir, .fs = ctx.fs, .name = "room rename"});
    data::Status st = open_inventory(ctx, change, {FileId::ITEM, FileId::LOCATION});
    if (st.ok()) st = find_renaming(change, r);
    if (!st.ok()) return command.fail(st.message() + "; nothing was renamed");
    if (r.rooms.empty() && !r.any_item)
        return command.fail("no room " + shown(r.old_name) + (r.exact ? " spelled so" : "") +
                            " in the room list or the items; nothing was renamed");
    if (r.nothing_to_do()) {
        ctx.out << "nothing to do: the room is spelled " << shown(r.new_name) << " already\n";
        return 0;
    }
    if (st = change.begin(); !st.ok()) return command.fail(st.message() + "; nothing was renamed");
    st = apply_renaming(change, r);
    if (st.ok()) st = change.commit();
    if (!st.ok()) return command.fail(change.roll_back(st).message() + "; nothing was renamed");
    report(ctx.out, r);
    return 0;
}

}  // namespace homeinv::tools
