// homeinv find [--csv] [-o FILE] [--] TEXT...
#include <algorithm>
#include <optional>
#include <tuple>

#include "items/item_search.h"
#include "platform/console/cp437.h"
#include "platform/screen/picture.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/cli/progress.h"
#include "tools/cli/reading.h"
#include "tools/commands/commands.h"
#include "tools/formats/figures.h"
#include "tools/formats/item_csv.h"

namespace homeinv::tools {

namespace {

constexpr std::string_view kUsage =
    "usage: homeinv find [--csv] [-o FILE] [--] TEXT...\n"
    "Lists the items whose room, item or serial number holds every TEXT, ignoring letter case and\n"
    "accents, in room and item order, with the count and the total value; --csv writes them as\n"
    "homeinv export items does.  Exit code 0 when an item matched, 1 when none did, 2 on an error.\n";

constexpr int kFound = 0, kNoneFound = 1, kError = 2;

constexpr std::size_t kChunk = 64 * 1024;

// A match found in slot order, with what orders it in the list: its value in the item key, then its
// record number.  Up to kMostGathered of them are kept (about 9 MiB).
struct Match {
    ItemKeyValue key;
    std::uint32_t recno;
    data::ItemRecord record;
};
constexpr std::size_t kMostGathered = 65536;

// The texts looked for, as the user gave them: "lamp" "living room".
std::string quoted(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "\"" : " \"") + t + "\"";
    return out;
}

// The matches as the table shows them, in code page 437: the columns are as wide as their widest text.
struct Row {
    std::string room, item, value, serial;
};

std::string padded(const std::string& text, std::size_t width) {
    std::string out = text;
    out.resize(std::max(width, text.size()), ' ');
    return out;
}

std::string table(const std::vector<Row>& rows) {
    const Row heading{"ROOM", "ITEM", "   VALUE", "SERIAL NUMBER"};
    std::size_t room = heading.room.size(), item = heading.item.size();
    for (const Row& r : rows) {
        room = std::max(room, r.room.size());
        item = std::max(item, r.item.size());
    }
    auto line = [&](const Row& r) {
        std::string l = padded(r.room, room) + "  " + padded(r.item, item) + "  " + r.value;
        if (!r.serial.empty()) l += "  " + r.serial;
        return cp437_to_utf8(l) + "\n";
    };
    std::string out = line(heading);
    for (const Row& r : rows) out += line(r);
    return out;
}

}  // namespace

int run_find(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv find", kUsage);
    CommandArgs a;
    if (std::optional<int> code = command.parse(args, {.switches = {"--csv"}}, &a)) return *code;
    if (a.operands.empty()) return command.usage_error("give the text to look for");
    std::vector<std::string> words;
    for (const std::string& text : a.operands) {
        std::size_t bad = 0;
        std::optional<std::string> bytes = utf8_to_cp437(text, &bad);
        if (!bytes) {
            std::size_t length = 0;
            const bool valid = decode_utf8(std::string_view(text).substr(bad), &length).has_value();
            if (!valid) return command.usage_error("'" + text + "' is not UTF-8 text");
            return command.usage_error("'" + text.substr(bad, length) +
                                       "' is no character the inventory can hold, so nothing has it");
        }
        words.push_back(*bytes);
    }
    const ItemSearch search(words);
    if (!settle_unfinished_change(ctx, command.name(), false)) return kError;

    try {
        std::unique_ptr<data::Change> opened = reader(ctx);
        if (data::Status st = open_inventory(ctx, *opened, {data::FileId::ITEM}); !st.ok())
            return command.fail(st.message(), kError);
        OutputSink sink(ctx, a.output);
        if (data::Status st = sink.open(); !st.ok()) return command.fail(st.message(), kError);

        const bool csv = a.has("--csv");
        std::string buffer;
        if (csv) append_item_csv_header(buffer);
        std::vector<Row> rows;
        std::size_t count = 0;
        std::int64_t total = 0;
        auto list = [&](const data::ItemRecord& r) {
            ++count;
            total += r.VALUE.get();
            if (csv) {
                append_item_csv(buffer, r);
                if (buffer.size() >= kChunk) {
                    sink.write(buffer);
                    buffer.clear();
                }
            } else {
                rows.push_back({std::string(r.ROOM.trimmed()), std::string(r.ITEM.trimmed()),
                                format_value(r.VALUE.get()), std::string(r.SER_NO.trimmed())});
            }
        };
        std::uint64_t records = 0;
        (void)opened->records(data::FileId::ITEM, &records);
        Progress progress(ctx.err, "searching", "records", records);
        std::uint64_t read = 0;

        // The data file read in slot order, the matches gathered with their key values, then listed in
        // key order; past kMostGathered matches the items are read in key order instead.
        std::vector<Match> matches;
        bool too_many = false;
        data::Status st = opened->scan_blocks(data::FileId::ITEM, [&](const data::SlotBlock& block) {
            if (!too_many) {
                search.each_match(block, [&](std::uint32_t recno, const data::ItemRecord& r) {
                    if (matches.size() == kMostGathered) too_many = true;
                    if (!too_many) matches.push_back({item_key_value(r), recno, r});
                });
            }
            // The line counts the slots read as records (deleted slots are few), told every 64th: it is
            // shown at one call in 1,024, and a call for each would cost more than the search.
            for (std::uint32_t n = 64; n <= block.count; n += 64)
                progress.update(std::min(records, read + n));
            read += block.count;
        });
        if (st.ok() && !too_many) {
            std::sort(matches.begin(), matches.end(), [](const Match& x, const Match& y) {
                return std::tie(x.key, x.recno) < std::tie(y.key, y.recno);
            });
            for (const Match& m : matches) list(m.record);
        } else if (st.ok()) {
            std::vector<Match>().swap(matches);
            progress.set_total(2 * records);  // every record read again
            read = records;
            st = opened->each_in_key_order(data::ItemRecord::ITEM_KEY,
                                           [&] {
                                               progress.update(++read);
                                               if (search.matches(opened->db().ITE)) list(opened->db().ITE);
                                               return true;
                                           },
                                           {.read_ahead = true});
        }
        if (!st.ok()) return command.fail(st.message(), kError);
        if (!csv && count > 0) {
            buffer = table(rows);
            buffer += count_of(count, "item", "items") + ", total value " + grouped(total) + "\n";
        }
        sink.write(buffer);
        if (data::Status end = sink.finish(); !end.ok()) return command.fail(end.message(), kError);
        if (count == 0) {
            return command.fail("no item holds " + quoted(a.operands), kNoneFound);
        }
        return kFound;
    } catch (const data::FatalError& e) {
        return command.fail(describe_fatal(e), kError);
    }
}

}  // namespace homeinv::tools
