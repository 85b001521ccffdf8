// One change over the inventory's files, all or nothing, as the companion commands make them: the face
// through which a command opens the files, takes their locks, begins, commits or rolls back, and reads
// and writes records, every call returning a Status.
//
//   Change change({.dir = dir, .name = "import"});
//   Status st = change.open({FileId::ITEM, FileId::LOCATION}, IfMissing::Create);
//   if (st.ok()) st = change.begin();          // the journal is written: from here all or nothing
//   ... change.add(FileId::ITEM) ...
//   if (st.ok()) st = change.commit();
//   if (!st.ok()) st = change.roll_back(st);   // also what the destructor does
//
// The change's name is written into the journal, so that another program that meets it can say what
// is running or was cut short ("an import is running in this folder").  Its messages name files, never
// a command: the command says who it is and what it left undone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/files.h"
#include "data/fs.h"
#include "data/status.h"

namespace homeinv::data {

class DataFile;
class JournalFileSystem;

struct ChangeOptions {
    std::filesystem::path dir = ".";
    FileSystem* fs = nullptr;     // nullptr: the real file system
    std::string name = "change";  // "import", "restore", "room rename"
    // Only reads: the files opened read-only and without their locks (a running homeinv goes on), and
    // begin() and commit() write nothing.  For the commands that read, and for dry runs.
    bool read_only = false;
    std::size_t build_run_entries = 0;
};

// What open() does with a data file that is not there and a key file that must be rebuilt: refuses
// them, or creates and rebuilds them at begin(), inside the change, as the program does at start.
enum class IfMissing { Refuse, Create };

// What a command does with a journal that an earlier change left: undoes it (a command that writes, or
// check), or only says so (a command that reads).
enum class EarlierChange { Undo, Report };

// Settles the journal of an earlier change in `dir`, if there is one, saying what it found in `said`
// (one line each).  Not ok when the files must not be used now: the change is still running, it could
// not be undone, it did not finish and `what` is Report, or its journal was refused (not the
// inventory's, set aside unplayed) and the files beside it do not check out (unless `check_after_refusal`
// is false: the caller checks them itself).
Status settle_earlier_change(FileSystem& fs, const std::filesystem::path& dir, EarlierChange what,
                             std::vector<std::string>* said, bool check_after_refusal = true);

// Whether a change's journal is in `dir`: a change running there, or one cut short (settle it first).
bool change_under_way(FileSystem& fs, const std::filesystem::path& dir);

// "1 item", "3 items": the counts of the messages.
std::string count_of(std::uint64_t n, std::string_view singular, std::string_view plural);

// The file names of one file of the inventory, and their messages: "ITEM.DAT: FILE NOT FOUND".
std::string data_file_name(FileId file);
std::string key_file_name(FileId file);
std::string describe_error(FileId file, int code, const std::string& text);
std::string describe_fatal(const FatalError& error);
// "ITEM.K01: holds 0 entries for 45 items in ITEM.DAT (homeinv check --repair rebuilds it)", or empty
// when the file's keys agree with its records (or it is not open).
std::string key_count_fault(Database& db, FileId file);
// A read in key order that failed: "ITEM.DAT: record 5, named by ITEM.K01: RECORD NOT FOUND (...)".
std::string unreadable_record(Database& db, FileId file);

// The locks of the inventory's data files, held while it lives: what keeps every other program off the
// files without opening them as keyed files (they may be damaged).
class FileLocks {
  public:
    // Not ok when another program holds them ("the files are in use by another program (is homeinv
    // running?)") or they cannot be opened.
    Status take(FileSystem& fs, const std::filesystem::path& dir);

  private:
    std::vector<std::unique_ptr<File>> held_;
};

class Change {
  public:
    explicit Change(ChangeOptions options);
    ~Change();  // a change begun and not committed is rolled back
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    // Opens each file with its keys: OPEN's checks, then the keys' entry counts against the records
    // (a disagreement is refused with the repair hint).  Nothing is written.
    Status open(std::initializer_list<FileId> files, IfMissing missing = IfMissing::Refuse);
    // Writes the journal: from here every change is one.  Then creates the files open() found missing
    // and rebuilds the keys it found to be rebuilt (read-only, it only says it would).
    Status begin();
    Status commit();
    // Undoes the change and returns `failure`, or `failure` and the undo's own failure (the journal then
    // stays for the next program to finish).
    Status roll_back(const Status& failure);
    // Begun and neither committed nor undone: under way, or its undo failed and its journal is left
    // beside the files for the next program to finish.  What the files held before is still needed.
    bool unfinished() const;

    // What open() and begin() did or, in a dry run, would do: "created ITEM.DAT", "rebuilt ITEM.K01".
    const std::vector<std::string>& notes() const { return notes_; }
    bool read_only() const { return options_.read_only; }

    // The files and their record buffers, for what the calls below do not cover (the buffers' fields,
    // reading in key order one step at a time, POINTER).
    Database& db() { return *db_; }
    bool is_open(FileId file) const;
    // The data file is there: open with its keys, or (its keys to be rebuilt at begin) closed until then.
    bool has_records_file(FileId file) const;

    // The records: their number in the data file's header (read also when its keys are to be rebuilt),
    // and key 1's entries.
    Status records(FileId file, std::uint64_t* count);
    Status entries(FileId file, std::uint64_t* count);
    // Every record that a reading in key order shows (active, its key not blank), by slot, with its
    // bytes: the data file read in large blocks.  A data file whose keys are to be rebuilt is read too.
    Status scan(FileId file,
                const std::function<void(std::uint32_t recno, const std::uint8_t* record)>& visit);
    // The same reading a block of slots at a time, for a search of every record (SlotBlock::record are
    // the records shown).
    Status scan_blocks(FileId file, const std::function<void(const SlotBlock&)>& visit);
    // The records in the order of `key`, each read into the record buffer; `each` returns false to stop.
    struct KeyOrder {
        bool from_buffer = false;  // from the first at or after the value in the record buffer
        bool read_ahead = false;   // records read in batches: for a reading of the whole file
    };
    Status each_in_key_order(KeyId key, const std::function<bool()>& each, KeyOrder how);
    Status each_in_key_order(KeyId key, const std::function<bool()>& each) {
        return each_in_key_order(key, each, {});
    }
    // Every record whose `key` equals the value in the record buffer (in every spelling the key takes for
    // one), in key order, each read into the record buffer for `visit`.
    Status each_with_key(KeyId key, const std::function<void()>& visit);

    // For a change that writes whole files (a restore): the files' locks, taken without opening them as
    // keyed files, instead of open(); and the file system through which a write is part of the change.
    Status lock_files();
    FileSystem& file_system();

    // Changes, through the record buffer.
    Status get(FileId file, std::uint32_t recno);
    Status find(KeyId key, bool* found);  // the first record whose key equals the buffer's value
    Status add(FileId file);
    Status add_unkeyed(FileId file);  // many records at once: build() follows
    Status put(FileId file);          // the current record
    Status remove(FileId file);       // the current record
    Status build(FileId file);

  private:
    Status checked(const std::string& file_name);  // the error state of the last call
    Status call(void (Database::*op)(FileId), FileId file, const std::string& file_name);
    // Runs `read` on the data file: open already, or opened alone and read-only for it (its keys to be
    // rebuilt, or a file the change did not open).  Nothing is read of a file that is not there.
    Status read_data_file(FileId file, const std::function<void(DataFile&)>& read);

    ChangeOptions options_;
    std::unique_ptr<JournalFileSystem> journal_;
    std::unique_ptr<Database> db_;
    FileLocks locks_;
    std::vector<FileId> to_create_, to_build_, opened_;
    std::vector<std::string> notes_;
    bool begun_ = false;
    bool undo_failed_ = false;
};

}  // namespace homeinv::data
