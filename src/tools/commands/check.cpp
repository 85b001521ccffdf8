// homeinv check [--repair] [--strict]
//
// Checks both data files and their key files and prints one line per finding (nothing when all is sound):
// first everything the program itself refuses at opening, each saying what the program does about it,
// then what disagrees (counters, free chain, tree, entries against records), then as warnings what the
// format does not allow but the program copes with.  Exit code 1 when anything but warnings was found.
// Sound files are then read for the inventory's loose ends, printed as warnings (check_warnings.h), which
// fail the check only with --strict.
// The check only reads: it opens the files read-only and takes no lock, so it may run beside homeinv.
//
// --repair takes the files as a writer does, so beside a running homeinv it fails with the "in use"
// error and writes nothing.  A data file whose counters or free chain disagree with its slots, or that
// carries a busy marker or lock bit (which no program holds while the repair holds the lock), is first
// copied aside (the copy is named), then its counters and free chain are rebuilt from the slots, every
// active record kept.  Its key file is then rebuilt (BUILD) from the data file alone, as is every key
// file that is missing or disagrees with its data file.  A damaged header or descriptors, which no
// rebuild can know, are reported and left as they are; with or without --repair, the restore of the
// newest backup in backups beside the files that checks out is named after them.
#include "data/check.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/files.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/progress.h"
#include "tools/commands/backup.h"
#include "tools/commands/check_warnings.h"
#include "tools/commands/commands.h"

namespace homeinv::tools {

namespace {

using data::CheckReport;
using data::FileId;

constexpr std::string_view kHelp =
    "usage: homeinv check [--repair] [--strict]\n"
    "\n"
    "Checks both data files and their key files and prints one line per finding (nothing when all is\n"
    "sound); exit 1 when there is a fault.  Then warnings, which leave the exit code alone: what the\n"
    "format forbids but the program copes with, a room spelled several ways in the items, items whose\n"
    "room is not in the room list, a serial number on more than one item.  Only reads: it may run\n"
    "beside homeinv.\n"
    "\n"
    "  --repair     mend what can be mended: the data files' counters and free chain (after a copy\n"
    "               aside), a stale busy marker, and key files that are missing or disagree\n"
    "  --strict     the inventory's warnings count as faults (exit 1)\n"
    "  -h, --help   this text\n";
constexpr FileId kFiles[] = {FileId::ITEM, FileId::LOCATION};

// Checks one file, with a progress line per file read when that takes a while.
CheckReport examine(const CommandContext& ctx, FileId file) {
    std::optional<Progress> progress;
    std::string reading;
    return data::check_report(
        ctx.dir, file, ctx.fs, [&](std::string_view name, std::uint64_t done, std::uint64_t total) {
            if (name != reading) {
                reading = name;
                progress.reset();
                const bool data_file = reading == data_file_name(file);
                progress.emplace(ctx.err, "checking " + reading, data_file ? "slots" : "entries", total);
            }
            progress->update(done);
        });
}

void print(std::ostream& out, const CheckReport& r) {
    for (const auto* lines : {&r.data_faults, &r.key_faults, &r.warnings}) {
        for (const auto& line : *lines) out << line << "\n";
    }
}

// A key file that a rebuild would change: faults, or what the format does not allow.
bool key_to_rebuild(FileId file, const CheckReport& r) {
    if (!r.key_faults.empty()) return true;
    const std::string key = key_file_name(file) + ":";
    for (const auto& line : r.warnings) {
        if (line.compare(0, key.size(), key) == 0) return true;
    }
    return false;
}

}  // namespace

int run_check(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv check", kHelp);
    CommandArgs a;
    if (std::optional<int> code =
            command.parse(args, {.switches = {"--repair", "--strict"}, .output = false}, &a))
        return *code;
    if (!a.operands.empty()) return command.unexpected(a.operands[0]);
    const bool repair = a.has("--repair");
    const bool strict = a.has("--strict");

    if (!settle_unfinished_change(ctx, "homeinv check", true, true)) return 1;
    try {
        CheckReport reports[2];
        bool all_sound = true;
        for (FileId f : kFiles) {
            CheckReport& r = reports[static_cast<int>(f)];
            r = examine(ctx, f);
            all_sound = all_sound && r.sound();
        }
        // Sound files are read once more for the inventory's loose ends: warnings, which fail the
        // check only with --strict.
        auto with_warnings = [&](int code) {
            if (code != 0) return code;
            const std::vector<std::string> warnings = inventory_warnings(ctx.dir, ctx.fs);
            for (const auto& line : warnings) ctx.out << line << "\n";
            return strict && !warnings.empty() ? 1 : 0;
        };
        // A data file no repair mends is one a backup can bring back: its restore is named, once looked
        // for (it checks the backup).
        std::optional<std::string> hint;
        auto restore_hint_for = [&](FileId f) {
            const CheckReport& r = reports[static_cast<int>(f)];
            if (r.data_missing || r.data_mendable) return;
            if (!hint) hint = restore_hint(ctx.dir);
            if (!hint->empty()) ctx.out << data_file_name(f) << ": " << *hint << "\n";
        };
        if (!repair) {
            for (FileId f : kFiles) {
                print(ctx.out, reports[static_cast<int>(f)]);
                restore_hint_for(f);
            }
            return with_warnings(all_sound ? 0 : 1);
        }

        // The files to repair; the others are reported as they are.
        bool repaired_all = true;
        std::vector<FileId> todo;
        for (FileId f : kFiles) {
            const CheckReport& r = reports[static_cast<int>(f)];
            if (r.data_missing || !r.data_mendable) {
                print(ctx.out, r);
                if (!r.data_missing) {
                    ctx.out << data_file_name(f)
                            << ": not repaired: --repair rebuilds counters, the free chain and key files, "
                               "not what is said above\n";
                    restore_hint_for(f);
                }
                repaired_all = false;
            } else if (!r.data_faults.empty() || key_to_rebuild(f, r)) {
                todo.push_back(f);
            } else {
                print(ctx.out, r);
            }
        }
        if (todo.empty()) return with_warnings(repaired_all ? 0 : 1);

        std::vector<data::RepairResult> results;
        if (data::repair_files(ctx.dir, todo, ctx.fs, &results) == data::err::kFileInUse) {
            for (const data::RepairResult& result : results) {
                if (result.code != data::err::kFileInUse) continue;
                ctx.err << "homeinv check: "
                        << describe_error(result.file, result.code, data::error_text(result.code))
                        << "; nothing was repaired\n";
                break;
            }
            return 1;
        }
        for (const data::RepairResult& result : results) {
            for (const std::string& line : result.done) ctx.out << line << "\n";
            if (result.code != 0) {
                ctx.err << "homeinv check: "
                        << describe_error(result.file, result.code, data::error_text(result.code))
                        << "; not repaired\n";
                repaired_all = false;
                continue;
            }
            ctx.out << "rebuilt " << key_file_name(result.file) << "\n";
            CheckReport after = examine(ctx, result.file);
            if (!after.sound()) {
                print(ctx.out, after);
                repaired_all = false;
            }
        }
        return repaired_all ? 0 : 1;
    } catch (const data::FatalError& e) {
        ctx.err << "homeinv check: " << describe_fatal(e) << "\n";
        return 1;
    }
}

}  // namespace homeinv::tools
