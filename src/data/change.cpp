/*
 * Wraps a set of edits to the inventory's files in a journal, so that they are kept together or
 * undone together. The database is built on the journal's file system, so its writes pass through
 * the journal. The usual order is open, begin, edits through the record buffer, then commit or
 * roll_back; open only notes which files to create or rebuild, and begin does that work once the
 * journal stands. Database calls fail either by throwing FatalError or by leaving an error code,
 * and guarded and checked turn the two into a Status. The free functions settle a journal left by
 * an earlier change and word the messages.
 */
#include "data/change.h"

#include <algorithm>
#include <cerrno>

#include "data/check.h"
#include "data/datafile.h"
#include "data/declarations.h"
#include "data/journal.h"
#include "data/keyed_file.h"

namespace homeinv::data {

namespace {

std::vector<std::filesystem::path> inventory_paths(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const std::string& name : inventory_file_names()) out.push_back(dir / name);
    return out;
}

// Runs a call of the keyed files, turning what it throws into a Status.
template <typename Call>
Status guarded(Call call) {
    // Only FatalError is caught; another exception, such as one from std::filesystem, passes
    // through to the caller.
    try {
        return call();
    } catch (const FatalError& e) {
        // A fatal error may carry code 0, which elsewhere here means no error, so -1 stands in for
        // it.
        return Status::error(describe_fatal(e), e.code() == 0 ? -1 : e.code());
    }
}

}  // namespace

std::string count_of(std::uint64_t n, std::string_view singular, std::string_view plural) {
    return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

std::string data_file_name(FileId file) {
    return std::string(declaration(file).dos_name);
}

std::string key_file_name(FileId file) {
    return data::key_file_name(declaration(file).dos_name, 1);
}

// The two key codes name the key file and the others the data file. The message falls back in
// steps: the given text, then the code's own text, then "ERROR" with the number.
std::string describe_error(FileId file, int code, const std::string& text) {
    const bool about_key = code == err::kKeyFileMustBeRebuilt || code == err::kInvalidKeyFile;
    std::string message = text.empty() ? error_text(code) : text;
    if (message.empty()) message = "ERROR " + std::to_string(code);
    return (about_key ? key_file_name(file) : data_file_name(file)) + ": " + message;
}

std::string describe_fatal(const FatalError& error) {
    std::string file = std::filesystem::path(error.file()).filename().string();
    std::string line = file.empty() ? std::string() : file + ": ";
    line += error.message();
    // The code's text once: a message that already names it ("ERROR IN CREATE (ACCESS DENIED (...))")
    // is not followed by it again.
    std::string code_text = error_text(error.code());
    if (!code_text.empty() && error.message().find(code_text) == std::string::npos)
        line += " (" + code_text + ")";
    return line;
}

// Returns an empty string both for agreement and for a file that is not open, so an empty result
// alone does not prove that the keys were compared.
std::string key_count_fault(Database& db, FileId file) {
    if (!db.is_open(file)) return {};
    const KeyCounts counts = db.key_counts(file);
    if (counts.agree()) return {};
    const bool items = file == FileId::ITEM;
    return db.file(file).key(counts.key).path().filename().string() + ": holds " +
           count_of(counts.entries, "entry", "entries") + " for " +
           count_of(counts.records, items ? "item" : "room", items ? "items" : "rooms") + " in " +
           data_file_name(file) + " (homeinv check --repair rebuilds it)";
}

// Uses the error text that the failed read left in db, so call it before another operation
// replaces that state.
std::string unreadable_record(Database& db, FileId file) {
    const std::uint32_t recno = db.file(file).key_record();
    return data_file_name(file) + ": record " + std::to_string(recno) + ", named by " + key_file_name(file) +
           ": " + db.ERROR_TEXT() + " (homeinv check --repair rebuilds the key)";
}

bool change_under_way(FileSystem& fs, const std::filesystem::path& dir) {
    return inspect_journal(fs, dir).found;
}

Status settle_earlier_change(FileSystem& fs, const std::filesystem::path& dir, EarlierChange what,
                             std::vector<std::string>* said, bool check_after_refusal) {
    // Report only inspects: the journal and the files stay as they are, and finding a journal is
    // itself the refusal.
    if (what == EarlierChange::Report) {
        const JournalState j = inspect_journal(fs, dir);
        if (!j.found) return {};
        said->push_back(j.message());
        return Status::error(j.message());
    }
    const JournalRecovery r =
        recover_journal(fs, dir, inventory_file_names(),
                        {dir / data_file_name(FileId::ITEM), dir / data_file_name(FileId::LOCATION)});
    if (!r.found) return {};
    said->push_back(r.message);
    // A journal still in use may come without an error code, so EWOULDBLOCK is supplied. A real
    // error code takes precedence over it.
    if (r.error != 0 || r.in_use) return Status::error(r.message, r.error != 0 ? r.error : EWOULDBLOCK);
    // Reaching this point without a refusal means that the earlier change was dealt with, and the
    // files can be used.
    if (!r.refused || !check_after_refusal) return {};
    // A journal not played back may stand beside files that a change left half done: they are used
    // only when they check out.
    for (FileId f : {FileId::ITEM, FileId::LOCATION}) {
        if (!std::filesystem::exists(dir / data_file_name(f))) continue;
        // check_files returns the faults it finds, so an empty result lets the loop go on; the
        // first file with faults ends it, and a later one is then not checked.
        if (!check_files(dir, f, &fs).empty()) {
            said->push_back(data_file_name(f) +
                            " does not check out beside it: homeinv check lists the faults");
            return Status::error(said->back());
        }
    }
    return {};
}

Status FileLocks::take(FileSystem& fs, const std::filesystem::path& dir) {
    for (FileId f : {FileId::ITEM, FileId::LOCATION}) {
        const std::filesystem::path path = dir / data_file_name(f);
        std::unique_ptr<File> file;
        IoStatus st = fs.open(path, OpenMode::ReadWrite, &file);
        // A missing data file has nothing to lock and is no failure. With both missing, take
        // succeeds and holds no lock.
        if (st.error == ENOENT) continue;
        if (st.ok()) st = file->lock();
        if (st.error == EWOULDBLOCK)
            return Status::error("the files are in use by another program (is homeinv running?)", st.error);
        if (!st.ok()) return Status::os(st.error, "cannot lock", path);
        // The open File carries the lock, so it is kept here until the FileLocks object goes. If
        // the second file fails, the lock on the first stays held until then too.
        held_.push_back(std::move(file));
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------

Change::Change(ChangeOptions options) : options_(std::move(options)) {
    // The layers are base file system, journal, database. The database keeps a plain pointer to
    // the journal, so the journal must be made first and outlive it.
    FileSystem& base = options_.fs ? *options_.fs : FileSystem::real();
    journal_ = std::make_unique<JournalFileSystem>(base, options_.dir, inventory_paths(options_.dir));
    DatabaseOptions o;
    o.dir = options_.dir;
    o.fs = journal_.get();
    o.read_only = options_.read_only;
    o.build_run_entries = options_.build_run_entries;
    db_ = std::make_unique<Database>(o);
}

Change::~Change() {
    // A destructor cannot return a Status, so a failed undo goes unreported here; call roll_back
    // first when the outcome matters.
    if (journal_->active()) (void)journal_->rollback();
    db_.reset();  // the files close before the journal goes
}

bool Change::is_open(FileId file) const {
    return db_->is_open(file);
}

// to_build_ is not emptied by begin, so the answer stays true before and after the rebuild. The
// cast is needed because the database is reached through a non-const reference.
bool Change::has_records_file(FileId file) const {
    // OPEN leaves a data file whose keys must be rebuilt closed: it is there all the same.
    return const_cast<Database&>(*db_).file(file).data().is_open() ||
           std::find(to_build_.begin(), to_build_.end(), file) != to_build_.end();
}

// Stops at the first file that fails, leaving those before it open. With IfMissing::Create, a
// missing data file or a stale key file is queued for begin instead of failing, and the loop goes
// on to the next file.
Status Change::open(std::initializer_list<FileId> files, IfMissing missing) {
    return guarded([&]() -> Status {
        for (FileId f : files) {
            db_->OPEN(f);
            const int code = db_->ERROR_CODE();
            const bool create = missing == IfMissing::Create;
            if (code == err::kFileNotFound && create) {
                to_create_.push_back(f);
                continue;
            }
            if (code == err::kKeyFileMustBeRebuilt && create) {
                to_build_.push_back(f);
                continue;
            }
            // In read-only mode kFileOpenedReadOnly is the expected outcome, not a failure; in a
            // writing change the same code is refused.
            if (code != 0 && !(options_.read_only && code == err::kFileOpenedReadOnly)) {
                std::string message = describe_error(f, code, db_->ERROR_TEXT());
                if (code == err::kKeyFileMustBeRebuilt) message += " (homeinv check --repair rebuilds it)";
                return Status::error(message, code);
            }
            if (std::string fault = key_count_fault(*db_, f); !fault.empty()) return Status::error(fault);
            opened_.push_back(f);
        }
        return Status();
    });
}

Status Change::begin() {
    // A dry run ends here: the queued work goes into the notes as "would create" or "would
    // rebuild", and no journal is written.
    if (options_.read_only) {
        for (FileId f : to_create_) notes_.push_back("would create " + data_file_name(f));
        for (FileId f : to_build_) notes_.push_back("would rebuild " + key_file_name(f));
        return {};
    }
    // The journal must stand before the first CREATE or BUILD below, or those writes could not be
    // undone.
    if (IoStatus st = journal_->begin(options_.name); !st.ok()) {
        if (st.error == EWOULDBLOCK || st.error == EEXIST)
            return Status::error("another change is under way in this folder", st.error);
        if (st.error == ELOOP)
            return Status::error(
                "the inventory's files are symbolic links; a change is made only in the "
                "folder's own files",
                st.error);
        return Status::os(st.error, "cannot write", options_.dir / kJournalName);
    }
    // Set before the files are created, so that a failure below leaves a change that counts as
    // begun, which roll_back or the destructor then undoes.
    begun_ = true;
    return guarded([&]() -> Status {
        // Missing files are created and missing key files rebuilt, as the program does at start.
        for (FileId f : to_create_) {
            db_->CREATE(f);
            if (Status st = checked(data_file_name(f)); !st.ok()) return st;
            notes_.push_back("created " + data_file_name(f));
        }
        for (FileId f : to_build_) {
            db_->BUILD(f);
            if (Status st = checked(key_file_name(f)); !st.ok()) return st;
            notes_.push_back("rebuilt " + key_file_name(f));
        }
        return Status();
    });
}

Status Change::commit() {
    // Committing a change that is read-only or was not begun succeeds and does nothing. When the
    // journal's commit fails, begun_ stays true and the caller is expected to call roll_back.
    if (options_.read_only || !begun_) return {};
    if (IoStatus st = journal_->commit(); !st.ok())
        return Status::error("the change could not be made durable: " + os_error_text(st.error), st.error);
    begun_ = false;
    return {};
}

Status Change::roll_back(const Status& failure) {
    // With nothing to undo, the caller's failure comes back unchanged, so this can be called after
    // a failed open or begin as well.
    if (options_.read_only || !journal_->active()) return failure;
    const IoStatus st = journal_->rollback();
    begun_ = false;
    if (st.ok()) return failure;
    // Remembered apart from the journal's own state, so that unfinished() stays true after a
    // failed undo even if the journal no longer counts as active.
    undo_failed_ = true;
    return Status::error(failure.message() + "; undoing it failed too (" + os_error_text(st.error) + "): " +
                             kJournalName + " is kept, and the next homeinv, check or import undoes it",
                         failure.code());
}

bool Change::unfinished() const {
    return journal_->active() || undo_failed_;
}

Status Change::checked(const std::string& file_name) {
    if (db_->ERROR_CODE() == 0) return {};
    return Status::error(file_name + ": " + db_->ERROR_TEXT(), db_->ERROR_CODE());
}

Status Change::lock_files() {
    // Locks first, then the look for a journal: in the other order, a journal could appear between
    // the two steps and go unseen.
    if (Status st = locks_.take(*journal_, options_.dir); !st.ok()) return st;
    if (inspect_journal(*journal_, options_.dir).found)
        return Status::error("another program's change is under way in this folder", EEXIST);
    return {};
}

FileSystem& Change::file_system() {
    return *journal_;
}

Status Change::read_data_file(FileId file, const std::function<void(DataFile&)>& read) {
    return guarded([&]() -> Status {
        DataFile& data = db_->file(file).data();
        // Closes the data file only if this call opened it, on a return and also when `read`
        // throws; a file that was already open stays open for the rest of the change.
        struct Closer {
            DataFile* data;
            ~Closer() {
                if (data) data->close();
            }
        } closer{nullptr};
        if (!data.is_open()) {
            // A missing file is a success in which `read` is not called, so the caller must set
            // its result beforehand, as records() does with 0.
            if (!std::filesystem::exists(data.path())) return Status();
            const int code = data.open(true);
            if (code != 0 && code != err::kFileOpenedReadOnly)
                return Status::error(describe_error(file, code, error_text(code)), code);
            closer.data = &data;
        }
        read(data);
        return Status();
    });
}

Status Change::records(FileId file, std::uint64_t* count) {
    *count = 0;
    return read_data_file(file, [&](DataFile& data) {
        // Deleted slots still count as slots in use, so they are taken off: 10 in use with 3
        // deleted gives 7. The min keeps a header claiming 12 deleted of 10 at 0 instead of
        // wrapping round to a huge unsigned number.
        const DataHeader& h = data.header();
        *count = h.slots_in_use() - std::min(h.deleted(), h.slots_in_use());
    });
}

// Key index 0 is the first key, whose file name carries the number 1. A file that is not open
// reports 0 entries and no error.
Status Change::entries(FileId file, std::uint64_t* count) {
    *count = db_->is_open(file) ? db_->file(file).key(0).header().entries() : 0;
    return {};
}

Status Change::scan(FileId file, const std::function<void(std::uint32_t, const std::uint8_t*)>& visit) {
    return scan_blocks(file, [&](const SlotBlock& block) {
        for (std::uint32_t i = 0; i < block.count; ++i) {
            // A null record marks a slot that is not shown. The record number is the block's first
            // plus the offset: with first 101 and i = 4, it is 105.
            if (const std::uint8_t* record = block.record(i)) visit(block.first + i, record);
        }
    });
}

Status Change::scan_blocks(FileId file, const std::function<void(const SlotBlock&)>& visit) {
    return read_data_file(file, [&](DataFile& data) { data.scan_blocks(visit); });
}

Status Change::each_in_key_order(KeyId key, const std::function<bool()>& each, KeyOrder how) {
    return guarded([&]() -> Status {
        // Switches read-ahead off again on each way out, a throw or an early stop included. When
        // it was not asked for, the database's setting is left alone.
        struct ReadAhead {
            Database& db;
            FileId file;
            bool on;
            ~ReadAhead() {
                if (on) db.set_read_ahead(file, false);
            }
        } read_ahead{*db_, key.file, how.read_ahead};
        if (how.read_ahead) db_->set_read_ahead(key.file, true);
        // SET with the key given twice starts at the value in the record buffer; with one argument
        // it starts at the beginning of the key's order.
        if (how.from_buffer) {
            db_->SET(key, key);
        } else {
            db_->SET(key);
        }
        // The end is tested before NEXT, so an empty file calls `each` not once and still
        // succeeds.
        while (!db_->EOF_(key.file)) {
            db_->NEXT(key.file);
            // Past the last entry: nothing follows.
            if (db_->ERROR_CODE() == err::kRecordNotAvailable && db_->EOF_(key.file)) break;
            // Here the key led to a record that could not be read, so the reading ends with an
            // error naming it rather than skipping the record.
            if (db_->ERROR_CODE() != 0)
                return Status::error(unreadable_record(*db_, key.file), db_->ERROR_CODE());
            if (!each()) break;
        }
        return Status();
    });
}

Status Change::each_with_key(KeyId key, const std::function<void()>& visit) {
    KeyedFile& file = db_->file(key.file);
    // Copied before the reading starts, because NEXT overwrites the record buffer that the value
    // comes from.
    const std::vector<std::uint8_t> value = file.key_value(key.index);
    return each_in_key_order(key,
                             [&] {
                                 // Equal keys stand next to each other in key order, so the first
                                 // different one ends the reading. The buffer then holds that
                                 // other record, not the last match.
                                 if (file.key_value(key.index) != value) return false;
                                 visit();
                                 return true;
                             },
                             {.from_buffer = true});
}

Status Change::get(FileId file, std::uint32_t recno) {
    return guarded([&] {
        db_->GET(file, recno);
        return checked(data_file_name(file));
    });
}

Status Change::find(KeyId key, bool* found) {
    return guarded([&] {
        db_->GET(key);
        *found = db_->ERROR_CODE() == 0;
        // Not finding the record is an answer, not a failure: the Status is ok and *found is
        // false. With another error *found is false too, so test the Status first.
        if (db_->ERROR_CODE() == err::kRecordNotFound) return Status();
        return checked(data_file_name(key.file));
    });
}

Status Change::add(FileId file) {
    return call(&Database::ADD, file, data_file_name(file));
}

// Records added this way are not in the keys, so reading in key order misses them until build()
// has run.
Status Change::add_unkeyed(FileId file) {
    return call(&Database::add_without_keys, file, data_file_name(file));
}

Status Change::put(FileId file) {
    return call(&Database::PUT, file, data_file_name(file));
}

Status Change::remove(FileId file) {
    return call(&Database::DELETE, file, data_file_name(file));
}

// Errors are reported against the key file, since that is what BUILD writes anew from the records.
Status Change::build(FileId file) {
    return call(&Database::BUILD, file, key_file_name(file));
}

// Shared path of the five calls above: the error state is read straight after the operation,
// before another call can replace it, and a thrown FatalError comes back as a Status as well.
Status Change::call(void (Database::*op)(FileId), FileId file, const std::string& file_name) {
    return guarded([&] {
        ((*db_).*op)(file);
        return checked(file_name);
    });
}

}  // namespace homeinv::data
