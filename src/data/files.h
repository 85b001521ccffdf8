// The two declared keyed files, ITEM and LOCATION, their record buffers, and the file operations the
// procedures use, named as the procedures name them.
//
// Every operation works through the file's record buffer and sets the error state that ERROR_CODE()
// and ERROR_TEXT() report (code 0 and a blank text on success).  Errors the procedures are not meant
// to handle (a damaged file, a failed read or write) are fatal: they throw FatalError, which main()
// turns into the error report and exit code 255.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/errors.h"
#include "data/options.h"
#include "data/record.h"
#include "data/slot_block.h"

namespace homeinv::data {

class KeyedFile;  // data/keyed_file.h: one data file and its key files

// Whether an open file's key files hold one entry for each of its records (a record whose key value is
// blank is in no key).  A change cut short between the data file and a key file leaves a key an entry
// short or over, and a damaged header miscounts: reading in key order would leave records out.
struct KeyCounts {
    int key = -1;               // the first key that disagrees; -1 when every key agrees
    std::uint64_t entries = 0;  // the entry count in its header
    std::uint64_t records = 0;  // the records it should hold
    bool agree() const { return key < 0; }
};

class Database {
  public:
    explicit Database(DatabaseOptions options = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The record buffers, one per file, shared by every procedure.
    ItemRecord ITE;
    LocationRecord LOC;

    // The error state of the last file operation.
    int ERROR_CODE() const { return error_code_; }
    std::string ERROR_TEXT() const;  // blank when ERROR_CODE() is 0

    // Opening, creating, rebuilding.
    void OPEN(FileId file);
    void CREATE(FileId file);
    void BUILD(FileId file);
    bool is_open(FileId file) const;
    // The key files' entry counts against the data file's records (file open with its keys).  Counts
    // equal to the active records need no more; otherwise the records are counted.  Reads, never writes.
    KeyCounts key_counts(FileId file);

    // Changes, through the record buffer.  Each is committed to disk before it returns.
    void ADD(FileId file);
    void PUT(FileId file);
    void DELETE(FileId file);
    // ADD without the key entries, for many records at once: the key files stay as they were, and a
    // BUILD must follow before the file is read in key order or changed otherwise.
    void add_without_keys(FileId file);

    // Reads into the record buffer.
    void GET(FileId file, std::int64_t recno);  // GET(file, 0) reads nothing and leaves no current record
    void GET(KeyId key);                        // first record whose key equals the buffer's key value

    // Reading in key order.
    void SET(KeyId key);                                        // before the first / after the last
    void SET(KeyId key, KeyId value_from);                      // before the first entry >= buffer's value
    void SET(KeyId key, KeyId value_from, std::int64_t recno);  // at (buffer's value, recno)
    void NEXT(FileId file);
    void PREVIOUS(FileId file);
    void SKIP(FileId file, int count);
    std::int64_t POINTER(FileId file) const;  // current record number, 0 when none
    bool EOF_(FileId file) const;  // no record follows the one last read (true when empty); EOF is a C macro
    bool BOF(FileId file) const;   // no record precedes the one last read (true when empty)
    void CACHE(KeyId key, double fraction);     // keep key nodes in memory; changes no byte on disk
    void set_read_ahead(FileId file, bool on);  // NEXT reads whole batches of records ahead (see KeyedFile)

    // Reading in slot order, for a search of every record: the data file read from its first slot to
    // its last in large reads, each block of slots handed to `visit` as the file holds it (the records a
    // reading in key order shows are SlotBlock::record).  Leaves the record buffer, the current record
    // and the read position in key order as they were.  Fatal when the key does not hold one entry for
    // each record shown.
    void scan(FileId file, const std::function<void(const SlotBlock&)>& visit);

    // Record buffer helpers.
    void CLEAR(FileId file);            // strings blank, numbers 0
    void clear_to_lowest(FileId file);  // every byte of text 0, numbers their lowest value

    KeyedFile& file(FileId id);
    const DatabaseOptions& options() const { return options_; }

  private:
    DatabaseOptions options_;
    std::unique_ptr<KeyedFile> files_[2];
    int error_code_ = 0;
    friend class KeyedFile;
};

}  // namespace homeinv::data
