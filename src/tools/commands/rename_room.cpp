// homeinv rename-room OLD NEW [--exact]
//
// Renames a room in the room list and in every item that names it, as one transaction of the undo
// journal (all or nothing, whatever happens part way).  OLD matches as the room key compares, without
// regard to letter case, so every spelling of the room becomes NEW (with --exact only OLD as typed).
// The room list then holds NEW once: room records that would repeat it are removed.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/change.h"
#include "platform/console/cp437.h"
#include "tools/cli/command_args.h"
#include "tools/commands/commands.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"

namespace homeinv::tools {

namespace {

using data::FileId;

constexpr std::string_view kHelp =
    "usage: homeinv rename-room OLD NEW [--exact]\n"
    "\n"
    "Renames the room OLD to NEW in the room list and in every item that names it, all or nothing.\n"
    "OLD matches every spelling that differs only in letter case (kitchen, KITCHEN); the room list\n"
    "then holds NEW once.  Renaming a room to the spelling of another merges the two.  Refused while\n"
    "homeinv runs on the files.\n"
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

}  // namespace

int run_rename_room(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv rename-room", kHelp);
    CommandArgs a;
    if (std::optional<int> code = command.parse(args, {.switches = {"--exact"}, .output = false}, &a))
        return *code;
    if (a.operands.size() > 2) return command.usage_error("unexpected argument '" + a.operands[2] + "'");
    const std::vector<std::string>& names = a.operands;
    const bool exact = a.has("--exact");
    if (names.size() != 2) return command.usage_error("OLD and NEW?");
    auto fail = [&](const std::string& message) { return command.fail(message); };
    Room old_name, new_name;
    if (data::Status st = room_name(names[0], &old_name); !st.ok()) return fail("OLD: " + st.message());
    if (data::Status st = room_name(names[1], &new_name); !st.ok()) return fail("NEW: " + st.message());
    auto matches = [&](const Room& room) { return exact ? room == old_name : same_room(room, old_name); };

    if (!undo_unfinished_import(ctx, "homeinv rename-room")) return 1;
    std::size_t renamed_rooms = 0, removed_rooms = 0, renamed_items = 0;
    bool added_room = false;
    data::Change change({.dir = ctx.dir, .fs = ctx.fs, .name = "room rename"});
    data::Database& db = change.db();
    data::Status st = change.open({FileId::ITEM, FileId::LOCATION});

    // What changes, found before anything is written: the room records of OLD (and whether NEW is listed
    // apart from them), then the items of OLD, which the key keeps together.
    std::vector<std::uint32_t> rooms, items;
    bool new_listed = false;  // a room spelled exactly NEW that is not being renamed
    for (const Room* start : {&old_name, &new_name}) {
        if (!st.ok()) break;
        db.LOC.ROOM = *start;
        st = change.each_in_key_order(
            data::LocationRecord::ROOM_KEY,
            [&] {
                if (!same_room(db.LOC.ROOM, *start)) return false;
                const auto recno = static_cast<std::uint32_t>(db.POINTER(FileId::LOCATION));
                if (start == &old_name && matches(db.LOC.ROOM)) rooms.push_back(recno);
                if (start == &new_name && db.LOC.ROOM == new_name && !matches(db.LOC.ROOM)) new_listed = true;
                return true;
            },
            {.from_buffer = true});
    }
    bool any_item = false;
    if (st.ok()) {
        db.clear_to_lowest(FileId::ITEM);
        db.ITE.ROOM = old_name;
        st = change.each_in_key_order(
            data::ItemRecord::ITEM_KEY,
            [&] {
                if (!same_room(db.ITE.ROOM, old_name)) return false;
                if (!matches(db.ITE.ROOM)) return true;
                any_item = true;
                if (db.ITE.ROOM != new_name) items.push_back(static_cast<std::uint32_t>(db.POINTER(FileId::ITEM)));
                return true;
            },
            {.from_buffer = true});
    }
    if (!st.ok()) return fail(st.message() + "; nothing was renamed");
    if (rooms.empty() && !any_item)
        return fail("no room " + shown(old_name) + (exact ? " spelled so" : "") +
                    " in the room list or the items; nothing was renamed");

    if (st = change.begin(); !st.ok()) return fail(st.message() + "; nothing was renamed");
    for (std::size_t i = 0; st.ok() && i < items.size(); ++i) {
        st = change.get(FileId::ITEM, items[i]);
        db.ITE.ROOM = new_name;
        if (st.ok()) st = change.put(FileId::ITEM);
        if (st.ok()) ++renamed_items;
    }
    // The first room record becomes NEW unless NEW is listed already; the others would repeat it.
    for (std::size_t i = 0; st.ok() && i < rooms.size(); ++i) {
        st = change.get(FileId::LOCATION, rooms[i]);
        if (!st.ok()) break;
        if (i == 0 && !new_listed) {
            if (db.LOC.ROOM != new_name) {
                db.LOC.ROOM = new_name;
                st = change.put(FileId::LOCATION);
            }
            ++renamed_rooms;
        } else {
            st = change.remove(FileId::LOCATION);
            ++removed_rooms;
        }
    }
    // Items renamed to a room the list lacks in every spelling bring it in.
    if (st.ok() && rooms.empty() && !new_listed) {
        db.LOC.ROOM = new_name;
        bool listed = false;
        st = change.find(data::LocationRecord::ROOM_KEY, &listed);
        if (st.ok() && !listed) {
            db.LOC.ROOM = new_name;
            st = change.add(FileId::LOCATION);
            added_room = st.ok();
        }
    }
    if (st.ok()) st = change.commit();
    if (!st.ok()) return fail(change.roll_back(st).message() + "; nothing was renamed");

    ctx.out << "renamed " << shown(old_name) << " to " << shown(new_name) << ": "
            << count_of(renamed_items, "item", "items");
    if (renamed_rooms > 0) ctx.out << ", the room in the room list";
    if (removed_rooms > 0)
        ctx.out << ", " << count_of(removed_rooms, "room record", "room records")
                << " that would repeat it removed";
    if (added_room) ctx.out << ", " << shown(new_name) << " added to the room list";
    ctx.out << "\n";
    return 0;
}

}  // namespace homeinv::tools
