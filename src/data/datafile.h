// The data file: an 85-byte header, the field and key descriptors, then fixed-size record slots.
//
// File header (85 bytes; integers little-endian)
//   OFFSET SIZE  CONTENT
//   0      2     signature 0x3343
//   2      2     attribute word (ATTR_...)
//   4      1     number of keys
//   5      4     slots in use: the highest slot number ever allocated, active or deleted
//   9      4     number of deleted slots
//   13     2     number of field descriptors
//   15     2     number of further descriptors of the first kind (none here)
//   17     2     number of further descriptors of the second kind (none here)
//   19     2     slot length = record length + 5
//   21     4     first slot offset = 85 + size of all descriptors
//   25     4     last active slot (0 when none)
//   29     4     first active slot (0 when none)
//   33     4     first deleted slot: head of the free chain (0 when none)
//   37     12    record name, blank padded ("RECORD")
//   49     12    blank
//   61     3     file prefix ("ITE", "LOC")
//   64     3     blank
//   67     2     memo file word, 0
//   69     2     memo file word, 0
//   71     4     busy marker, 0 (nonzero only while another program has the file in a logged change)
//   75     4     time of the last change (standard time)
//   79     4     date of the last change (standard date)
//   83     2     header checksum (password-protected files only), 0
//
// The descriptors follow the header: one field descriptor per field, then for each key its key
// descriptor and its component descriptors.
//
// Field descriptor (27 bytes)
//   OFFSET SIZE  CONTENT
//   0      1     type (3 STRING, 8 DECIMAL)
//   1      16    name, blank padded ("ITE:ROOM")
//   17     2     offset of the field in the record
//   19     2     size of the field in bytes
//   21     1     digits (DECIMAL only)
//   22     1     places (DECIMAL only)
//   23     4     0
//
// Key descriptor (19 bytes, then a component descriptor for each component)
//   OFFSET SIZE  CONTENT
//   0      1     number of components
//   1      16    name, blank padded ("ITE:ITEM_KEY")
//   17     1     key attributes (KEY_DUP, KEY_NOCASE, KEY_BLANKS)
//   18     1     key length: the sum of the component lengths
//
// Component descriptor (6 bytes)
//   OFFSET SIZE  CONTENT
//   0      1     type of the field
//   1      2     field number, from 1
//   3      2     offset of the field in the record
//   5      1     length
//
// Record slot (slot length bytes); slot n begins at first slot offset + (n - 1) x slot length.
//   OFFSET SIZE  CONTENT
//   0      1     status (REC_...)
//   1      4     link: for a deleted slot the next deleted slot, 0 = end of the chain; meaningless in
//                an active slot, written 0
//   5      n     the record
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.h"
#include "data/declarations.h"
#include "data/errors.h"
#include "data/fs.h"
#include "data/slot_block.h"
#include "data/stamp.h"

namespace homeinv::data {

namespace dhdr {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kAttributes = 2;
inline constexpr std::size_t kNumKeys = 4;
inline constexpr std::size_t kSlotsInUse = 5;
inline constexpr std::size_t kDeleted = 9;
inline constexpr std::size_t kNumFields = 13;
inline constexpr std::size_t kNumFurther1 = 15;
inline constexpr std::size_t kNumFurther2 = 17;
inline constexpr std::size_t kSlotLength = 19;
inline constexpr std::size_t kFirstSlotOffset = 21;
inline constexpr std::size_t kLastActive = 25;
inline constexpr std::size_t kFirstActive = 29;
inline constexpr std::size_t kFreeHead = 33;
inline constexpr std::size_t kRecordName = 37;
inline constexpr std::size_t kBlank12 = 49;
inline constexpr std::size_t kPrefix = 61;
inline constexpr std::size_t kBlank3 = 64;
inline constexpr std::size_t kMemo1 = 67;
inline constexpr std::size_t kMemo2 = 69;
inline constexpr std::size_t kBusy = 71;
inline constexpr std::size_t kTime = 75;
inline constexpr std::size_t kDate = 79;
inline constexpr std::size_t kChecksum = 83;
inline constexpr std::size_t kSize = 85;
inline constexpr std::uint16_t kSignatureValue = 0x3343;
}  // namespace dhdr

namespace fdesc {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kName = 1;
inline constexpr std::size_t kFieldOffset = 17;
inline constexpr std::size_t kFieldSize = 19;
inline constexpr std::size_t kDigits = 21;
inline constexpr std::size_t kPlaces = 22;
inline constexpr std::size_t kReserved = 23;
inline constexpr std::size_t kSize = 27;
}  // namespace fdesc

namespace kdesc {
inline constexpr std::size_t kComponents = 0;
inline constexpr std::size_t kName = 1;
inline constexpr std::size_t kAttributes = 17;
inline constexpr std::size_t kKeyLength = 18;
inline constexpr std::size_t kSize = 19;
}  // namespace kdesc

namespace cdesc {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kField = 1;
inline constexpr std::size_t kFieldOffset = 3;
inline constexpr std::size_t kLength = 5;
inline constexpr std::size_t kSize = 6;
}  // namespace cdesc

inline constexpr std::size_t kDescriptorNameSize = 16;

namespace dslot {
inline constexpr std::size_t kStatus = 0;
inline constexpr std::size_t kLink = 1;
inline constexpr std::size_t kRecord = 5;  // the status and the link come first
}  // namespace dslot

// The header image with one accessor per field.
struct DataHeader {
    std::array<std::uint8_t, dhdr::kSize> bytes{};

    std::uint16_t signature() const { return get_u16(&bytes[dhdr::kSignature]); }
    std::uint16_t attributes() const { return get_u16(&bytes[dhdr::kAttributes]); }
    std::uint8_t num_keys() const { return bytes[dhdr::kNumKeys]; }
    std::uint32_t slots_in_use() const { return get_u32(&bytes[dhdr::kSlotsInUse]); }
    std::uint32_t deleted() const { return get_u32(&bytes[dhdr::kDeleted]); }
    std::uint16_t num_fields() const { return get_u16(&bytes[dhdr::kNumFields]); }
    std::uint16_t num_further1() const { return get_u16(&bytes[dhdr::kNumFurther1]); }
    std::uint16_t num_further2() const { return get_u16(&bytes[dhdr::kNumFurther2]); }
    std::uint16_t slot_length() const { return get_u16(&bytes[dhdr::kSlotLength]); }
    std::uint32_t first_slot_offset() const { return get_u32(&bytes[dhdr::kFirstSlotOffset]); }
    std::uint32_t last_active() const { return get_u32(&bytes[dhdr::kLastActive]); }
    std::uint32_t first_active() const { return get_u32(&bytes[dhdr::kFirstActive]); }
    std::uint32_t free_head() const { return get_u32(&bytes[dhdr::kFreeHead]); }
    std::string_view record_name() const { return text(dhdr::kRecordName, 12); }
    std::string_view prefix() const { return text(dhdr::kPrefix, 3); }
    std::uint32_t busy() const { return get_u32(&bytes[dhdr::kBusy]); }
    std::uint32_t time() const { return get_u32(&bytes[dhdr::kTime]); }
    std::uint32_t date() const { return get_u32(&bytes[dhdr::kDate]); }
    Stamp stamp() const { return {date(), time()}; }

    void set_signature(std::uint16_t v) { put_u16(&bytes[dhdr::kSignature], v); }
    void set_attributes(std::uint16_t v) { put_u16(&bytes[dhdr::kAttributes], v); }
    void set_num_keys(std::uint8_t v) { bytes[dhdr::kNumKeys] = v; }
    void set_slots_in_use(std::uint32_t v) { put_u32(&bytes[dhdr::kSlotsInUse], v); }
    void set_deleted(std::uint32_t v) { put_u32(&bytes[dhdr::kDeleted], v); }
    void set_num_fields(std::uint16_t v) { put_u16(&bytes[dhdr::kNumFields], v); }
    void set_slot_length(std::uint16_t v) { put_u16(&bytes[dhdr::kSlotLength], v); }
    void set_first_slot_offset(std::uint32_t v) { put_u32(&bytes[dhdr::kFirstSlotOffset], v); }
    void set_last_active(std::uint32_t v) { put_u32(&bytes[dhdr::kLastActive], v); }
    void set_first_active(std::uint32_t v) { put_u32(&bytes[dhdr::kFirstActive], v); }
    void set_free_head(std::uint32_t v) { put_u32(&bytes[dhdr::kFreeHead], v); }
    void set_busy(std::uint32_t v) { put_u32(&bytes[dhdr::kBusy], v); }
    void set_record_name(std::string_view s) { set_text(dhdr::kRecordName, 12, s); }
    void set_blank12() { set_text(dhdr::kBlank12, 12, ""); }
    void set_prefix(std::string_view s) { set_text(dhdr::kPrefix, 3, s); }
    void set_blank3() { set_text(dhdr::kBlank3, 3, ""); }
    void set_stamp(const Stamp& s) {
        put_u32(&bytes[dhdr::kTime], s.time);
        put_u32(&bytes[dhdr::kDate], s.date);
    }

  private:
    std::string_view text(std::size_t at, std::size_t n) const {
        return {reinterpret_cast<const char*>(&bytes[at]), n};
    }
    void set_text(std::size_t at, std::size_t n, std::string_view s) {
        for (std::size_t i = 0; i < n; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(i < s.size() ? s[i] : ' ');
    }
};

struct SlotPrefix {
    std::uint8_t status = 0;
    std::uint32_t link = 0;
};

// The header and descriptors of a newly created, empty data file.
std::string new_data_file_image(const FileDecl& decl, const Stamp& stamp);

// OPEN's checks of a data file (steps 4 to 8, then the counters that everything after trusts), in OPEN's
// order, on the file open in `f`: every check that fails, up to the first that leaves nothing further to
// check (no header, descriptors cut short, slots starting outside the file).  *header receives the header
// read.  The integrity check reports them all; OPEN acts on the first.
std::vector<OpenFault> data_open_checks(const FileDecl& decl, File& f, DataHeader* header);

class DataFile {
  public:
    // Slots kept in memory, read again as the item list moves: 16,384 lines (about 1.3 MiB of items)
    // hold a household's whole inventory.
    static constexpr std::size_t kCachedSlots = 16384;

    DataFile(const FileDecl& decl, FileSystem& fs, std::filesystem::path path, Clock clock);

    const FileDecl& decl() const { return decl_; }
    const std::filesystem::path& path() const { return path_; }
    bool is_open() const { return file_ != nullptr; }
    bool read_only() const { return read_only_; }

    // OPEN's checks of the data file, in their order.  Returns 0, 67 (open, read-only), or a code after
    // which the file is closed again (32 in use, 27, a DOS code).  The damaged-file checks are fatal.
    int open(bool read_only_requested);
    // CREATE of the data file alone: lock, empty, header and descriptors written, then OPEN's checks.
    int create();
    // Opens the file for the repair: for writing, under the lock, as OPEN does, but also when OPEN's checks
    // find only faults the repair mends (a busy marker, the lock bit, the counters).  *slots_held receives
    // the number of whole slots the file holds.  Returns 0, or the code that stops the repair, with the
    // file closed: the lock held elsewhere, the first fault no repair mends.
    int open_for_repair(std::uint32_t* slots_held);
    // Copies the open file's bytes as they are to a new file, synced, its name made durable; false with
    // *error when that fails (a file of that name is never replaced).
    bool copy_to(const std::filesystem::path& to, std::string* error);
    void close();

    DataHeader& header() { return header_; }
    const DataHeader& header() const { return header_; }
    // Sets the change stamp from the clock and writes the whole header.
    void write_stamped_header();
    void write_header();
    void sync();

    std::uint64_t slot_offset(std::uint32_t n) const {
        return header_.first_slot_offset() + static_cast<std::uint64_t>(n - 1) * header_.slot_length();
    }
    // Reads slot n (1..slots in use); a short read is fatal 36.
    void read_slot(std::uint32_t n, SlotPrefix* prefix, std::uint8_t* record);
    void read_prefix(std::uint32_t n, SlotPrefix* prefix);
    void write_slot(std::uint32_t n, const SlotPrefix& prefix, const std::uint8_t* record);
    void write_prefix(std::uint32_t n, const SlotPrefix& prefix);
    // The highest active slot below n / the lowest active slot above n (up to slots in use); 0 when none.
    std::uint32_t active_below(std::uint32_t n);
    std::uint32_t active_above(std::uint32_t n);
    // Reads the slots numbered in `sorted` (ascending, each 1..slots in use) into `out`, slot length
    // bytes each, in as few reads as their spacing allows: neighbours closer than a few KiB share one.
    void read_slots(const std::uint32_t* sorted, std::size_t n, std::uint8_t* out);
    // Visits every slot from 1 to slots in use, in order, reading them in blocks.
    void scan_slots(const std::function<void(std::uint32_t, const SlotPrefix&, const std::uint8_t*)>& visit);
    // The same reading, a block of slots at a time: for a search that looks at every record.
    void scan_blocks(const std::function<void(const SlotBlock&)>& visit);

    [[noreturn]] void fatal(int code, const std::string& message) const;
    [[noreturn]] void fatal_io(int e, IoKind kind) const;
    FileSystem& fs() { return fs_; }

  private:
    int check_opened();  // steps 4..8 on the open handle
    void reset_slot_cache();
    std::uint8_t* cache_line(std::uint32_t n);
    void read_exact(std::uint64_t offset, void* buf, std::size_t n, int short_code, const char* what);

    const FileDecl& decl_;
    FileSystem& fs_;
    std::filesystem::path path_;
    Clock clock_;
    std::unique_ptr<File> file_;
    bool read_only_ = false;
    DataHeader header_;

    // The slots last read or written, one line per slot number modulo kCachedSlots: the item list
    // reads the records of its window again as it moves.  Write-through: a line holds exactly what the
    // disk holds, and a slot being written is out of the cache until its write has succeeded.
    std::vector<std::uint32_t> cache_tags_;  // slot number held by each line, 0 = none
    std::vector<std::uint8_t> cache_bytes_;  // kCachedSlots x slot length
    std::vector<std::uint8_t> slot_buf_;     // a slot being written
    std::vector<std::uint8_t> run_buf_;      // a run of slots read by read_slots
};

}  // namespace homeinv::data
