// homeinv export items|rooms [-o FILE]
//
// Writes one file's records as CSV in UTF-8, in key order (so exactly the records the program shows),
// each text without its blank padding.  The folder is only read: no lock is taken, so a running homeinv
// may go on working while an export runs.
#include <memory>
#include <optional>
#include <string>

#include "data/files.h"
#include "data/keyed_file.h"
#include "platform/console/cp437.h"
#include "tools/cli/args.h"
#include "tools/commands/commands.h"
#include "tools/cli/common.h"
#include "tools/formats/csv.h"
#include "tools/formats/item_csv.h"
#include "tools/cli/output.h"
#include "tools/cli/progress.h"
#include "tools/cli/reading.h"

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
constexpr std::size_t kChunk = 64 * 1024;

std::string utf8_text(std::string_view stored) {
    return cp437_to_utf8(stored);
}

int fail(const CommandContext& ctx, const std::string& message) {
    ctx.err << "homeinv export: " << visible(message) << "\n";
    return 1;
}

}  // namespace

int run_export(const CommandContext& ctx, const std::vector<std::string>& args) {
    std::optional<data::FileId> which;
    std::optional<std::filesystem::path> output;
    ArgReader a(args);
    while (a.next()) {
        std::string problem;
        if (a.is_help()) return show_help(ctx, kHelp);
        if (a.output(&output, &problem)) {
            if (!problem.empty()) return usage_error(ctx, "export", problem, kHelp);
        } else if (!a.is_option() && !which && (a.word() == "items" || a.word() == "rooms")) {
            which = a.word() == "items" ? data::FileId::ITEM : data::FileId::LOCATION;
        } else {
            return usage_error(ctx, "export", "unexpected argument '" + a.word() + "'", kHelp);
        }
    }
    if (!which) return usage_error(ctx, "export", "items or rooms?", kHelp);
    if (output && *output == "-") output.reset();
    if (!undo_unfinished_import(ctx, "homeinv export", false)) return 1;
    const data::FileId file = *which;

    try {
        std::string error;
        std::unique_ptr<data::Change> opened = open_to_read(ctx, {file}, &error);
        if (!opened) return fail(ctx, error);
        data::Database& db = opened->db();

        OutputSink sink(ctx.out, output);
        if (!sink.open(&error)) return fail(ctx, error);

        std::string buffer;
        if (file == data::FileId::ITEM) {
            append_item_csv_header(buffer);
        } else {
            append_csv_record(buffer, {"room"});
        }
        const data::KeyId key =
            file == data::FileId::ITEM ? data::ItemRecord::ITEM_KEY : data::LocationRecord::ROOM_KEY;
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
                if (buffer.size() >= kChunk) {
                    sink.write(buffer);
                    buffer.clear();
                }
                progress.update(++done);
                return true;
            },
            {.read_ahead = true});
        if (!read.ok()) return fail(ctx, read.message());
        sink.write(buffer);
        if (!sink.finish(&error)) return fail(ctx, error);
        return 0;
    } catch (const data::FatalError& e) {
        return fail(ctx, describe_fatal(e));
    }
}

}  // namespace homeinv::tools
