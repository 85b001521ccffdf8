// homeinv import items|rooms FILE [--all | --sync [--allow-empty]] [--dry-run]
//
// Adds the rows of a CSV file (as export writes it, or as a spreadsheet saves it) to a folder's files, as
// the forms would.  All or nothing: every row is checked before anything is opened for writing; one bad
// row, and every bad row (up to a hundred) is reported as FILE:LINE:COLUMN: message and nothing is
// written.  The changes are then one transaction through the undo journal, so a crash leaves all of them
// or none.
//
// In three parts beside this file: import/rows.h reads and checks the rows (the columns named by the
// first line, every fault reported), import/plan.h decides what changes (the rows already there skipped,
// the deletions of --sync, the rooms the items bring in and how they are spelled), import/apply.h makes
// the changes inside one data::Change.  Here: the arguments, the order of the steps, and the report.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "data/change.h"
#include "platform/console/cp437.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/commands/commands.h"
#include "tools/commands/import/apply.h"
#include "tools/commands/import/plan.h"
#include "tools/commands/import/rows.h"

namespace homeinv::tools {

namespace {

using data::FileId;
using data::Status;

constexpr std::string_view kNothingImported = "; nothing was imported";

constexpr std::string_view kHelp =
    "usage: homeinv import items|rooms FILE [--all | --sync [--allow-empty]] [--dry-run]\n"
    "\n"
    "Adds the rows of a CSV file (FILE - : standard input), all or nothing: every row is checked\n"
    "first, and with one bad row nothing is written.  The first line names the columns, in any order\n"
    "and capitalisation: room,item,value,serial_number for items, room for rooms.  A row equal to a\n"
    "record already there is skipped, so importing what export wrote changes nothing.  A value may be\n"
    "written with thousands separators (\"1,200\"); an empty value is 0.  Items add the rooms they name\n"
    "that the room list lacks; a room that differs from a listed one only in letter case is stored as\n"
    "the list spells it, unless the list holds its own spelling too.\n"
    "\n"
    "  --all          add every row, also those already there\n"
    "  --sync         make the items (or the rooms) exactly the file: add the rows that are missing and\n"
    "                 delete the records the file no longer has (an edited row is a delete and an add);\n"
    "                 a room that items name is kept; before deleting, the files are backed up into\n"
    "                 backups beside them\n"
    "  --allow-empty  let --sync delete every record, when the file matches none (else refused)\n"
    "  --dry-run      list each addition and deletion, and write nothing\n"
    "  -h, --help     this text\n";

struct Options {
    FileId kind = FileId::ITEM;
    std::string file;
    bool dry_run = false;
    bool all = false;          // every row is added
    bool sync = false;         // the records no row matched are deleted
    bool allow_empty = false;  // --sync may delete every record
};

int fail(const CommandContext& ctx, const std::string& message) {
    ctx.err << "homeinv import: " << visible(message) << "\n";
    return 1;
}

// A failure once the change has begun: the change undone (a dry run has nothing to undo), and said.
int fail_in_change(const CommandContext& ctx, data::Change& change, importing::SyncBackup& backup,
                   const Status& failure) {
    if (change.read_only()) return fail(ctx, failure.message());
    const Status said = change.roll_back(failure);
    if (!change.unfinished()) return fail(ctx, said.message() + std::string(kNothingImported));
    // Not undone yet: the copy of the files as they were stays with them.
    backup.keep(ctx.out);
    return fail(ctx, said.message());
}

// A --sync backs the files up before it may delete, when there is anything to delete.
Status back_up_for_sync(const CommandContext& ctx, data::Change& change, FileId kind,
                        importing::SyncBackup& backup) {
    std::uint64_t records = 0;
    Status st = change.records(kind, &records);
    if (st.ok() && records > 0) st = backup.make(ctx.fs ? *ctx.fs : data::FileSystem::real(), ctx.dir);
    return st;
}

// Reads what the plan needs inside the change, plans, and applies the plan.
Status plan_and_apply(const CommandContext& ctx, const importing::Settings& settings, importing::Rows& rows,
                      const importing::NamedRooms& named, data::Change& change, importing::Plan* plan,
                      importing::Applied* applied) {
    importing::Inventory inventory;
    Status st = importing::inventory_of(change, settings.kind, &inventory);
    const importing::RowPass comparing = [&](const importing::RowVisit& take) {
        return rows.each(take, "comparing");
    };
    if (st.ok()) st = importing::make_plan(settings, rows.count(), named.rooms(), inventory, comparing, plan);
    const importing::RowPass adding = [&](const importing::RowVisit& take) { return rows.each(take); };
    if (st.ok()) st = importing::apply_plan(settings, *plan, adding, change, ctx, applied);
    return st;
}

// What the import did, or in a dry run would do.
void report(const CommandContext& ctx, const Options& o, std::uint64_t rows, const importing::Plan& plan,
            const importing::Applied& done) {
    const bool items = o.kind == FileId::ITEM;
    const std::string noun = items ? "item" : "room";
    const std::string nouns = items ? "items" : "rooms";
    for (const importing::KeptRoom& room : plan.kept_rooms) {
        ctx.out << (o.dry_run ? "would keep" : "kept") << " room " << visible(cp437_to_utf8(room.room))
                << ": " << count_of(room.items, "item names", "items name") << " it\n";
    }
    for (const auto& [spellings, n] : done.respelled) {
        ctx.out << (o.dry_run ? "would store" : "stored") << " room \""
                << visible(cp437_to_utf8(spellings.first)) << "\" as \""
                << visible(cp437_to_utf8(spellings.second)) << "\", as the room list spells it ("
                << count_of(n, "item", "items") << ")\n";
    }
    std::string summary = (o.dry_run ? "would import " : "imported ") + count_of(done.added, noun, nouns);
    if (items) {
        summary += o.dry_run ? ", add " + std::string(plan.rooms_known ? "" : "at most ") +
                                   count_of(plan.new_rooms.size(), "room", "rooms")
                             : ", added " + count_of(done.added_rooms, "room", "rooms");
    }
    if (!o.all)
        summary += (o.dry_run ? ", skip " : ", skipped ") + count_of(rows - plan.adds, "row", "rows") +
                   " already there";
    if (o.sync)
        summary += (o.dry_run ? ", delete " : ", deleted ") +
                   count_of(o.dry_run ? plan.deletes.size() : done.deleted, noun, nouns);
    if (o.dry_run) summary += "; nothing was written";
    ctx.out << summary << "\n";
}

// The import of the other file, with the same folder, file and options: for a file whose first line
// names the other file's columns.
std::string other_import(const CommandContext& ctx, const Options& o, FileId other) {
    std::string words = "homeinv";
    if (ctx.dir != ".") words += " -C " + ctx.dir.string();
    words += std::string(" import ") + (other == FileId::ITEM ? "items " : "rooms ") + o.file;
    if (o.all) words += " --all";
    if (o.sync) words += " --sync";
    if (o.allow_empty) words += " --allow-empty";
    if (o.dry_run) words += " --dry-run";
    return words;
}

// The import itself, once its arguments are read.
int import_file(const CommandContext& ctx, const Options& o) {
    importing::Rows rows(o.kind, o.file, ctx.in ? *ctx.in : std::cin, ctx.err);
    const importing::Settings settings{
        .kind = o.kind, .all = o.all, .sync = o.sync, .allow_empty = o.allow_empty, .label = rows.label()};
    // First pass: every row checked, nothing written; the rooms the items name gathered in the order
    // first named.
    importing::NamedRooms named;
    if (Status st = rows.check([&](std::uint64_t, const importing::Row& row) {
            named.note(row);
            return Status();
        });
        !st.ok()) {
        if (!rows.faulty()) return fail(ctx, st.message());
        std::string message = st.message() + std::string(kNothingImported);
        if (std::optional<FileId> other = rows.other_header())
            message += "; did you mean '" + other_import(ctx, o, *other) + "'?";
        return fail(ctx, message);
    }

    if (!settle_unfinished_change(ctx, "homeinv import", !o.dry_run)) return 1;
    data::Change change(importing::change_options(ctx, o.dry_run));
    // Every file opened first, so that a folder in use (or a damaged file) stops the import before
    // anything is created or rebuilt.
    Status st = o.kind == FileId::ITEM
                    ? change.open({FileId::ITEM, FileId::LOCATION}, data::IfMissing::Create)
                    : change.open({FileId::LOCATION}, data::IfMissing::Create);
    importing::SyncBackup backup(change);
    if (st.ok() && o.sync && !o.dry_run) st = back_up_for_sync(ctx, change, o.kind, backup);
    if (!st.ok()) return fail(ctx, st.message() + std::string(kNothingImported));

    // From here every change the import makes is one, all or nothing.
    st = change.begin();
    for (const std::string& note : change.notes()) ctx.out << note << "\n";
    importing::Plan plan;
    importing::Applied done;
    if (st.ok()) st = plan_and_apply(ctx, settings, rows, named, change, &plan, &done);
    if (st.ok()) st = change.commit();
    if (!st.ok()) return fail_in_change(ctx, change, backup, st);
    if (done.deleted > 0) backup.keep(ctx.out);
    report(ctx, o, rows.count(), plan, done);
    return 0;
}

}  // namespace

int run_import(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv import", kHelp);
    CommandArgs a;
    if (std::optional<int> code = command.parse(
            args, {.switches = {"--dry-run", "--all", "--sync", "--allow-empty"}, .output = false}, &a))
        return *code;
    Options o;
    o.dry_run = a.has("--dry-run");
    o.all = a.has("--all");
    o.sync = a.has("--sync");
    o.allow_empty = a.has("--allow-empty");
    std::optional<FileId> kind;
    std::optional<std::string> file;
    for (const std::string& word : a.operands) {
        if (!kind && (word == "items" || word == "rooms")) {
            kind = word == "items" ? FileId::ITEM : FileId::LOCATION;
        } else if (kind && !file && !word.empty()) {
            file = word;
        } else {
            return kind ? command.unexpected(word) : command.unexpected(word, {"items", "rooms"});
        }
    }
    if (!kind) return command.usage_error("items or rooms?");
    if (!file) return command.usage_error("which file? (- for standard input)");
    if (o.all && o.sync) return command.usage_error("--all and --sync exclude each other");
    if (o.allow_empty && !o.sync) return command.usage_error("--allow-empty goes with --sync");
    o.kind = *kind;
    o.file = *file;
    return import_file(ctx, o);
}

}  // namespace homeinv::tools
