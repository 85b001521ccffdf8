// homeinv summary [--csv] [-o FILE]
#include <map>

#include "platform/console/cp437.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/cli/reading.h"
#include "tools/commands/commands.h"
#include "tools/formats/csv.h"
#include "tools/formats/figures.h"

namespace homeinv::tools {

namespace {

constexpr std::string_view kUsage =
    "usage: homeinv summary [--csv] [-o FILE]\n"
    "A table of the rooms: the number of items in each, their total value and its share of the whole,\n"
    "and the grand total; rooms that differ only in letter case count as one.  --csv writes it as CSV.\n";

// Running figures of one room. The locations pass creates it with zero items and the items pass
// adds to it, so a room without items still gets a row.
struct Room {
    std::string name;  // code page 437, without its padding
    // True once a location record has supplied the name; after that no item may change it.
    bool listed = false;
    std::uint64_t items = 0;
    std::int64_t value = 0;
};

// The rooms by their key: the 25 bytes of the room text with a to z folded, compared as the key compares
// them, so the rows come in the order of the lists.
using Rooms = std::map<std::string, Room>;

// Padding stays part of the key and only a to z are folded, so "Kitchen" and "KITCHEN" meet in one
// row, while names that differ in the case of an accented letter stay apart.
std::string room_key(const data::Str<25>& room) {
    return fold_case(room.view());
}

// Gives a blank room a visible label in the table. The CSV doesn't call this and leaves the field
// empty.
std::string name_of(const Room& r) {
    return r.name.empty() ? "(no room)" : r.name;
}

// The table, aligned in code page 437 (a character a column) and then turned into UTF-8.
std::string table(const Rooms& rooms, std::uint64_t items, std::int64_t total) {
    // One row as finished text. The cells stay in code page 437 until they are joined, so size()
    // is also the width in columns.
    struct Line {
        std::string room, items, value, share;
    };
    std::vector<Line> lines{{"ROOM", "ITEMS", "VALUE", "SHARE"}};
    for (const auto& [key, r] : rooms) {
        lines.push_back({name_of(r), grouped(static_cast<std::int64_t>(r.items)), grouped(r.value),
                         share_of(r.value, total)});
    }
    // The total goes into the same list as the rooms, so a grand total longer than every room's
    // figure still widens its column.
    lines.push_back(
        {"TOTAL", grouped(static_cast<std::int64_t>(items)), grouped(total), share_of(total, total)});
    // Holds blanks only: each string grows to the length of the widest cell in its column, and
    // just its size is used.
    Line w;
    auto widen = [](std::string& width, const std::string& text) {
        if (text.size() > width.size()) width.resize(text.size(), ' ');
    };
    for (const Line& l : lines) {
        widen(w.room, l.room);
        widen(w.items, l.items);
        widen(w.value, l.value);
        widen(w.share, l.share);
    }
    // The subtraction can't wrap below zero, because every line, heading and total included, went
    // through widen first.
    auto right = [](const std::string& text, const std::string& width) {
        return std::string(width.size() - text.size(), ' ') + text;
    };
    std::string out;
    for (const Line& l : lines) {
        const std::string line = l.room + std::string(w.room.size() - l.room.size(), ' ') + "  " +
                                 right(l.items, w.items) + "  " + right(l.value, w.value) + "  " +
                                 right(l.share, w.share);
        // Converting has to come after the padding: an accented letter is one byte in code page
        // 437 but several in UTF-8, and would push the columns out of line.
        out += cp437_to_utf8(line) + "\n";
    }
    return out;
}

std::string csv(const Rooms& rooms, std::uint64_t items, std::int64_t total) {
    // Cuts the last character off share_of's text and turns its "-" into an empty field, so that
    // the column holds no dash.
    auto percent = [&](std::int64_t value) {
        std::string s = share_of(value, total);
        return s == "-" ? std::string() : s.substr(0, s.size() - 1);
    };
    std::string out;
    append_csv_record(out, {"kind", "room", "items", "value", "share_percent"});
    for (const auto& [key, r] : rooms) {
        append_csv_record(out, {"room", cp437_to_utf8(r.name), std::to_string(r.items),
                                std::to_string(r.value), percent(r.value)});
    }
    // This row and the row of a blank room both have an empty room field; the kind column tells
    // them apart.
    append_csv_record(out, {"total", "", std::to_string(items), std::to_string(total), percent(total)});
    return out;
}

}  // namespace

int run_summary(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv summary", kUsage);
    CommandArgs a;
    if (std::optional<int> code = command.parse(args, {.switches = {"--csv"}}, &a)) return *code;
    if (!a.operands.empty()) return command.unexpected(a.operands[0]);
    if (!settle_unfinished_change(ctx, command.name(), false)) return 1;

    try {
        // db below is a reference into this object, so it has to live until both passes are done.
        std::unique_ptr<data::Change> opened = reader(ctx);
        if (data::Status st = open_inventory(ctx, *opened, {data::FileId::ITEM, data::FileId::LOCATION});
            !st.ok())
            return command.fail(st.message());
        data::Database& db = opened->db();
        OutputSink sink(ctx, a.output);
        if (data::Status st = sink.open(); !st.ok()) return command.fail(st.message());

        Rooms rooms;
        std::uint64_t items = 0;
        std::int64_t total = 0;
        // Locations must be read before items: the spelling of the location record wins, and the
        // items pass relies on listed being settled.
        data::Status st = opened->each_in_key_order(
            data::LocationRecord::ROOM_KEY,
            [&] {
                Room& r = rooms[room_key(db.LOC.ROOM)];
                if (r.listed) return true;  // the same room twice: the first in key order names it
                r.name = std::string(db.LOC.ROOM.trimmed());
                r.listed = true;
                return true;
            },
            {.read_ahead = true});
        if (st.ok())
            st = opened->each_in_key_order(data::ItemRecord::ITEM_KEY,
                                           [&] {
                                               Room& r = rooms[room_key(db.ITE.ROOM)];
                                               // A room without a location record is named by its
                                               // first item in key order; the count is zero only
                                               // then. With a location "Kitchen" and two items
                                               // under "KITCHEN", the row reads "Kitchen" with 2
                                               // items.
                                               if (!r.listed && r.items == 0)
                                                   r.name = std::string(db.ITE.ROOM.trimmed());
                                               ++r.items;
                                               r.value += db.ITE.VALUE.get();
                                               ++items;
                                               total += db.ITE.VALUE.get();
                                               return true;
                                           },
                                           {.read_ahead = true});
        if (!st.ok()) return command.fail(st.message());
        // Nothing is written before both passes have succeeded, so a read error yields a message
        // and no half-summed table.
        sink.write(a.has("--csv") ? csv(rooms, items, total) : table(rooms, items, total));
        if (data::Status end = sink.finish(); !end.ok()) return command.fail(end.message());
        return 0;
    } catch (const data::FatalError& e) {
        return command.fail(describe_fatal(e));
    }
}

}  // namespace homeinv::tools
