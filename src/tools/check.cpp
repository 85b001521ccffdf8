// homeinv check [--repair]
//
// Checks both data files and their key files and prints one line per finding (nothing when all is sound):
// first everything the program itself refuses at opening, each saying what the program does about it,
// then what disagrees (counters, free chain, tree, entries against records), then as warnings what the
// format does not allow but the program copes with.  Exit code 1 when anything but warnings was found.
// The check only reads: it opens the files read-only and takes no lock, so it may run beside homeinv.
//
// --repair rebuilds (BUILD) a key file that is missing or disagrees with its data file.  The key file is
// made from the data file alone, so a data file is never changed; faults of a data file itself (its
// counters or free chain, as a change cut short by a crash leaves them) are reported and left alone.
// Repairing takes the files as a writer does, so beside a running homeinv it fails with the "in use"
// error and writes nothing.
#include "data/check.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/files.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/progress.h"

namespace homeinv::tools {

namespace {

using data::CheckReport;
using data::FileId;

constexpr std::string_view kUsage = "usage: homeinv check [--repair]";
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
    bool repair = false;
    for (const std::string& a : args) {
        if (a == "--repair" && !repair) {
            repair = true;
        } else {
            ctx.err << "homeinv check: unexpected argument '" << a << "'\n" << kUsage << "\n";
            return 2;
        }
    }

    if (!undo_unfinished_import(ctx, "homeinv check")) return 1;
    try {
        CheckReport reports[2];
        bool all_sound = true;
        for (FileId f : kFiles) {
            CheckReport& r = reports[static_cast<int>(f)];
            r = examine(ctx, f);
            all_sound = all_sound && r.sound();
        }
        if (!repair) {
            for (FileId f : kFiles) print(ctx.out, reports[static_cast<int>(f)]);
            return all_sound ? 0 : 1;
        }

        if (all_sound) return 0;

        // Take the files to rebuild as a writer first, so that a folder in use stops the repair before
        // any key file is touched.  A file whose key agrees with its records is left alone.  A key file
        // too damaged to open is no obstacle: BUILD opens the data file alone (taking the lock before it
        // writes anything).
        std::unique_ptr<data::Database> dbs[2];
        for (FileId f : kFiles) {
            const CheckReport& r = reports[static_cast<int>(f)];
            if (r.data_missing || !key_to_rebuild(f, r)) continue;
            data::DatabaseOptions options;
            options.dir = ctx.dir;
            options.fs = ctx.fs;
            auto db = std::make_unique<data::Database>(options);
            try {
                db->OPEN(f);
                int code = db->ERROR_CODE();
                if (code == data::err::kFileInUse) {
                    ctx.err << "homeinv check: " << describe_error(f, code, db->ERROR_TEXT())
                            << "; nothing was repaired\n";
                    return 1;
                }
            } catch (const data::FatalError&) {
                db = std::make_unique<data::Database>(options);
            }
            dbs[static_cast<int>(f)] = std::move(db);
        }

        bool repaired_all = true;
        for (FileId f : kFiles) {
            CheckReport& r = reports[static_cast<int>(f)];
            data::Database* db = dbs[static_cast<int>(f)].get();
            if (!db) {
                if (!r.sound()) {
                    print(ctx.out, r);
                    if (!r.data_missing && !r.data_faults.empty()) {
                        ctx.out << data_file_name(f) << ": not repaired: --repair mends key files only\n";
                    }
                    repaired_all = false;
                }
                continue;
            }
            db->BUILD(f);
            if (db->ERROR_CODE() != 0) {
                ctx.err << "homeinv check: " << describe_error(f, db->ERROR_CODE(), db->ERROR_TEXT()) << "\n";
                return 1;
            }
            ctx.out << "rebuilt " << key_file_name(f) << "\n";
            r = examine(ctx, f);
            if (!r.sound()) {
                print(ctx.out, r);
                if (!r.data_faults.empty()) {
                    ctx.out << data_file_name(f) << ": not repaired: --repair mends key files only\n";
                }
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
