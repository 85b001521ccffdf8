// homeinv export items|rooms [-o FILE]
//
// Writes one file's records as CSV in UTF-8, in key order (so exactly the records the program shows),
// each text without its blank padding.  The folder is only read: no lock is taken, so a running homeinv
// may go on working while an export runs.
#include <memory>
#include <optional>
#include <string>

#include "data/files.h"
#include "platform/console/cp437.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/cli/progress.h"
#include "tools/cli/reading.h"
#include "tools/commands/commands.h"
#include "tools/formats/csv.h"
#include "tools/formats/item_csv.h"

namespace homeinv::tools {

namespace {

constexpr std::string_view kHelp =
    "usage: homeinv export items|rooms [-o FILE]\n"
    "\n"
    "Writes the items (columns room,item,value,serial_number) or the rooms (column room) as CSV in\n"
    "UTF-8, in the order the program shows them.  Only reads: it may run beside homeinv.\n"
    "\n"
    "  -o, --output FILE   write to FILE, which is replaced only once complete (- : standard output)\n"
    "  -h, --help          this text\n";
// The buffer is handed to the sink once it holds this many bytes, so memory use does not grow with
// the number of records.
constexpr std::size_t kChunk = 64 * 1024;

std::string utf8_text(std::string_view stored) {
    return cp437_to_utf8(stored);
}

}  // namespace

// The arguments are settled before the folder is touched, and the folder is opened before the
// output, so a mistyped word or an inventory that cannot be opened ends the command with no output
// begun.
int run_export(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv export", kHelp);
    CommandArgs a;
    if (std::optional<int> code = command.parse(args, {}, &a)) return *code;
    if (a.operands.empty()) return command.usage_error("items or rooms?");
    const std::string& what = a.operands[0];
    // The first word is judged before the count of words, so "export foo bar" complains of foo,
    // not of bar.
    if (what != "items" && what != "rooms") return command.unexpected(what, {"items", "rooms"});
    if (a.operands.size() > 1) return command.unexpected(a.operands[1]);
    const std::optional<data::FileId> which = what == "items" ? data::FileId::ITEM : data::FileId::LOCATION;
    const std::optional<std::filesystem::path> output = a.output;
    // The false matches find and a dry-run import, which write no records either; import passes
    // true when it means to write.
    if (!settle_unfinished_change(ctx, "homeinv export", false)) return 1;
    const data::FileId file = *which;

    try {
        std::unique_ptr<data::Change> opened = reader(ctx);
        if (data::Status st = open_inventory(ctx, *opened, {file}); !st.ok())
            return command.fail(st.message());
        data::Database& db = opened->db();

        OutputSink sink(ctx, output);
        if (data::Status st = sink.open(); !st.ok()) return command.fail(st.message());

        std::string buffer;
        if (file == data::FileId::ITEM) {
            // The heading goes into the buffer before any record is read, so a file without
            // records still exports its heading line.
            append_item_csv_header(buffer);
        } else {
            append_csv_record(buffer, {"room"});
        }
        // The key chosen here sets the order of the rows.
        const data::KeyId key =
            file == data::FileId::ITEM ? data::ItemRecord::ITEM_KEY : data::LocationRecord::ROOM_KEY;
        // The count feeds just the progress line, so its status is dropped and a failure here does
        // not stop the export.
        std::uint64_t total = 0;
        (void)opened->entries(file, &total);
        Progress progress(ctx.err, "exporting", "records", total);
        std::uint64_t done = 0;
        const data::Status read = opened->each_in_key_order(
            key,
            [&] {
                // On a terminal the control bytes a record may hold are shown, not obeyed.
                auto text = [&](std::string_view stored) {
                    return sink.to_terminal() ? visible(utf8_text(stored)) : utf8_text(stored);
                };
                if (file == data::FileId::ITEM) {
                    append_item_csv(buffer, db.ITE);
                } else {
                    std::string room = text(db.LOC.ROOM.trimmed());
                    append_csv_record(buffer, {room});
                }
                // Tested after a whole record, so a chunk ends at a record's end and may run a
                // little over: 65,530 bytes plus a 20-byte row gives 65,550, which is past 65,536
                // and is written.
                if (buffer.size() >= kChunk) {
                    sink.write(buffer);
                    buffer.clear();
                }
                progress.update(++done);
                return true;
            },
            {.read_ahead = true});
        // A failed read returns before finish() is reached, so a partial export is not completed
        // as if it were whole.
        if (!read.ok()) return command.fail(read.message());
        // What is left is less than a chunk, perhaps the heading alone.
        sink.write(buffer);
        // The writes above give no result that is looked at, so this status is where a failure of
        // the output is reported.
        if (data::Status end = sink.finish(); !end.ok()) return command.fail(end.message());
        return 0;
    } catch (const data::FatalError& e) {
        return command.fail(describe_fatal(e));
    }
}

}  // namespace homeinv::tools
