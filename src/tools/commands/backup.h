// Making a backup folder of the inventory's files, for backup itself and for the commands that back the
// files up before they change them.
//
// A backup is a folder ROOT/homeinv-YYYYMMDD-HHMMSS (a number added, "-2", for a second one within the
// same second) holding the files as they were and HOMEINV.BAK, the mark that backup made the folder and
// finished it.  The mark is written last, after the copies are durable, and the folder gets its name
// only after the mark is durable: a folder of that name with a sound mark is a complete backup.
// `backup --keep` removes only such folders, and only while they hold exactly what their mark lists.
// Older backups have no mark; restore takes them as it takes any folder of the four files.
//
// HOMEINV.BAK, version 1: lines of text, each ended by "\n", in this order and nothing after
//   LINE                      CONTENT
//   homeinv backup 1          what the file is, and the version of its layout
//   made SECONDS              when the backup was made: seconds since 1970-01-01 00:00 UTC, in decimal
//   file NAME SIZE            one per file the backup holds: NAME one of ITEM.DAT, ITEM.K01, LOCATION.DAT,
//                             LOCATION.K01, each at most once; SIZE its length in bytes, in decimal
//   check HHHHHHHHHHHHHHHH    FNV-1a (64 bits) of every byte before this line, 16 lower-case hex digits
// A mark that does not read exactly so is damaged (or of a later layout) and makes no backup.
//
// While it is made, the folder is ROOT/.NAME.TAG.partial, NAME the name it is to get and TAG naming the
// inventory's folder by its device and inode numbers in hex (".homeinv-20240131-235959.803-1a2b3c.partial");
// a backup that --keep removes is first renamed so too.  Every maker of such a folder holds the
// inventory's locks until it has renamed or removed it, so one found by a later backup of the same
// inventory, which holds the locks then, was left by a backup cut short, and is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/fs.h"
#include "data/status.h"

namespace homeinv::tools {

inline constexpr const char* kBackupMarkName = "HOMEINV.BAK";

// What HOMEINV.BAK says.
struct BackupMark {
    std::int64_t made = 0;                                     // seconds since 1970, UTC
    std::vector<std::pair<std::string, std::uint64_t>> files;  // name and size, in the order copied
};

std::string format_backup_mark(const BackupMark& mark);
// Nothing when the bytes are not a sound mark of this layout.
std::optional<BackupMark> parse_backup_mark(std::string_view bytes);

// Copies the inventory's files of `dir` that are there into a new backup folder in `root`, under a
// temporary name until complete.  The caller holds the files' locks.  Returns the folder made, or nothing
// with *error set.
data::Status copy_into_backup(data::FileSystem& fs, const std::filesystem::path& dir,
                              const std::filesystem::path& root, std::filesystem::path* made);

// The newest backup in `root` that restore takes: a folder backup made and completed (its mark sound, it
// holding just the files the mark lists), whose files check out; the newest by the time in the marks,
// then by name.  Nothing when there is none or `root` cannot be read.
// Copies the bytes of one file over another (created when missing, cut to the same length), and syncs
// the copy; *copied is set to its length.  The two file systems differ for a restore, which writes
// through its change.
data::Status copy_file(data::FileSystem& from_fs, const std::filesystem::path& from, data::FileSystem& to_fs,
                       const std::filesystem::path& to, std::uint64_t* copied = nullptr);
// One line per fault of the four files in `dir`, as check prints them; empty when they are sound.
std::vector<std::string> faults_of(const std::filesystem::path& dir);
// Whether `dir` holds a data file, or none of the inventory's files.
bool has_data_files(const std::filesystem::path& dir);
bool holds_no_files(const std::filesystem::path& folder);
// Whether `folder` holds backups (complete or not): the folder of the backups rather than one of them.
bool holds_backups(data::FileSystem& fs, const std::filesystem::path& folder);

std::optional<std::filesystem::path> newest_backup(data::FileSystem& fs, const std::filesystem::path& root);

// For files no repair can mend: "'homeinv restore BACKUP' brings back the newest backup, the four files as
// they were then", the newest backup in DIR/backups, the command given as the user runs it on the files
// of `shown` (DIR when empty: see homeinv_in()); empty when there is no such backup.
std::string restore_hint(const std::filesystem::path& dir, const std::filesystem::path& shown = {});

}  // namespace homeinv::tools
