// homeinv backup [DIR] [--keep N]
//
// A backup is a folder DIR/homeinv-YYYYMMDD-HHMMSS holding the four files as they were, copied while
// the data files' locks are held (so no program changes them half way through the copy), made under a
// temporary name and renamed when complete and marked (backup.h), then checked as `homeinv check`
// checks.  --keep removes the oldest of the marked backups; the partial folders of backups of the same
// files that were cut short go at the next backup.  The locks are held to the end, pruning included.
// Restore (restore.cpp) puts one back.
#include "tools/commands/backup.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "data/change.h"
#include "data/check.h"
#include "data/declarations.h"
#include "data/fs.h"
#include "tools/cli/command_args.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/commands/commands.h"

namespace homeinv::tools {

namespace {

using data::FileId;
using data::IoStatus;

constexpr std::string_view kBackupHelp =
    "usage: homeinv backup [DIR] [--keep N]\n"
    "\n"
    "Copies the four files into a new folder DIR/homeinv-YYYYMMDD-HHMMSS (DIR: backups beside the\n"
    "files), while no other program may change them, marks it complete (HOMEINV.BAK in it) and checks\n"
    "the copy as check does.  A DIR that is missing is made, in a folder that must be there.  The\n"
    "hidden partial folders in DIR that backups of these files left when cut short are removed first.\n"
    "Refused while homeinv runs on the files.\n"
    "\n"
    "  --keep N     then remove all but the newest N backups in DIR, the one just made counted first;\n"
    "               only backups that backup completed count: a folder without a sound HOMEINV.BAK,\n"
    "               or holding other files than it lists, is kept and named\n"
    "  -h, --help   this text\n";

constexpr FileId kDataFiles[] = {FileId::ITEM, FileId::LOCATION};
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

std::string io_error(const std::string& what, const std::filesystem::path& path, int error) {
    return data::Status::os(error, what, path).message();
}

// Writes a new file whole and syncs it.
data::Status write_new_file(data::FileSystem& fs, const std::filesystem::path& path, std::string_view bytes) {
    std::unique_ptr<data::File> out;
    IoStatus st = fs.open(path, data::OpenMode::CreateReadWrite, &out);
    if (st.ok()) st = out->write_at(0, bytes.data(), bytes.size());
    if (st.ok()) st = out->truncate(bytes.size());
    if (st.ok()) st = out->sync();
    if (!st.ok()) return data::Status::os(st.error, "cannot write", path);
    return {};
}

// "homeinv-20240131-235959", and its number when several were made in one second ("...-2").
struct BackupName {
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
        if (name.empty()) return b;
        if (name.size() < 2 || name[0] != '-') return std::nullopt;
        auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), b.number);
        if (ec != std::errc() || end != name.data() + name.size() || b.number < 2) return std::nullopt;
        return b;
    }
    friend bool operator<(const BackupName& a, const BackupName& b) {
        return a.stamp < b.stamp || (a.stamp == b.stamp && a.number < b.number);
    }
};

// "20240131-235959", local time.
std::string stamp_of(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// FNV-1a, 64 bits.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

constexpr std::string_view kMarkFirstLine = "homeinv backup 1\n";
constexpr std::size_t kMarkMaxBytes = 4096;  // a sound mark is far smaller

// The inventory folder's part in the names of its partial backup folders: "803-1a2b3c".
data::Status folder_tag(data::FileSystem& fs, const std::filesystem::path& dir, std::string* tag) {
    data::FileInfo info;
    if (IoStatus st = fs.stat(dir.empty() ? "." : dir, &info); !st.ok())
        return data::Status::os(st.error, "cannot read", dir);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llx-%llx", static_cast<unsigned long long>(info.device),
                  static_cast<unsigned long long>(info.inode));
    *tag = buf;
    return {};
}

std::string partial_name(const std::string& backup_name, const std::string& tag) {
    return "." + backup_name + "." + tag + ".partial";
}

// True for ".homeinv-20240131-235959.803-1a2b3c.partial" and the like, of this tag.
bool is_partial_of(std::string_view name, const std::string& tag) {
    const std::string tail = "." + tag + ".partial";
    if (name.size() <= tail.size() + 1 || name[0] != '.' || name.substr(name.size() - tail.size()) != tail)
        return false;
    return BackupName::parse(name.substr(1, name.size() - tail.size() - 1)).has_value();
}

// What is at `path`, links not followed: *kind, or ENOENT, or why it cannot be told.
IoStatus kind_of(data::FileSystem& fs, const std::filesystem::path& path, data::FileKind* kind) {
    data::FileInfo info;
    const IoStatus st = fs.lstat(path, &info);
    if (st.ok()) *kind = info.kind;
    return st;
}

// Removes what backup puts in a folder, the mark first, then the folder itself when nothing else is left
// in it.  Returns 0, ENOTEMPTY when other files stay, or why it failed.
int remove_backup_folder(data::FileSystem& fs, const std::filesystem::path& folder) {
    std::vector<std::string> names = data::inventory_file_names();
    names.insert(names.begin(), kBackupMarkName);
    for (const std::string& name : names) {
        if (IoStatus st = fs.remove(folder / name); !st.ok() && st.error != ENOENT) return st.error;
    }
    IoStatus st = fs.remove_dir(folder);
    return st.error == ENOENT ? 0 : st.error;
}

// Makes the folder and the folders above it that are missing, each made durable in its parent.
data::Status make_folders(data::FileSystem& fs, const std::filesystem::path& folder) {
    auto is_folder = [&] {
        data::FileInfo info;
        return fs.stat(folder, &info).ok() && info.kind == data::FileKind::Folder;
    };
    if (folder.empty() || is_folder()) return {};
    const std::filesystem::path parent = folder.parent_path();
    if (parent != folder) {
        if (data::Status st = make_folders(fs, parent); !st.ok()) return st;
    }
    IoStatus st = fs.make_dir(folder);
    if (st.error == EEXIST && is_folder()) return {};
    if (st.ok()) st = fs.sync_dir(parent.empty() ? std::filesystem::path(".") : parent);
    if (!st.ok()) return data::Status::os(st.error, "cannot make the folder", folder);
    return {};
}

// Why a folder named as a backup is not one that --keep may remove, or "" with *mark set when it may:
// its mark is sound and it holds exactly the files the mark lists, of the sizes listed.
std::string why_not_removable(data::FileSystem& fs, const std::filesystem::path& folder, BackupMark* mark) {
    const std::filesystem::path mark_path = folder / kBackupMarkName;
    auto unreadable = [](IoStatus st) { return "it cannot be read: " + data::os_error_text(st.error); };
    data::FileInfo info;
    if (IoStatus st = fs.lstat(mark_path, &info); !st.ok())
        return st.error == ENOENT ? std::string("no ") + kBackupMarkName : unreadable(st);
    std::optional<BackupMark> read;
    if (info.kind == data::FileKind::Regular && info.size <= kMarkMaxBytes) {
        std::unique_ptr<data::File> in;
        std::string bytes(kMarkMaxBytes + 1, '\0');
        std::size_t got = 0;
        IoStatus st = fs.open(mark_path, data::OpenMode::ReadOnly, &in);
        if (st.ok()) st = in->read_at(0, bytes.data(), bytes.size(), &got);
        if (!st.ok()) return unreadable(st);
        bytes.resize(got);
        read = parse_backup_mark(bytes);
    }
    if (!read) return std::string("its ") + kBackupMarkName + " is damaged";
    std::vector<std::string> names;
    if (IoStatus st = fs.list_dir(folder, &names); !st.ok()) return unreadable(st);
    for (const std::string& name : names) {
        if (name != kBackupMarkName && std::none_of(read->files.begin(), read->files.end(),
                                                    [&](const auto& f) { return f.first == name; }))
            return std::string("it holds files its ") + kBackupMarkName + " does not list";
    }
    for (const auto& [name, size] : read->files) {
        IoStatus st = fs.lstat(folder / name, &info);
        if (!st.ok() && st.error != ENOENT) return unreadable(st);
        if (!st.ok() || info.kind != data::FileKind::Regular || info.size != size)
            return std::string("its files differ from its ") + kBackupMarkName;
    }
    *mark = std::move(*read);
    return "";
}

// The removals of backup folders in one folder: each said on ctx.out, or its failure on ctx.err, and
// all made durable at the end.
class Removals {
  public:
    Removals(const CommandContext& ctx, data::FileSystem& fs, std::filesystem::path root)
        : ctx_(ctx), fs_(fs), root_(std::move(root)) {}

    // Removes the folder, named `named` in what is said, with `why` after the name.
    void remove(const std::filesystem::path& folder, const std::filesystem::path& named,
                std::string_view why) {
        const int error = remove_backup_folder(fs_, folder);
        if (error != 0 && error != ENOTEMPTY) return failed(io_error("cannot remove", named, error));
        changed();
        if (error == 0) {
            ctx_.out << "removed " << visible(named.string()) << why << "\n";
        } else {
            ctx_.out << "kept " << visible(folder.string()) << ": it holds files backup did not make\n";
        }
    }
    void changed() { changed_ = true; }
    void failed(const std::string& what) {
        ctx_.err << "homeinv backup: " << visible(what) << "\n";
        done_ = false;
    }
    // False when anything failed.
    bool finish() {
        if (changed_) {
            if (IoStatus st = fs_.sync_dir(root_); !st.ok())
                failed(io_error("cannot write", root_, st.error));
        }
        return done_;
    }

  private:
    const CommandContext& ctx_;
    data::FileSystem& fs_;
    std::filesystem::path root_;
    bool changed_ = false;
    bool done_ = true;
};

// Removes the partial folders in `root` that backups of these files left when cut short.  The caller
// holds the files' locks: every maker of such a folder holds them while it exists, so none is being
// made now.  Partial folders of other files, or of another shape, are not touched.  False when one
// could not be removed (said on ctx.err).
bool remove_dead_partials(const CommandContext& ctx, data::FileSystem& fs, const std::filesystem::path& root,
                          const std::string& tag) {
    Removals removals(ctx, fs, root);
    std::vector<std::string> names;
    if (IoStatus st = fs.list_dir(root, &names); !st.ok()) {
        if (st.error != ENOENT) removals.failed(io_error("cannot read", root, st.error));  // none yet
        return removals.finish();
    }
    for (const std::string& name : names) {
        if (!is_partial_of(name, tag)) continue;
        data::FileKind kind{};
        if (IoStatus st = kind_of(fs, root / name, &kind); !st.ok()) {
            if (st.error != ENOENT) removals.failed(io_error("cannot read", root / name, st.error));
        } else if (kind == data::FileKind::Folder) {
            removals.remove(root / name, root / name, ", left by a backup cut short");
        }
    }
    return removals.finish();
}

// The folders in a folder of backups that are named as backups.
struct Backups {
    struct Backup {
        std::int64_t made;
        BackupName name;
        std::filesystem::path folder;
    };
    std::vector<Backup> complete;  // newest first: by the time in the mark, then by the name
    std::vector<std::pair<std::filesystem::path, std::string>> not_complete;  // and why
    std::vector<std::string> unreadable;  // what could not be looked at, in words
};

// The folders in `root` named as backups, but for `except`; not ok when `root` cannot be read.
IoStatus list_backups(data::FileSystem& fs, const std::filesystem::path& root, const std::string& except,
                      Backups* out) {
    std::vector<std::string> names;
    if (IoStatus st = fs.list_dir(root, &names); !st.ok()) return st;
    for (const std::string& name : names) {
        std::optional<BackupName> parsed = BackupName::parse(name);
        if (!parsed || name == except) continue;
        const std::filesystem::path folder = root / name;
        data::FileKind kind{};
        if (IoStatus st = kind_of(fs, folder, &kind); !st.ok()) {
            if (st.error != ENOENT) out->unreadable.push_back(io_error("cannot read", folder, st.error));
            continue;
        }
        if (kind != data::FileKind::Folder) continue;
        BackupMark mark;
        if (std::string why = why_not_removable(fs, folder, &mark); !why.empty()) {
            out->not_complete.push_back({folder, why});
        } else {
            out->complete.push_back({mark.made, *parsed, folder});
        }
    }
    std::sort(out->complete.begin(), out->complete.end(), [](const auto& a, const auto& b) {
        return a.made != b.made ? a.made > b.made : b.name < a.name;
    });
    return {};
}

// Removes all but the newest `keep` complete backups in `root`, the one just made counted first and
// never removed.  Each goes by being renamed to a partial folder first, so that one cut short is
// finished by the next backup.  Folders named as backups that are not complete ones are named and kept.
// False when one could not be removed (said on ctx.err).
bool prune(const CommandContext& ctx, data::FileSystem& fs, const std::filesystem::path& root,
           const std::string& tag, const std::filesystem::path& made, std::size_t keep) {
    Removals removals(ctx, fs, root);
    Backups backups;
    if (IoStatus st = list_backups(fs, root, made.filename().string(), &backups); !st.ok()) {
        removals.failed(io_error("cannot read", root, st.error));
        return removals.finish();
    }
    for (const std::string& message : backups.unreadable) removals.failed(message);
    for (const auto& [folder, why] : backups.not_complete)
        ctx.out << "kept " << visible(folder.string()) << ": " << why << "\n";
    const auto& found = backups.complete;
    for (std::size_t i = found.size(); i-- > keep - 1;) {
        const std::filesystem::path& folder = found[i].folder;
        const std::filesystem::path going = root / partial_name(folder.filename().string(), tag);
        IoStatus st = fs.rename_to_new(folder, going);
        if (st.ok()) {
            removals.changed();
            st = fs.sync_dir(root);
        }
        if (!st.ok()) {
            removals.failed(io_error("cannot remove", folder, st.error));
            continue;
        }
        removals.remove(going, folder, "");
    }
    return removals.finish();
}

// Why a backup folder of the user's choosing is not made: it is missing and so is the folder it would be
// made in.  That is a drive not mounted or a path mistyped, and the backup would land unseen on whatever
// disk holds the rest of the path.  Nothing when it may be made (or making it will say what is wrong).
std::optional<std::string> missing_place(data::FileSystem& fs, std::filesystem::path folder) {
    if (!folder.has_filename()) folder = folder.parent_path();  // "a/b/"
    data::FileInfo info;
    if (IoStatus st = fs.stat(folder, &info); st.error != ENOENT) return std::nullopt;
    const std::filesystem::path parent = folder.parent_path();
    if (parent.empty()) return std::nullopt;  // in the current folder
    if (IoStatus st = fs.stat(parent, &info); st.error != ENOENT && st.error != ENOTDIR) return std::nullopt;
    return folder.string() + ": the folder " + parent.string() + " is not there (is a drive not mounted?)";
}

}  // namespace

data::Status copy_file(data::FileSystem& from_fs, const std::filesystem::path& from, data::FileSystem& to_fs,
                       const std::filesystem::path& to, std::uint64_t* copied) {
    std::unique_ptr<data::File> in, out;
    if (IoStatus st = from_fs.open(from, data::OpenMode::ReadOnly, &in); !st.ok())
        return data::Status::os(st.error, "cannot read", from);
    if (IoStatus st = to_fs.open(to, data::OpenMode::CreateReadWrite, &out); !st.ok())
        return data::Status::os(st.error, "cannot write", to);
    std::vector<char> buf(kCopyChunk);
    std::uint64_t at = 0;
    for (;;) {
        std::size_t got = 0;
        if (IoStatus st = in->read_at(at, buf.data(), buf.size(), &got); !st.ok())
            return data::Status::os(st.error, "cannot read", from);
        if (got == 0) break;
        if (IoStatus st = out->write_at(at, buf.data(), got); !st.ok())
            return data::Status::os(st.error, "cannot write", to);
        at += got;
    }
    IoStatus st = out->truncate(at);
    if (st.ok()) st = out->sync();
    if (!st.ok()) return data::Status::os(st.error, "cannot write", to);
    if (copied) *copied = at;
    return {};
}

// One line per fault of the four files in `dir`, as check prints them; empty when they are sound.
std::vector<std::string> faults_of(const std::filesystem::path& dir) {
    std::vector<std::string> faults;
    for (FileId f : kDataFiles) {
        bool present = true;
        for (const std::string& name : {data_file_name(f), key_file_name(f)}) {
            if (!std::filesystem::exists(dir / name)) {
                faults.push_back(name + ": missing");
                present = false;
            }
        }
        if (!present) continue;
        try {
            for (std::string& line : data::check_files(dir, f)) faults.push_back(std::move(line));
        } catch (const data::FatalError& e) {
            faults.push_back(describe_fatal(e));
        }
    }
    return faults;
}

bool has_data_files(const std::filesystem::path& dir) {
    return std::any_of(std::begin(kDataFiles), std::end(kDataFiles),
                       [&](FileId f) { return std::filesystem::exists(dir / data_file_name(f)); });
}

// A folder that holds none of the inventory's files.
bool holds_no_files(const std::filesystem::path& folder) {
    const std::vector<std::string> names = data::inventory_file_names();
    return std::none_of(names.begin(), names.end(),
                        [&](const std::string& name) { return std::filesystem::exists(folder / name); });
}

bool holds_backups(data::FileSystem& fs, const std::filesystem::path& folder) {
    Backups backups;
    return list_backups(fs, folder, "", &backups).ok() &&
           (!backups.complete.empty() || !backups.not_complete.empty());
}

std::optional<std::filesystem::path> newest_backup(data::FileSystem& fs, const std::filesystem::path& root) {
    Backups backups;
    if (!list_backups(fs, root, "", &backups).ok()) return std::nullopt;
    for (const auto& backup : backups.complete) {
        if (faults_of(backup.folder).empty()) return backup.folder;
    }
    return std::nullopt;
}

std::string restore_hint(const std::filesystem::path& dir, const std::filesystem::path& shown) {
    const std::optional<std::filesystem::path> found =
        newest_backup(data::FileSystem::real(), dir / "backups");
    if (!found) return {};
    const std::filesystem::path base = shown.empty() ? dir : shown;
    return "'" + homeinv_in(base) + " restore " + visible((base / "backups" / found->filename()).string()) +
           "' brings back the newest backup, the four files as they were then";
}

std::string format_backup_mark(const BackupMark& mark) {
    std::string text(kMarkFirstLine);
    text += "made " + std::to_string(mark.made) + "\n";
    for (const auto& [name, size] : mark.files) text += "file " + name + " " + std::to_string(size) + "\n";
    char check[32];
    std::snprintf(check, sizeof check, "check %016llx\n", static_cast<unsigned long long>(fnv1a(text)));
    return text + check;
}

std::optional<BackupMark> parse_backup_mark(std::string_view bytes) {
    // The check line first: it covers everything before it.
    constexpr std::size_t kCheckLine = 6 + 16 + 1;  // "check " HHHHHHHHHHHHHHHH "\n"
    if (bytes.size() < kMarkFirstLine.size() + kCheckLine || bytes.back() != '\n') return std::nullopt;
    const std::string_view body = bytes.substr(0, bytes.size() - kCheckLine);
    const std::string_view check = bytes.substr(body.size());
    if (check.substr(0, 6) != "check " || (!body.empty() && body.back() != '\n')) return std::nullopt;
    std::uint64_t sum = 0;
    for (char c : check.substr(6, 16)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        sum = sum << 4 | static_cast<std::uint64_t>(digit);
    }
    if (sum != fnv1a(body) || body.substr(0, kMarkFirstLine.size()) != kMarkFirstLine) return std::nullopt;

    // A decimal number filling the whole of `text`.
    auto number = [](std::string_view text, auto* out) {
        if (text.empty() || text[0] < '0' || text[0] > '9') return false;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
        return ec == std::errc() && end == text.data() + text.size();
    };
    BackupMark mark;
    std::string_view rest = body.substr(kMarkFirstLine.size());
    bool made = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!made) {
            if (line.substr(0, 5) != "made " || !number(line.substr(5), &mark.made)) return std::nullopt;
            made = true;
            continue;
        }
        const std::size_t space = line.rfind(' ');
        if (line.substr(0, 5) != "file " || space < 5) return std::nullopt;
        const std::string name(line.substr(5, space - 5));
        std::uint64_t size = 0;
        const std::vector<std::string> four = data::inventory_file_names();
        if (std::find(four.begin(), four.end(), name) == four.end() ||
            !number(line.substr(space + 1), &size) ||
            std::any_of(mark.files.begin(), mark.files.end(), [&](const auto& f) { return f.first == name; }))
            return std::nullopt;
        mark.files.push_back({name, size});
    }
    if (!made) return std::nullopt;
    return mark;
}

data::Status copy_into_backup(data::FileSystem& fs, const std::filesystem::path& dir,
                              const std::filesystem::path& root, std::filesystem::path* made) {
    std::string tag;
    if (data::Status st = folder_tag(fs, dir, &tag); !st.ok()) return st;
    if (data::Status st = make_folders(fs, root); !st.ok()) return st;
    const std::time_t now = std::time(nullptr);
    const std::string stamp = stamp_of(now);
    // The first free name whose partial folder can be made.
    std::filesystem::path target, partial;
    for (int n = 1;; ++n) {
        if (n > 999) return data::Status::error("cannot name a new backup in " + root.string());
        const std::string name = "homeinv-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
        target = root / name;
        data::FileKind kind{};
        if (IoStatus st = kind_of(fs, target, &kind); st.ok()) {
            continue;  // taken
        } else if (st.error != ENOENT) {
            return data::Status::os(st.error, "cannot read", target);
        }
        partial = root / partial_name(name, tag);
        IoStatus st = fs.make_dir(partial);
        if (st.error == EEXIST) continue;
        if (!st.ok()) return data::Status::os(st.error, "cannot make the folder", partial);
        break;
    }
    auto give_up = [&](const std::string& why) {
        (void)remove_backup_folder(fs, partial);
        return data::Status::error(why);
    };
    BackupMark mark;
    mark.made = static_cast<std::int64_t>(now);
    for (const std::string& name : data::inventory_file_names()) {
        data::FileInfo info;
        if (IoStatus st = fs.stat(dir / name, &info); !st.ok()) {
            if (st.error == ENOENT) continue;
            return give_up(io_error("cannot read", dir / name, st.error));
        }
        std::uint64_t size = 0;
        if (data::Status st = copy_file(fs, dir / name, fs, partial / name, &size); !st.ok())
            return give_up(st.message());
        mark.files.push_back({name, size});
    }
    // The mark last, after the copies are durable; then the folder's names; then its own name.
    if (data::Status st = write_new_file(fs, partial / kBackupMarkName, format_backup_mark(mark)); !st.ok())
        return give_up(st.message());
    if (IoStatus st = fs.sync_dir(partial); !st.ok())
        return give_up(io_error("cannot write", partial, st.error));
    if (IoStatus st = fs.rename_to_new(partial, target); !st.ok())
        return give_up(io_error("cannot name the backup", target, st.error));
    if (IoStatus st = fs.sync_dir(root); !st.ok()) {
        // Named, but perhaps not for good: taken back, so that what is said is true; under its partial
        // name again first, so that a take-back cut short leaves no incomplete folder named as a backup.
        if (fs.rename_to_new(target, partial).ok()) (void)remove_backup_folder(fs, partial);
        return data::Status::os(st.error, "cannot write", root);
    }
    *made = target;
    return {};
}

int run_backup(const CommandContext& ctx, const std::vector<std::string>& args) {
    const CommandLine command(ctx, "homeinv backup", kBackupHelp);
    CommandArgs a;
    if (std::optional<int> code = command.parse(args, {.valued = {"--keep"}, .output = false}, &a))
        return *code;
    if (a.operands.size() > 1) return command.unexpected(a.operands[1]);
    if (!a.operands.empty() && a.operands[0].empty()) return command.unexpected("");
    std::optional<std::filesystem::path> root;
    if (!a.operands.empty()) root = a.operands[0];
    std::optional<std::size_t> keep;
    if (const std::optional<std::string> value = a.value("--keep")) {
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
        if (ec != std::errc() || end != value->data() + value->size() || n == 0)
            return command.usage_error("--keep takes a number of backups, 1 or more");
        keep = n;
    }
    if (!root) root = ctx.dir / "backups";
    auto fail = [&](const std::string& message) {
        ctx.err << "homeinv backup: " << visible(message) << "\n";
        return 1;
    };
    data::FileSystem& fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    if (!a.operands.empty()) {
        if (std::optional<std::string> why = missing_place(fs, *root))
            return fail(*why + "; nothing was backed up");
    }
    if (!settle_unfinished_change(ctx, "homeinv backup")) return 1;
    if (!has_data_files(ctx.dir))
        return fail("no ITEM.DAT or LOCATION.DAT in " + ctx.dir.string() + " to back up");

    data::FileLocks lock;
    if (data::Status st = lock.take(fs, ctx.dir); !st.ok())
        return fail(st.message() + "; nothing was backed up");
    if (data::change_under_way(fs, ctx.dir))
        return fail("another program's change is under way; nothing was backed up");
    std::string tag;
    if (data::Status st = folder_tag(fs, ctx.dir, &tag); !st.ok())
        return fail(st.message() + "; nothing was backed up");
    const bool tidied = remove_dead_partials(ctx, fs, *root, tag);
    std::filesystem::path made_here;
    if (data::Status st = copy_into_backup(fs, ctx.dir, *root, &made_here); !st.ok())
        return fail(st.message() + "; nothing was backed up");
    const std::filesystem::path* made = &made_here;
    const std::vector<std::string> faults = faults_of(*made);
    for (const std::string& line : faults) ctx.out << line << "\n";
    if (!faults.empty()) {
        // Kept: it is the files as they are, the best copy there is; but old backups stay too.
        return fail("the copy in " + made->string() +
                    " has the faults listed (so have the files: run homeinv check); it is kept, but restore "
                    "refuses it");
    }
    ctx.out << "backed up to " << visible(made->string()) << "\n";
    const bool pruned = !keep || prune(ctx, fs, *root, tag, *made, *keep);
    return tidied && pruned ? 0 : 1;
}

}  // namespace homeinv::tools
