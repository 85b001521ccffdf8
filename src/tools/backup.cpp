// homeinv backup [DIR] [--keep N]
// homeinv restore BACKUP
//
// A backup is a folder DIR/homeinv-YYYYMMDD-HHMMSS holding the four files as they were, copied while
// the data files' locks are held (so no program changes them half way through the copy), made under a
// temporary name and renamed when complete, then checked as `homeinv check` checks.
//
// A restore checks the backup first and refuses a damaged one, backs up the current files, then puts
// the backup's bytes into the four files as one transaction of the undo journal: a crash at any moment
// leaves the old set (once the next homeinv, check or import has played the journal back) or the new
// one.  The files keep their names and inodes, so the locks stay meaningful throughout.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "data/check.h"
#include "data/fs.h"
#include "data/journal.h"
#include "tools/args.h"
#include "tools/backup.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/output.h"
#include "tools/transaction.h"

namespace homeinv::tools {

namespace {

using data::FileId;
using data::IoStatus;

constexpr std::string_view kBackupHelp =
    "usage: homeinv backup [DIR] [--keep N]\n"
    "\n"
    "Copies the four files into a new folder DIR/homeinv-YYYYMMDD-HHMMSS (DIR: backups beside the\n"
    "files), while no other program may change them, and checks the copy as check does.  Refused while\n"
    "homeinv runs on the files.\n"
    "\n"
    "  --keep N     then remove all but the newest N backups in DIR\n"
    "  -h, --help   this text\n";

constexpr std::string_view kRestoreHelp =
    "usage: homeinv restore BACKUP\n"
    "\n"
    "Puts the files of the backup folder BACKUP in place of the current ones.  The backup is checked\n"
    "first and refused when damaged; the current files are backed up (into backups beside them) first.\n"
    "All or nothing: a crash leaves either the old files or the restored ones.  Refused while homeinv\n"
    "runs on the files.\n"
    "\n"
    "  -h, --help   this text\n";

// The locks are taken on the data files, so these two stand for the whole set of four.
constexpr FileId kDataFiles[] = {FileId::ITEM, FileId::LOCATION};
// 1 MiB, which bounds the memory a copy takes whatever the size of the file.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// Backup and restore both walk this list, so a file added here is copied both ways and also
// covered by the restore's journal.
std::vector<std::string> four_names() {
    return {data_file_name(FileId::ITEM), key_file_name(FileId::ITEM), data_file_name(FileId::LOCATION),
            key_file_name(FileId::LOCATION)};
}

// `error` is an errno value, as IoStatus carries it.
std::string io_error(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

// The data files' locks, taken as a writer takes them: while held, no homeinv, import or repair can
// change the files.
class FolderLock {
  public:
    // False with *error set when another program holds them or they cannot be opened.
    bool take(data::FileSystem& fs, const std::filesystem::path& dir, std::string* error) {
        // When the second file fails, the lock on the first stays in held_ until the FolderLock
        // itself goes; callers return at once on false, which ends it.
        for (FileId f : kDataFiles) {
            const std::filesystem::path path = dir / data_file_name(f);
            std::unique_ptr<data::File> file;
            IoStatus st = fs.open(path, data::OpenMode::ReadWrite, &file);
            // A file that does not exist has nothing to lock. This lets a restore fill an empty
            // folder and a backup get as far as copying a set that lacks one data file.
            if (st.error == ENOENT) continue;
            if (st.ok()) st = file->lock();
            // lock() does not wait: a lock held elsewhere comes back as EWOULDBLOCK and gets its
            // own message, apart from real I/O errors.
            if (st.error == EWOULDBLOCK) {
                *error = "the files are in use by another program (is homeinv running?)";
                return false;
            }
            if (!st.ok()) {
                *error = io_error("cannot lock", path, st.error);
                return false;
            }
            // Moving the File into held_ keeps it open beyond this pass, so the lock lasts as long
            // as the FolderLock.
            held_.push_back(std::move(file));
        }
        return true;
    }

  private:
    std::vector<std::unique_ptr<data::File>> held_;
};

// Copies the bytes of one file over another (created when missing, cut to the same length), and syncs
// the copy.  The two file systems differ for a restore, which writes through the journal.
bool copy_file(data::FileSystem& from_fs, const std::filesystem::path& from, data::FileSystem& to_fs,
               const std::filesystem::path& to, std::string* error) {
    std::unique_ptr<data::File> in, out;
    if (IoStatus st = from_fs.open(from, data::OpenMode::ReadOnly, &in); !st.ok()) {
        *error = io_error("cannot read", from, st.error);
        return false;
    }
    if (IoStatus st = to_fs.open(to, data::OpenMode::CreateReadWrite, &out); !st.ok()) {
        *error = io_error("cannot write", to, st.error);
        return false;
    }
    std::vector<char> buf(kCopyChunk);
    std::uint64_t at = 0;
    // `at` is the offset for both files and, at the end, the length copied. A short read is not
    // taken for the end; only a read of 0 bytes is. With full reads, 2,500,000 bytes go as
    // 1,048,576, 1,048,576 and 402,848, then 0 ends the loop.
    for (;;) {
        std::size_t got = 0;
        if (IoStatus st = in->read_at(at, buf.data(), buf.size(), &got); !st.ok()) {
            *error = io_error("cannot read", from, st.error);
            return false;
        }
        if (got == 0) break;
        if (IoStatus st = out->write_at(at, buf.data(), got); !st.ok()) {
            *error = io_error("cannot write", to, st.error);
            return false;
        }
        at += got;
    }
    // A target that was longer than the source would otherwise keep its old tail. An empty source
    // gives at = 0 and so an empty target. The sync comes after the cut so that it covers the new
    // length too.
    IoStatus st = out->truncate(at);
    if (st.ok()) st = out->sync();
    if (!st.ok()) {
        *error = io_error("cannot write", to, st.error);
        return false;
    }
    return true;
}

// One line per fault of the four files in `dir`, as check prints them; empty when they are sound.
std::vector<std::string> faults_of(const std::filesystem::path& dir) {
    std::vector<std::string> faults;
    for (FileId f : kDataFiles) {
        bool present = true;
        // Both names are tested before the pair is checked, so two absent files give two lines.
        for (const std::string& name : {data_file_name(f), key_file_name(f)}) {
            if (!std::filesystem::exists(dir / name)) {
                faults.push_back(name + ": missing");
                present = false;
            }
        }
        // With half of the pair absent the lines above already tell the fault, and check_files is
        // not run on it.
        if (!present) continue;
        // A fatal error in one pair becomes a line of its own, so the other pair is still checked.
        try {
            for (std::string& line : data::check_files(dir, f)) faults.push_back(std::move(line));
        } catch (const data::FatalError& e) {
            faults.push_back(describe_fatal(e));
        }
    }
    return faults;
}

// "homeinv-20240131-235959", and its number when several were made in one second ("...-2").
struct BackupName {
    // Fifteen characters, YYYYMMDD-HHMMSS: eight digits, a dash at index 8, six digits. Only the
    // shape is tested, not whether the date exists.
    std::string stamp;
    int number = 1;
    static std::optional<BackupName> parse(std::string_view name) {
        constexpr std::string_view kPrefix = "homeinv-";
        if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
        name.remove_prefix(kPrefix.size());
        if (name.size() < 15 || name[8] != '-') return std::nullopt;
        for (std::size_t i = 0; i < 15; ++i) {
            if (i != 8 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
        }
        BackupName b{std::string(name.substr(0, 15)), 1};
        name.remove_prefix(15);
        // No suffix means the first backup of that second, which keeps number 1.
        if (name.empty()) return b;
        if (name.size() < 2 || name[0] != '-') return std::nullopt;
        // The digits after the dash must run to the end of the name. Numbers below 2 are refused
        // because copy_into_backup never writes "-1"; the first one has no suffix.
        auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), b.number);
        if (ec != std::errc() || end != name.data() + name.size() || b.number < 2) return std::nullopt;
        return b;
    }
    friend bool operator<(const BackupName& a, const BackupName& b) {
        // The stamps have fixed width with the largest unit first, so comparing them as text
        // compares the times. The suffix is compared as a number, which puts "-10" after "-9"; as
        // text it would come before.
        return a.stamp < b.stamp || (a.stamp == b.stamp && a.number < b.number);
    }
};

// Local time in the 15-character form that BackupName::parse expects; changing the format here
// means changing it there, or --keep no longer finds the backups.
std::string now_stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// One data file is enough. Key files alone do not count, as they can be rebuilt from the data but
// not the other way round.
bool has_data_files(const std::filesystem::path& dir) {
    return std::any_of(std::begin(kDataFiles), std::end(kDataFiles),
                       [&](FileId f) { return std::filesystem::exists(dir / data_file_name(f)); });
}

// Removes all but the newest `keep` backups in `root` (only folders named as backup makes them).
void prune(const CommandContext& ctx, const std::filesystem::path& root, std::size_t keep) {
    std::vector<std::pair<BackupName, std::filesystem::path>> found;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty loop and
    // nothing is removed.
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
        if (!e.is_directory()) continue;
        // Other folders fail the parse and are left alone, and so are unfinished copies, whose
        // names begin with a dot.
        if (auto name = BackupName::parse(e.path().filename().string())) found.push_back({*name, e.path()});
    }
    // Newest first, so the entries from index `keep` on are the oldest: of five backups with keep
    // = 2, those at 2, 3 and 4 go.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    for (std::size_t i = keep; i < found.size(); ++i) {
        std::filesystem::remove_all(found[i].second, ec);
        // A backup that cannot be removed is reported and the loop goes on; the exit status of the
        // command stays 0, since the new backup was made.
        if (ec) {
            ctx.err << "homeinv backup: cannot remove " << visible(found[i].second.string()) << ": "
                    << ec.message() << "\n";
        } else {
            ctx.out << "removed " << visible(found[i].second.string()) << "\n";
        }
    }
}

}  // namespace

// The caller must hold the FolderLock on `dir` while this copies. Returns the finished folder, or
// nothing with *error set. The contents are not checked here; run_backup does that afterwards.
std::optional<std::filesystem::path> copy_into_backup(data::FileSystem& fs, const std::filesystem::path& dir,
                                                      const std::filesystem::path& root, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
        *error = "cannot make the folder " + root.string() + ": " + ec.message();
        return std::nullopt;
    }
    const std::string stamp = now_stamp();
    std::filesystem::path target;
    // Takes the first free name: the plain stamp, then "-2", "-3" and so on. An error from
    // exists() also counts as not free, so the limit ends the loop when the folder cannot be
    // examined at all.
    for (int n = 1;; ++n) {
        target = root / ("homeinv-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)));
        if (!std::filesystem::exists(target, ec) && !ec) break;
        if (n > 999) {
            *error = "cannot name a new backup in " + root.string();
            return std::nullopt;
        }
    }
    // It lies in the same root as the target, so the rename stays within one folder, and the
    // leading dot keeps prune from taking it for a backup.
    const std::filesystem::path partial = root / ("." + target.filename().string() + ".partial");
    // Clears what an interrupted run may have left under this name; create_directory accepts an
    // existing folder, and old files would then mix with the new copy.
    std::filesystem::remove_all(partial, ec);
    std::filesystem::create_directory(partial, ec);
    if (ec) {
        *error = "cannot make the folder " + partial.string() + ": " + ec.message();
        return std::nullopt;
    }
    // Removal errors go to a separate code so that the first cause is what the caller reports.
    // `why` may be *error itself, and assigning a string to itself leaves it as it is.
    auto give_up = [&](const std::string& why) {
        *error = why;
        std::error_code ignored;
        std::filesystem::remove_all(partial, ignored);
        return std::nullopt;
    };
    for (const std::string& name : four_names()) {
        // An absent file is passed over here and shows up later as a "missing" fault when the copy
        // is checked.
        if (!std::filesystem::exists(dir / name)) continue;
        if (!copy_file(fs, dir / name, fs, partial / name, error)) return give_up(*error);
    }
    // The folder's entries are synced before the rename, so that the final name does not reach the
    // disk ahead of the files; the sync of the root below then makes the rename itself durable.
    if (IoStatus st = fs.sync_dir(partial); !st.ok())
        return give_up(io_error("cannot write", partial, st.error));
    std::filesystem::rename(partial, target, ec);
    if (ec) return give_up("cannot name the backup " + target.string() + ": " + ec.message());
    if (IoStatus st = fs.sync_dir(root); !st.ok()) return give_up(io_error("cannot write", root, st.error));
    return target;
}

int run_backup(const CommandContext& ctx, const std::vector<std::string>& args) {
    std::optional<std::filesystem::path> root;
    std::optional<std::size_t> keep;
    ArgReader a(args);
    while (a.next()) {
        std::string value;
        if (a.is_help()) return show_help(ctx, kBackupHelp);
        if (a.option("--keep", "", &value)) {
            std::size_t n = 0;
            // The whole value must be a number: "3x" stops before the end, and "-1" does not parse
            // as unsigned. 0 is refused because prune would then remove the backup just made as
            // well.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (a.missing_value() || ec != std::errc() || end != value.data() + value.size() || n == 0)
                return usage_error(ctx, "backup", "--keep takes a number of backups, 1 or more", kBackupHelp);
            keep = n;
        } else if (!a.is_option() && !root && !a.word().empty()) {
            root = a.word();
        } else {
            return usage_error(ctx, "backup", "unexpected argument '" + a.word() + "'", kBackupHelp);
        }
    }
    if (!root) root = ctx.dir / "backups";
    auto fail = [&](const std::string& message) {
        ctx.err << "homeinv backup: " << visible(message) << "\n";
        return 1;
    };
    data::FileSystem& fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    // Comes before the lock and the copy, so that a change left half done by a crash does not end
    // up in the backup.
    if (!undo_unfinished_import(ctx, "homeinv backup")) return 1;
    if (!has_data_files(ctx.dir))
        return fail("no ITEM.DAT or LOCATION.DAT in " + ctx.dir.string() + " to back up");

    std::optional<std::filesystem::path> made;
    {
        std::string error;
        // The lock ends with this block. Checking and pruning work on finished backups, so other
        // programs need not wait for them.
        FolderLock lock;
        if (!lock.take(fs, ctx.dir, &error)) return fail(error + "; nothing was backed up");
        // Looked for again now that the lock is held: another program may have begun a change
        // after undo_unfinished_import returned.
        if (std::filesystem::exists(ctx.dir / data::kJournalName))
            return fail("another program's change is under way; nothing was backed up");
        made = copy_into_backup(fs, ctx.dir, *root, &error);
        if (!made) return fail(error + "; nothing was backed up");
    }
    // The check reads the copy, not the originals, so it finds faults the files already had as
    // well as any that arose in copying.
    const std::vector<std::string> faults = faults_of(*made);
    for (const std::string& line : faults) ctx.out << line << "\n";
    if (!faults.empty()) {
        // Kept: it is the files as they are, the best copy there is; but old backups stay too.
        return fail("the copy in " + made->string() +
                    " has the faults listed (so have the files: run homeinv check); it is kept, but restore "
                    "refuses it");
    }
    ctx.out << "backed up to " << visible(made->string()) << "\n";
    // Reached only when the new copy has no faults. That copy counts among the N, so --keep 3
    // normally leaves it and the two before it.
    if (keep) prune(ctx, *root, *keep);
    return 0;
}

int run_restore(const CommandContext& ctx, const std::vector<std::string>& args) {
    std::optional<std::filesystem::path> backup;
    ArgReader a(args);
    while (a.next()) {
        if (a.is_help()) return show_help(ctx, kRestoreHelp);
        if (!a.is_option() && !backup && !a.word().empty()) {
            backup = a.word();
        } else {
            return usage_error(ctx, "restore", "unexpected argument '" + a.word() + "'", kRestoreHelp);
        }
    }
    if (!backup) return usage_error(ctx, "restore", "which backup?", kRestoreHelp);
    auto fail = [&](const std::string& message) {
        ctx.err << "homeinv restore: " << visible(message) << "\n";
        return 1;
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(*backup, ec)) return fail(backup->string() + ": not a backup folder");
    // Compares the folders themselves, not their spelling, so a relative path or a symbolic link
    // to the current folder is caught too.
    if (std::filesystem::equivalent(*backup, ctx.dir, ec))
        return fail(backup->string() + " holds the current files");

    // A journal in the backup folder means its files may be half changed, so this is tested before
    // their contents are.
    if (std::filesystem::exists(*backup / data::kJournalName))
        return fail(backup->string() + " holds a change that did not finish (" + data::kJournalName +
                    "): homeinv -C " + backup->string() + " check undoes it; nothing was restored");
    // Runs before anything in the current folder is touched. An absent file counts as a fault, so
    // past this point all four names were found in the backup and the copy loop below need not
    // skip any.
    const std::vector<std::string> faults = faults_of(*backup);
    if (!faults.empty()) {
        for (const std::string& line : faults) ctx.out << line << "\n";
        return fail(backup->string() + " is damaged (the faults are listed); nothing was restored");
    }
    data::FileSystem& fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    if (!undo_unfinished_import(ctx, "homeinv restore")) return 1;

    std::string error;
    // Held until the function returns, across the saving copy, the journal and a roll-back. It is
    // declared before the journal, so it is also destroyed after it.
    FolderLock lock;
    if (!lock.take(fs, ctx.dir, &error)) return fail(error + "; nothing was restored");
    if (std::filesystem::exists(ctx.dir / data::kJournalName))
        return fail("another program's change is under way; nothing was restored");
    // A folder without data files has nothing to save, and the restore simply fills it.
    if (has_data_files(ctx.dir)) {
        // Only a failure to copy stops the restore. Faults in the current files do not, since
        // replacing damaged files is a main use of the command; the saved copy is not checked
        // either.
        std::optional<std::filesystem::path> saved =
            copy_into_backup(fs, ctx.dir, ctx.dir / "backups", &error);
        if (!saved)
            return fail("the current files could not be backed up: " + error + "; nothing was restored");
        ctx.out << "backed up the current files to " << visible(saved->string()) << "\n";
    }

    // The journal has to know each file that will be written; the list and the copy loop both come
    // from four_names(), so they agree.
    std::vector<std::filesystem::path> targets;
    for (const std::string& name : four_names()) targets.push_back(ctx.dir / name);
    data::JournalFileSystem journal(fs, ctx.dir, targets);
    // Must come before the first write, as the journal is what a roll-back works from. On failure
    // here the four files have not been touched.
    if (IoStatus st = journal.begin("restore"); !st.ok())
        return fail(std::string(data::kJournalName) + ": cannot be written: " + std::strerror(st.error) +
                    "; nothing was restored");
    // The backup's bytes over each file, each cut to the backup's length (its sync waits for commit).
    bool done = true;
    for (const std::string& name : four_names()) {
        // Reads go straight to the backup through fs, while writes go through the journal. The
        // first failure ends the loop, as a partial set is rolled back anyway.
        if (!copy_file(fs, *backup / name, journal, ctx.dir / name, &error)) {
            done = false;
            break;
        }
    }
    if (done) {
        // Up to here a crash brings back the old set; once the commit succeeds the restored one
        // stands.
        if (IoStatus st = journal.commit(); !st.ok()) {
            error = "the restore could not be made durable: " + std::string(std::strerror(st.error));
            done = false;
        }
    }
    // A failed copy and a failed commit both end here: roll_back deals with the files already
    // overwritten, and its result is the message printed.
    if (!done) return fail(roll_back(journal, error, "nothing was restored"));
    ctx.out << "restored " << visible(backup->string()) << "\n";
    return 0;
}

}  // namespace homeinv::tools
