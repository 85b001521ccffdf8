// homeinv restore BACKUP
//
// A restore checks the backup first and refuses a damaged one, backs up the current files, then puts the
// backup's bytes into the four files as one change of the face (data::Change): a crash at any moment
// leaves the old set (once the next homeinv, check or import has undone it) or the new one.  The files
// keep their names and inodes, so the locks stay meaningful throughout.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "data/change.h"
#include "data/declarations.h"
#include "data/fs.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/commands/backup.h"
#include "tools/commands/commands.h"

namespace homeinv::tools {

namespace {

constexpr std::string_view kRestoreHelp =
    "usage: homeinv restore BACKUP\n"
    "\n"
    "Puts the files of the backup folder BACKUP in place of the current ones.  The backup is checked\n"
    "first and refused when damaged; the current files are backed up (into backups beside them) first.\n"
    "All or nothing: a crash leaves either the old files or the restored ones.  Refused while homeinv\n"
    "runs on the files.\n"
    "\n"
    "  -h, --help   this text\n";

}  // namespace

int run_restore(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv restore", kRestoreHelp);
    CommandArgs a;
    if (std::optional<int> code = command.parse(args, {.output = false}, &a)) return *code;
    if (a.operands.size() > 1) return command.unexpected(a.operands[1]);
    if (!a.operands.empty() && a.operands[0].empty()) return command.unexpected("");
    std::optional<std::filesystem::path> backup;
    if (!a.operands.empty()) backup = a.operands[0];
    if (!backup) return command.usage_error("which backup?");
    auto fail = [&](const std::string& message) {
        ctx.err << "homeinv restore: " << visible(message) << "\n";
        return 1;
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(*backup, ec)) return fail(backup->string() + ": not a backup folder");
    if (std::filesystem::equivalent(*backup, ctx.dir, ec))
        return fail(backup->string() + " holds the current files");
    if (holds_no_files(*backup) && holds_backups(data::FileSystem::real(), *backup)) {
        // The folder of the backups, named instead of one of them.
        {
            const std::string what = backup->string() + " holds backups, not the files of one; ";
            if (std::optional<std::filesystem::path> newest =
                    newest_backup(data::FileSystem::real(), *backup))
                return fail(what + "'" + homeinv_in(ctx.dir) + " restore " + newest->string() +
                            "' restores the newest; nothing was restored");
            return fail(what + "none of them is a complete backup that checks out; nothing was restored");
        }
    }

    if (data::change_under_way(data::FileSystem::real(), *backup))
        return fail(backup->string() + " holds a change that did not finish: homeinv -C " + backup->string() +
                    " check undoes it; nothing was restored");
    const std::vector<std::string> faults = faults_of(*backup);
    if (!faults.empty()) {
        for (const std::string& line : faults) ctx.out << line << "\n";
        return fail(backup->string() + " is damaged (the faults are listed); nothing was restored");
    }
    data::FileSystem& fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    if (!settle_unfinished_change(ctx, "homeinv restore")) return 1;

    data::Change change({.dir = ctx.dir, .fs = ctx.fs, .name = "restore"});
    if (data::Status st = change.lock_files(); !st.ok()) return fail(st.message() + "; nothing was restored");
    if (has_data_files(ctx.dir)) {
        std::filesystem::path saved;
        if (data::Status st = copy_into_backup(fs, ctx.dir, ctx.dir / "backups", &saved); !st.ok())
            return fail("the current files could not be backed up: " + st.message() +
                        "; nothing was restored");
        ctx.out << "backed up the current files to " << visible(saved.string()) << "\n";
    }

    data::Status st = change.begin();
    // The backup's bytes over each file, each cut to the backup's length (its sync waits for commit).
    for (const std::string& name : data::inventory_file_names()) {
        if (!st.ok()) break;
        st = copy_file(fs, *backup / name, change.file_system(), ctx.dir / name);
    }
    if (st.ok()) st = change.commit();
    if (!st.ok()) return fail(change.roll_back(st).message() + "; nothing was restored");
    ctx.out << "restored " << visible(backup->string()) << "\n";
    return 0;
}

}  // namespace homeinv::tools
