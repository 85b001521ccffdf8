// One keyed file: its data file and its key files, the current record and the read position in key order.
// A generic class driven by a declaration; the Database holds one for ITEM and one for LOCATION.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "data/datafile.h"
#include "data/declarations.h"
#include "data/keyfile.h"
#include "data/options.h"

namespace homeinv::data {

class KeyedFile {
  public:
    KeyedFile(const FileDecl& decl, const DatabaseOptions& options, std::uint8_t* buffer);

    const FileDecl& decl() const { return decl_; }
    DataFile& data() { return data_; }
    KeyFile& key(int i) { return *keys_[static_cast<std::size_t>(i)]; }
    int key_count() const { return static_cast<int>(keys_.size()); }
    bool is_open() const { return data_.is_open() && keys_open(); }

    // Each returns the error code of the operation (0 = done); faults nobody handles throw FatalError.
    int OPEN();
    // The last OPEN was refused by a key file: the data file itself passed its checks.
    bool key_file_refused() const { return key_file_refused_; }
    int CREATE();
    int BUILD();
    int ADD(bool with_keys = true);
    int PUT();
    int DELETE();
    int GET(std::int64_t recno);
    int GET_BY_KEY(int key);
    int SET(int key);
    int SET(int key, const std::uint8_t* value, std::uint32_t recno);
    int NEXT();
    int PREVIOUS();
    int SKIP(int count);
    std::int64_t POINTER() const { return has_current_ ? current_ : 0; }
    // The record number of the key entry NEXT or PREVIOUS reached last, also when reading its record
    // failed (to name the record in a message).
    std::uint32_t key_record() const { return cursor_.recno; }
    bool EOF_() const { return eof_; }
    bool BOF() const { return bof_; }
    void CACHE(int key, double fraction);
    // Reads the data file in slot order, a large block of slots at a time, for a search of every record
    // (Database::scan).  Fatal 38 when the first key's entries are not one for each record it shows.
    int scan(const std::function<void(const SlotBlock&)>& visit);
    // For reading the whole file forward in key order: NEXT then reads the records of the entries
    // ahead in batches, in slot order, in a few large reads.  Any change drops what was read ahead.
    void set_read_ahead(bool on);
    void CLEAR();
    void clear_to_lowest();

    // The encoded key value of the record buffer.
    std::vector<std::uint8_t> key_value(int key) const;
    void key_value(int key, std::uint8_t* out) const;  // out holds the key's length

  private:
    enum class Mode { Ends, Around, Current, BeforeFirst, AfterLast };
    struct Cursor {
        Mode mode = Mode::Ends;
        int key = 0;
        std::vector<std::uint8_t> value;  // the anchor entry: (value, recno)
        std::uint32_t recno = 0;
        Loc hint;  // where the anchor was, valid while the tree's version is unchanged
        std::uint64_t version = 0;
        std::uint64_t moves = 0;  // moves since the last SET: a bound against looping sibling chains
    };

    bool keys_open() const;
    void ensure_open();
    void close_all();
    void reset_position();
    int read_record(std::uint32_t n);
    // The code of reading the record of a key entry (value, recno): a record missing or unlike its entry
    // is fatal 38.
    int entry_record(int read, int key, const std::uint8_t* value, std::uint32_t recno);
    Loc locate(bool forward);
    void land(Loc at);
    void count_move();
    void update_marks(std::uint32_t recno);
    bool entry_is_anchor(Loc at);
    int refuse_write() const;
    // PUT and DELETE: the current record's slot as stored, or the code that refuses the change.
    int read_current_for_change(SlotPrefix* stored, std::vector<std::uint8_t>* old);

    const FileDecl& decl_;
    DatabaseOptions options_;
    std::uint8_t* buffer_;
    DataFile data_;
    std::vector<std::unique_ptr<KeyFile>> keys_;

    bool has_current_ = false;
    bool key_file_refused_ = false;
    std::uint32_t current_ = 0;
    SlotPrefix current_prefix_;
    Cursor cursor_;
    bool eof_ = true;
    bool bof_ = true;
    // Room for reads, so that reading allocates nothing: two key values (the longest is 255 bytes) and
    // a record.
    std::array<std::uint8_t, 2 * 256> key_scratch_{};
    std::vector<std::uint8_t> record_scratch_;

    // The records read ahead for NEXT: the entries after the position, in key order, and their slots.
    struct Window {
        std::vector<std::uint32_t> recnos;  // in key order
        std::vector<std::uint32_t> at;      // where each one's slot is in `slots` (kNone: unreadable)
        std::vector<std::uint32_t> sorted;  // the slot numbers to read, ascending
        std::vector<std::uint8_t> slots;    // their bytes, in that order
        std::vector<std::pair<std::uint32_t, std::uint32_t>> by_slot;  // scratch: (slot, key order)
        std::size_t next = 0;
        std::uint64_t version = 0;
        void drop() {
            recnos.clear();
            next = 0;
        }
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::size_t kWindowEntries = 65536;  // about 5 MiB of item slots
    bool read_ahead_ = false;
    Window window_;
    int read_ahead(Loc at, std::uint32_t recno);
    void fill_window(Loc at);
};

}  // namespace homeinv::data
