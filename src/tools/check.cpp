// homeinv check [--repair] [--strict]
//
// Checks both data files and their key files and prints one line per fault (nothing when all is sound);
// sound files are then read for the inventory's loose ends, printed as warnings (check_warnings.h).
// The check only reads: it opens the files read-only and takes no lock, so it may run beside homeinv.
//
// --repair rebuilds (BUILD) a key file that is missing or disagrees with its data file.  The key file is
// made from the data file alone, so a data file is never changed; faults of a data file itself (its
// counters or free chain, as a change cut short by a crash leaves them) are reported and left alone.  A
// key that agrees with its records is not rebuilt because of them; one that disagrees is, since BUILD
// reads every slot by its own status and so gives the best key the data file allows.  Repairing takes the
// files as a writer does, so beside a running homeinv it fails with the "in use" error and writes nothing.
#include "data/check.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/files.h"
#include "tools/args.h"
#include "tools/check_warnings.h"
#include "tools/commands.h"
#include "tools/common.h"

namespace homeinv::tools {

namespace {

using data::FileId;

constexpr std::string_view kHelp =
    "usage: homeinv check [--repair] [--strict]\n"
    "\n"
    "Checks both data files and their key files and prints one line per fault (nothing when all is\n"
    "sound); exit 1 when there is a fault.  Then warnings, which leave the exit code alone: a room\n"
    "spelled several ways in the items, items whose room is not in the room list, a serial number on\n"
    "more than one item.  Only reads: it may run beside homeinv.\n"
    "\n"
    "  --repair     rebuild a key file that is missing or disagrees with its data file\n"
    "  --strict     warnings count as faults (exit 1)\n"
    "  -h, --help   this text\n";
constexpr FileId kFiles[] = {FileId::ITEM, FileId::LOCATION};

struct FileState {
    bool data_missing = false;
    bool key_missing = false;
    std::vector<std::string> data_faults;  // faults of the data file itself
    std::vector<std::string> key_faults;   // faults a rebuilt key file mends
};

bool starts_with(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

FileState examine(const std::filesystem::path& dir, FileId file, data::FileSystem* fs) {
    FileState state;
    if (!std::filesystem::exists(dir / data_file_name(file))) {
        state.data_missing = true;
        return state;
    }
    if (!std::filesystem::exists(dir / key_file_name(file))) {
        state.key_missing = true;
        return state;
    }
    for (std::string& line : data::check_files(dir, file, fs)) {
        if (starts_with(line, key_file_name(file))) {
            state.key_faults.push_back(std::move(line));
        } else {
            state.data_faults.push_back(std::move(line));
        }
    }
    return state;
}

void print_faults(std::ostream& out, FileId file, const FileState& state) {
    if (state.data_missing) out << data_file_name(file) << ": missing\n";
    if (state.key_missing) out << key_file_name(file) << ": missing\n";
    for (const auto& line : state.data_faults) out << line << "\n";
    for (const auto& line : state.key_faults) out << line << "\n";
}

bool sound(const FileState& s) {
    return !s.data_missing && !s.key_missing && s.data_faults.empty() && s.key_faults.empty();
}

}  // namespace

int run_check(const CommandContext& ctx, const std::vector<std::string>& args) {
    bool repair = false;
    bool strict = false;
    ArgReader a(args);
    while (a.next()) {
        if (a.is_help()) return show_help(ctx, kHelp);
        if (a.flag("--repair")) {
            repair = true;
        } else if (a.flag("--strict")) {
            strict = true;
        } else {
            return usage_error(ctx, "check", "unexpected argument '" + a.word() + "'", kHelp);
        }
    }

    if (!undo_unfinished_import(ctx, "homeinv check")) return 1;
    try {
        FileState states[2];
        bool all_sound = true;
        for (FileId f : kFiles) {
            FileState& s = states[static_cast<int>(f)];
            s = examine(ctx.dir, f, ctx.fs);
            all_sound = all_sound && sound(s);
        }
        // Sound files are read once more for the inventory's loose ends: warnings, which fail the
        // check only with --strict.
        auto with_warnings = [&](int code) {
            if (code != 0) return code;
            const std::vector<std::string> warnings = inventory_warnings(ctx.dir, ctx.fs);
            for (const auto& line : warnings) ctx.out << line << "\n";
            return strict && !warnings.empty() ? 1 : 0;
        };
        if (!repair) {
            for (FileId f : kFiles) print_faults(ctx.out, f, states[static_cast<int>(f)]);
            return with_warnings(all_sound ? 0 : 1);
        }
        if (all_sound) return with_warnings(0);

        // Take the files to rebuild as a writer first, so that a folder in use stops the repair before
        // any key file is touched.  A file whose key agrees with its records is left alone.  A key file
        // too damaged to open is no obstacle: BUILD opens the data file alone (taking the lock before it
        // writes anything).
        std::unique_ptr<data::Database> dbs[2];
        for (FileId f : kFiles) {
            const FileState& s = states[static_cast<int>(f)];
            if (s.data_missing || (!s.key_missing && s.key_faults.empty())) continue;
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
            FileState& s = states[static_cast<int>(f)];
            data::Database* db = dbs[static_cast<int>(f)].get();
            if (!db) {
                if (!sound(s)) {
                    print_faults(ctx.out, f, s);
                    if (!s.data_missing && !s.data_faults.empty()) {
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
            s = examine(ctx.dir, f, ctx.fs);
            if (!sound(s)) {
                print_faults(ctx.out, f, s);
                if (!s.data_faults.empty()) {
                    ctx.out << data_file_name(f) << ": not repaired: --repair mends key files only\n";
                }
                repaired_all = false;
            }
        }
        return with_warnings(repaired_all ? 0 : 1);
    } catch (const data::FatalError& e) {
        ctx.err << "homeinv check: " << describe_fatal(e) << "\n";
        return 1;
    }
}

}  // namespace homeinv::tools
