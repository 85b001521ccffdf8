/*
 * Makes, opens, checks and copies one data file, and reads and writes its slots, which are
 * numbered from 1 and lie end to end behind the header and the descriptors. Opening, creating and
 * opening for repair run the same checks, which fill header_ from the file; slot lengths, offsets
 * and the slot cache follow from that header, so the slot methods need an opened file. Writes
 * reach the file before the cache, which lets the block reads pass the cache by. Refusals come
 * back as codes, while a slot that is cut short or cannot be read or written throws FatalError.
 */
#include "data/datafile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace homeinv::data {
namespace {

// Fills exactly n bytes without a terminator: a shorter name is padded with spaces, a longer one
// is cut. With n = 5, "QTY" is stored as "QTY" and two spaces.
void put_name(std::uint8_t* p, std::string_view name, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i < name.size() ? name[i] : ' ');
}

}  // namespace

// The image ends with the last key component, so a new file holds no slots. The order written here
// (header, all field descriptors, then each key followed at once by its own components) is the
// order in which OpenChecks::descriptors walks the file; change the two together.
std::string new_data_file_image(const FileDecl& decl, const Stamp& stamp) {
    DataHeader h;
    h.set_signature(dhdr::kSignatureValue);
    h.set_attributes(decl.attributes);
    h.set_num_keys(static_cast<std::uint8_t>(decl.keys.size()));
    h.set_num_fields(static_cast<std::uint16_t>(decl.fields.size()));
    h.set_slot_length(decl.slot_length());
    h.set_first_slot_offset(decl.first_slot_offset());
    h.set_record_name(decl.record_name);
    h.set_blank12();
    h.set_prefix(decl.prefix);
    h.set_blank3();
    h.set_stamp(stamp);

    std::vector<std::uint8_t> image(h.bytes.begin(), h.bytes.end());
    for (const FieldDecl& f : decl.fields) {
        // Zeroed first, so that a descriptor byte not set below goes to disk as 0 and not as
        // whatever was on the stack.
        std::uint8_t d[fdesc::kSize] = {};
        d[fdesc::kType] = f.type;
        put_name(d + fdesc::kName, f.name, kDescriptorNameSize);
        put_u16(d + fdesc::kFieldOffset, f.offset);
        put_u16(d + fdesc::kFieldSize, f.size);
        d[fdesc::kDigits] = f.digits;
        d[fdesc::kPlaces] = f.places;
        image.insert(image.end(), d, d + sizeof d);
    }
    for (const KeyDecl& k : decl.keys) {
        std::uint8_t d[kdesc::kSize] = {};
        // The reader takes this one-byte count to know how many component descriptors to step over
        // before the next key, so it must match the loop below.
        d[kdesc::kComponents] = static_cast<std::uint8_t>(k.components.size());
        put_name(d + kdesc::kName, k.name, kDescriptorNameSize);
        d[kdesc::kAttributes] = k.attributes;
        d[kdesc::kKeyLength] = k.length;
        image.insert(image.end(), d, d + sizeof d);
        for (const ComponentDecl& c : k.components) {
            std::uint8_t e[cdesc::kSize] = {};
            e[cdesc::kType] = c.type;
            put_u16(e + cdesc::kField, c.field);
            put_u16(e + cdesc::kFieldOffset, c.offset);
            e[cdesc::kLength] = c.length;
            image.insert(image.end(), e, e + sizeof e);
        }
    }
    return std::string(image.begin(), image.end());
}

DataFile::DataFile(const FileDecl& decl, FileSystem& fs, std::filesystem::path path, Clock clock)
    : decl_(decl), fs_(fs), path_(std::move(path)), clock_(std::move(clock)) {}

void DataFile::fatal(int code, const std::string& message) const {
    throw FatalError(code, message, path_.string());
}

// Does not return: the errno and the kind of access together pick the program's code, and fatal
// throws it with the path.
void DataFile::fatal_io(int e, IoKind kind) const {
    int code = code_from_errno(e, kind);
    fatal(code, errno_message(code, e));
}

// A read past the end is not an I/O error: read_at succeeds with fewer bytes, so the count is
// tested apart from the status. The caller chooses the code for that case, and `what` ends up in
// parentheses in the message.
void DataFile::read_exact(std::uint64_t offset, void* buf, std::size_t n, int short_code, const char* what) {
    std::size_t got = 0;
    IoStatus st = file_->read_at(offset, buf, n, &got);
    if (!st.ok()) fatal_io(st.error, IoKind::Read);
    if (got != n) fatal(short_code, error_text(short_code) + " (" + what + ")");
}

// Two results leave the file open: kOk, and kFileOpenedReadOnly when writing was asked for but
// only reading was granted. With every other code, and after a throw from the checks, the object
// is closed and can be opened again.
int DataFile::open(bool read_only_requested) {
    if (file_) return err::kFileAlreadyOpen;
    if (decl_.dos_name.empty() || path_.filename().empty()) return err::kInvalidFilename;
    std::unique_ptr<File> f;
    int code = err::kOk;
    // Set before the checks run, since check_opened writes the create attribute only when this is
    // false.
    read_only_ = read_only_requested;
    IoStatus st = fs_.open(path_, read_only_requested ? OpenMode::ReadOnly : OpenMode::ReadWrite, &f);
    // A missing file is left out because a second attempt could not find it either. When the
    // read-only attempt fails too, st still holds the first error, and that is the one reported.
    if (!st.ok() && !read_only_requested && st.error != ENOENT) {
        // Writing refused: the file may still be read.
        IoStatus ro = fs_.open(path_, OpenMode::ReadOnly, &f);
        if (ro.ok()) {
            st = ro;
            read_only_ = true;
            code = err::kFileOpenedReadOnly;
        }
    }
    if (!st.ok()) return code_from_errno(st.error, IoKind::Open);
    // Only a writer takes the lock. It is taken while the handle is still local, so a refused lock
    // drops the handle and leaves file_ empty.
    if (!read_only_) {
        IoStatus lk = f->lock();
        if (!lk.ok()) return code_from_errno(lk.error, IoKind::Open);
    }
    // The checks read through file_, so it has to be set before them; that is why both failure
    // paths below must close again, or the next open would answer kFileAlreadyOpen.
    file_ = std::move(f);
    int checked = err::kOk;
    try {
        checked = check_opened();
    } catch (...) {
        close();
        throw;
    }
    if (checked != err::kOk) {
        close();
        return checked;
    }
    return code;
}

// Starts the file afresh, whatever it held, after closing anything this object had open. A refused
// open or lock returns a code; a failure once the contents are being replaced throws.
int DataFile::create() {
    close();
    std::unique_ptr<File> f;
    IoStatus st = fs_.open(path_, OpenMode::CreateReadWrite, &f);
    if (!st.ok()) return code_from_errno(st.error, IoKind::Open);
    // The lock comes before the first byte is changed: a folder in use by another program stays as it is.
    IoStatus lk = f->lock();
    if (!lk.ok()) return code_from_errno(lk.error, IoKind::Open);
    read_only_ = false;
    file_ = std::move(f);
    // Without this, an older and longer file would keep its former bytes behind the new image.
    IoStatus tr = file_->truncate(0);
    if (!tr.ok()) {
        // The status is a local value, so the error is still there to report after the handle is
        // gone.
        close();
        fatal_io(tr.error, IoKind::Write);
    }
    std::string image = new_data_file_image(decl_, clock_ ? clock_() : clock_now());
    IoStatus w = file_->write_at(0, image.data(), image.size());
    if (!w.ok()) {
        close();
        fatal_io(w.error, IoKind::Write);
    }
    // Reads back what was just written, which also loads header_ and sizes the slot cache; a
    // created file thus ends in the same state as an opened one.
    int checked = check_opened();
    if (checked != err::kOk) {
        close();
        return checked;
    }
    return err::kOk;
}

// Like open for writing, but it lets pass the faults marked mendable, has no read-only fallback
// and never throws for a fault found by the checks. file_ is set only at the end, so a refusal
// leaves the object closed. header_ keeps the counters as the file had them, wrong or not.
int DataFile::open_for_repair(std::uint32_t* slots_held) {
    if (file_) return err::kFileAlreadyOpen;
    std::unique_ptr<File> f;
    if (IoStatus st = fs_.open(path_, OpenMode::ReadWrite, &f); !st.ok())
        return code_from_errno(st.error, IoKind::Open);
    if (IoStatus lk = f->lock(); !lk.ok()) return code_from_errno(lk.error, IoKind::Open);
    // Every fault is looked at, not just the first: one that cannot be mended may stand behind
    // several that can.
    for (const OpenFault& fault : data_open_checks(decl_, *f, &header_)) {
        if (!fault.mendable) return fault.code;
    }
    // The number of slots comes from the file's size because the header's count may be the very
    // thing that is wrong. With the first slot at 500, slots of 100 bytes and a size of 1250, it
    // is 7, the last 50 bytes being no whole slot. A first slot offset past the end was refused
    // above, so the subtraction cannot go below zero.
    std::uint64_t size = 0;
    if (IoStatus sz = f->size(&size); !sz.ok()) return code_from_errno(sz.error, IoKind::Read);
    *slots_held = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((size - header_.first_slot_offset()) / header_.slot_length(), 0xFFFFFFFFu));
    read_only_ = false;
    file_ = std::move(f);
    // Needs the header read by the checks, since the cache lines are as long as its slot length.
    reset_slot_cache();
    return err::kOk;
}

// Needs the file open, as it reads through the handle already held. On false, *error names the
// side that failed, the source or the copy; on true it is left alone.
bool DataFile::copy_to(const std::filesystem::path& to, std::string* error) {
    auto failed = [&](const std::string& what, int e, IoKind kind) {
        *error = what + ": " + errno_message(code_from_errno(e, kind), e);
        return false;
    };
    const std::string reading = "cannot read " + path_.filename().string();
    const std::string writing = "cannot write " + to.filename().string();
    std::unique_ptr<File> out;
    // Opening for reading serves as the test for existence: if it succeeds, the target is already
    // there and is refused as EEXIST, so an earlier copy is not written over.
    if (fs_.open(to, OpenMode::ReadOnly, &out).ok()) return failed(writing, EEXIST, IoKind::Open);
    if (IoStatus st = fs_.open(to, OpenMode::CreateReadWrite, &out); !st.ok())
        return failed(writing, st.error, IoKind::Open);
    std::uint64_t size = 0;
    if (IoStatus sz = file_->size(&size); !sz.ok()) return failed(reading, sz.error, IoKind::Read);
    std::vector<std::uint8_t> buf(std::size_t{1} << 20);
    for (std::uint64_t at = 0; at < size;) {
        std::size_t got = 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
        if (IoStatus rd = file_->read_at(at, buf.data(), n, &got); !rd.ok())
            return failed(reading, rd.error, IoKind::Read);
        // The size was taken before the loop; a read that brings nothing would leave `at` where it
        // is and loop for ever.
        if (got == 0) break;
        if (IoStatus w = out->write_at(at, buf.data(), got); !w.ok())
            return failed(writing, w.error, IoKind::Write);
        at += got;
    }
    // First the bytes, then the directory entry that names them: the copy must be on disk before
    // the caller begins to change the original.
    if (IoStatus st = out->sync(); !st.ok()) return failed(writing, st.error, IoKind::Write);
    std::filesystem::path dir = to.parent_path();
    // A bare file name has an empty parent path, which stands for the current directory.
    if (IoStatus st = fs_.sync_dir(dir.empty() ? std::filesystem::path(".") : dir); !st.ok())
        return failed(writing, st.error, IoKind::Write);
    return true;
}

// Tag 0 marks an empty cache line, as slot numbers begin at 1. Clearing the tags keeps a later
// open from being served slots of the earlier file.
void DataFile::close() {
    file_.reset();
    cache_tags_.assign(cache_tags_.size(), 0);
}

namespace {

// 0x00A0.
std::string hex4(std::uint32_t v) {
    return hex_digits(v, 4);
}

}  // namespace

namespace {

// OPEN's checks in three steps, each adding what it finds to `out`; false when the checks stop there
// (what follows would read past what the file holds, or trust what it does not).
struct OpenChecks {
    const FileDecl& decl;
    File& f;
    DataHeader& h;
    std::vector<OpenFault>& out;
    // Set by data_open_checks before the steps run; counters measures the header against it.
    std::uint64_t file_size = 0;
    std::uint64_t at = 0;  // the end of what has been read: the header, then the descriptors

    // Turns a failed access into a fault in the list, and its false makes the calling step stop.
    bool io(IoStatus st, const char* what) {
        if (st.ok()) return true;
        out.push_back(read_fault(st.error, what));
        return false;
    }

    // 4 to 7: the header, its signature, who holds the file, and the declared layout.
    bool header() {
        std::size_t got = 0;
        if (!io(f.read_at(0, h.bytes.data(), dhdr::kSize, &got), "header cannot be read")) return false;
        const std::string invalid = error_text(err::kInvalidDataFile);
        // An empty file ends here too, with got = 0.
        if (got != dhdr::kSize) {
            out.push_back({err::kInvalidDataFile, true, invalid, "header: shorter than 85 bytes"});
            return false;
        }
        if (h.signature() != dhdr::kSignatureValue) {
            out.push_back({err::kInvalidDataFile, true, invalid,
                           "header: signature " + hex4(h.signature()) + ", not 0x3343"});
            return false;
        }
        at = dhdr::kSize;
        const std::string declaration = error_text(err::kInvalidRecordDeclaration);
        const std::uint16_t cipher = ATTR_OWNED | ATTR_ENCRYPTED;
        // From here on a mismatch is noted without stopping, so that one pass can list several.
        // check_opened acts on the first fault alone, so the order of these tests decides which
        // code the program sees.
        if ((h.attributes() & cipher) != (decl.attributes & cipher))
            out.push_back(
                {err::kInvalidRecordDeclaration, true, declaration,
                 "header: attribute word " + hex4(h.attributes()) + ", the cipher bits (0x0006) differ"});
        // 5. Held or in a change by another program: never written by this program, refused.
        const std::string in_use = error_text(err::kFileInUse);
        // The lock bit and the busy marker are not fatal, so open returns FILE IN USE and does not
        // throw. They are also marked mendable, which lets open_for_repair go past them.
        if ((h.attributes() & ATTR_LOCKED) != 0)
            out.push_back(
                {err::kFileInUse, false, in_use,
                 "header: attribute word " + hex4(h.attributes()) + ", the lock bit (0x0001) is set", true});
        if (h.busy() != 0)
            out.push_back({err::kFileInUse, false, in_use,
                           "header: busy marker " + std::to_string(h.busy()) + ", not 0", true});
        // 6. Not a file of this kind.
        if ((h.attributes() & ATTR_FOREIGN) != 0)
            out.push_back({err::kDataFileMismatch, false, error_text(err::kDataFileMismatch),
                           "header: attribute word " + hex4(h.attributes()) + ", bit 0x0010 is set"});
        // 7. The layout must be the declared one.
        if (h.slot_length() != decl.slot_length())
            out.push_back({err::kInvalidRecordDeclaration, true, declaration,
                           "header: slot length " + std::to_string(h.slot_length()) + ", not " +
                               std::to_string(decl.slot_length())});
        // descriptors walks the declared keys and not this count, so a difference has to be caught
        // here.
        if (h.num_keys() != decl.keys.size())
            out.push_back({err::kInvalidRecordDeclaration, true, declaration,
                           "header: number of keys " + std::to_string(h.num_keys()) + ", not " +
                               std::to_string(decl.keys.size())});
        const std::uint16_t layout = ATTR_MEMO | ATTR_RECLAIM;
        if ((h.attributes() & layout) != (decl.attributes & layout))
            out.push_back({err::kInvalidRecordDeclaration, true, declaration,
                           "header: attribute word " + hex4(h.attributes()) +
                               ", the memo and reuse bits (0x0028) differ"});
        return true;
    }

    // Always false, so that a caller can add the fault and stop in one return statement.
    bool cut_short(int code, const char* what) {
        out.push_back({code, true, error_text(code) + " (" + what + ")", "descriptors: cut short"});
        return false;
    }

    // 8. Field descriptors (read, not compared), then each key descriptor with its components.
    bool descriptors() {
        std::size_t got = 0;
        // Sized by the file's own field count, since that is what puts the first key descriptor in
        // its place. Nothing in these bytes is looked at.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(h.num_fields()) * fdesc::kSize);
        if (!io(f.read_at(at, buf.data(), buf.size(), &got), "descriptors cannot be read")) return false;
        if (got != buf.size())
            return cut_short(err::kInvalidRecordDeclaration, "FIELD DESCRIPTORS CUT SHORT");
        at += buf.size();
        for (std::size_t k = 0; k < decl.keys.size(); ++k) {
            const KeyDecl& kd = decl.keys[k];
            std::uint8_t d[kdesc::kSize];
            if (!io(f.read_at(at, d, sizeof d, &got), "descriptors cannot be read")) return false;
            if (got != sizeof d) return cut_short(err::kInvalidKeyFile, "KEY DESCRIPTOR CUT SHORT");
            at += sizeof d;
            // The length comes from the count in the file and not from the declaration, so that
            // `at` lands on the next key descriptor even when the two differ. The component bytes
            // themselves are only stepped over.
            std::vector<std::uint8_t> comps(static_cast<std::size_t>(d[kdesc::kComponents]) * cdesc::kSize);
            if (!io(f.read_at(at, comps.data(), comps.size(), &got), "descriptors cannot be read"))
                return false;
            if (got != comps.size()) return cut_short(err::kInvalidKeyFile, "KEY COMPONENTS CUT SHORT");
            at += comps.size();
            // Only these three bits are compared; a difference in any other attribute bit of the
            // key passes.
            const std::uint8_t bits = KEY_DUP | KEY_NOCASE | KEY_BLANKS;
            const std::string which = "key descriptor " + std::to_string(k + 1) + ": ";
            if (d[kdesc::kKeyLength] != kd.length)
                out.push_back({err::kInvalidKeyDeclaration, true, error_text(err::kInvalidKeyDeclaration),
                               which + "key length " + std::to_string(d[kdesc::kKeyLength]) + ", not " +
                                   std::to_string(kd.length)});
            if ((d[kdesc::kAttributes] & bits) != (kd.attributes & bits))
                out.push_back({err::kInvalidKeyDeclaration, true, error_text(err::kInvalidKeyDeclaration),
                               which + "key attributes " + hex_digits(d[kdesc::kAttributes], 2) +
                                   " differ in the bits 0x70"});
        }
        return true;
    }

    void damaged(const char* what, std::string found, bool mendable) {
        out.push_back({err::kInvalidDataFile, true, std::string("INVALID DATA FILE (") + what + ")",
                       std::move(found), mendable});
    }

    // The counters are trusted from here on, so they must describe this file.
    void counters() {
        const std::uint64_t first = h.first_slot_offset();
        const std::uint32_t slots = h.slots_in_use();
        // A slot length of 0 can get this far, because a layout mismatch does not stop the header
        // step; the test keeps the division from failing. Room is then 0.
        const std::uint64_t room =
            first <= file_size && h.slot_length() > 0 ? (file_size - first) / h.slot_length() : 0;
        // `at` now stands behind the last descriptor, so a smaller offset would put slots on top
        // of the descriptors. Nothing further can be measured without a valid first slot, hence
        // the return and the fault that is not mendable.
        if (first < at || first > file_size) {
            damaged("FIRST SLOT OFFSET OUTSIDE THE FILE",
                    "header: first slot offset " + std::to_string(first) + " outside the file", false);
            return;
        }
        // Widened to 64 bits before multiplying, so a large count cannot wrap and pass. With the
        // first slot at 500, 5 slots of 100 bytes need 1000; a file of 950 bytes fails, and room
        // says 4.
        if (first + static_cast<std::uint64_t>(slots) * h.slot_length() > file_size)
            damaged(
                "SLOTS IN USE PAST THE END OF THE FILE",
                "header: slots in use " + std::to_string(slots) + ", the file holds " + std::to_string(room),
                true);
        if (h.deleted() > slots)
            damaged("MORE DELETED SLOTS THAN SLOTS IN USE",
                    "header: deleted count " + std::to_string(h.deleted()) + ", slots in use " +
                        std::to_string(slots),
                    true);
        // 0 passes for each of the three, so a file without active or deleted slots is accepted.
        auto past = [&](const char* name, std::uint32_t v) {
            if (v > slots)
                damaged("SLOT NUMBER PAST THE SLOTS IN USE",
                        "header: " + std::string(name) + " " + std::to_string(v) + ", slots in use " +
                            std::to_string(slots),
                        true);
        };
        past("last active slot", h.last_active());
        past("first active slot", h.first_active());
        past("free chain head", h.free_head());
        // Equal numbers pass, as with a single active record or with both at 0.
        if (h.first_active() > h.last_active())
            damaged("FIRST ACTIVE SLOT AFTER THE LAST",
                    "header: first active slot " + std::to_string(h.first_active()) + ", last " +
                        std::to_string(h.last_active()),
                    true);
    }
};

}  // namespace

// Each step relies on what the one before it has read, so the chain stops at the first that
// returns false. The faults come in the order of the checks, an empty list means the file is
// accepted, and *header holds whatever was read, even when there are faults.
std::vector<OpenFault> data_open_checks(const FileDecl& decl, File& f, DataHeader* header) {
    std::vector<OpenFault> out;
    OpenChecks c{decl, f, *header, out};
    if (c.io(f.size(&c.file_size), "size cannot be read") && c.header() && c.descriptors()) c.counters();
    return out;
}

// Ends both open and create. Only the first fault counts: a fatal one throws with its message,
// another is returned as its code, and the caller closes the file.
int DataFile::check_opened() {
    std::vector<OpenFault> faults = data_open_checks(decl_, *file_, &header_);
    if (!faults.empty()) {
        const OpenFault& first = faults.front();
        if (first.fatal) fatal(first.code, first.message);
        return first.code;
    }
    reset_slot_cache();
    // 10. The create attribute follows the declaration.
    if (!read_only_ && (header_.attributes() & ATTR_CREATE) != (decl_.attributes & ATTR_CREATE)) {
        // Replaces this one bit and keeps the others. It runs only when the bit differs, so an
        // ordinary open writes nothing, and it goes through write_header so that the stamp stays
        // as it was.
        header_.set_attributes(static_cast<std::uint16_t>((header_.attributes() & ~ATTR_CREATE) |
                                                          (decl_.attributes & ATTR_CREATE)));
        write_header();
        sync();
    }
    return err::kOk;
}

// The new stamp is worked out from the clock and from the stamp now in header_, so header_ must be
// the file's current header. Without a clock of its own, the object uses clock_now.
void DataFile::write_stamped_header() {
    Stamp now = clock_ ? clock_() : clock_now();
    header_.set_stamp(next_stamp(now, header_.stamp()));
    write_header();
}

// Writes the fixed header alone; the descriptors behind it are not touched. It does not sync: a
// caller that needs the bytes on disk calls sync afterwards.
void DataFile::write_header() {
    IoStatus st = file_->write_at(0, header_.bytes.data(), dhdr::kSize);
    if (!st.ok()) fatal_io(st.error, IoKind::Write);
}

void DataFile::sync() {
    IoStatus st = file_->sync();
    if (!st.ok()) fatal_io(st.error, IoKind::Write);
}

// Must follow every load of header_, since the line length and the write buffer depend on its slot
// length. All lines start empty.
void DataFile::reset_slot_cache() {
    const std::size_t len = header_.slot_length();
    cache_tags_.assign(kCachedSlots, 0);
    cache_bytes_.assign(kCachedSlots * len, 0);
    slot_buf_.assign(len, 0);
}

// Each slot has just one line it can occupy, so two slots whose numbers differ by a multiple of
// kCachedSlots push each other out. The tag at the same index says which one is there.
std::uint8_t* DataFile::cache_line(std::uint32_t n) {
    return &cache_bytes_[(n % kCachedSlots) * header_.slot_length()];
}

// `record` must have room for the slot length less the prefix. A hit is served from memory alone;
// a miss reads the whole slot and replaces what the line held.
void DataFile::read_slot(std::uint32_t n, SlotPrefix* prefix, std::uint8_t* record) {
    const std::size_t len = header_.slot_length();
    std::uint32_t& tag = cache_tags_[n % kCachedSlots];
    std::uint8_t* line = cache_line(n);
    if (tag != n) {
        tag = 0;  // the line is filled by the read, and holds the slot only once it has all arrived
        read_exact(slot_offset(n), line, len, err::kInvalidDataFile, "RECORD SLOT CUT SHORT");
        tag = n;
    }
    prefix->status = line[dslot::kStatus];
    prefix->link = get_u32(&line[dslot::kLink]);
    std::copy(line + dslot::kRecord, line + len, record);
}

// On a miss only the prefix bytes are read, and the cache is left as it is, because a tagged line
// must hold a whole slot.
void DataFile::read_prefix(std::uint32_t n, SlotPrefix* prefix) {
    std::uint8_t buf[dslot::kRecord];
    const std::uint8_t* from = buf;
    if (cache_tags_[n % kCachedSlots] == n) {
        from = cache_line(n);
    } else {
        read_exact(slot_offset(n), buf, sizeof buf, err::kInvalidDataFile, "RECORD SLOT CUT SHORT");
    }
    prefix->status = from[dslot::kStatus];
    prefix->link = get_u32(&from[dslot::kLink]);
}

// Takes decl_.record_length bytes from `record`, and sends prefix and record to the file in a
// single write. If that write fails, the cache no longer claims slot n, and the next read goes to
// the file.
void DataFile::write_slot(std::uint32_t n, const SlotPrefix& prefix, const std::uint8_t* record) {
    std::vector<std::uint8_t>& buf = slot_buf_;
    buf[dslot::kStatus] = prefix.status;
    put_u32(&buf[dslot::kLink], prefix.link);
    std::copy(record, record + decl_.record_length, buf.begin() + dslot::kRecord);
    std::uint32_t& tag = cache_tags_[n % kCachedSlots];
    if (tag == n) tag = 0;  // until the disk has the new bytes
    IoStatus st = file_->write_at(slot_offset(n), buf.data(), buf.size());
    if (!st.ok()) fatal_io(st.error, IoKind::Write);
    // Done only after the write succeeded. Until here, another slot that shares this line stays
    // valid, so a failed write costs it nothing.
    std::copy(buf.begin(), buf.end(), cache_line(n));
    tag = n;
}

// Changes the status and link and leaves the record bytes in the file as they are.
void DataFile::write_prefix(std::uint32_t n, const SlotPrefix& prefix) {
    std::uint8_t buf[dslot::kRecord];
    buf[dslot::kStatus] = prefix.status;
    put_u32(&buf[dslot::kLink], prefix.link);
    std::uint32_t& tag = cache_tags_[n % kCachedSlots];
    const bool held = tag == n;
    if (held) tag = 0;
    IoStatus st = file_->write_at(slot_offset(n), buf, sizeof buf);
    if (!st.ok()) fatal_io(st.error, IoKind::Write);
    // If another slot is in the line, it must stay untouched: a prefix alone cannot fill a line.
    if (held) {
        std::copy(buf, buf + sizeof buf, cache_line(n));
        tag = n;
    }
}

// Expects the slot numbers in ascending order. Slot sorted[k] lands whole, prefix included, at out
// + k * len, so `out` needs n times the slot length. The cache is neither asked nor filled.
void DataFile::read_slots(const std::uint32_t* sorted, std::size_t n, std::uint8_t* out) {
    // Reading past a gap costs less than another read while the gap is small.
    constexpr std::uint64_t kGap = 4096;
    // Bounds the shared buffer. A single slot is read whatever its length, since a run starts with
    // one slot before the limit is tested.
    constexpr std::uint64_t kMostPerRead = std::uint64_t{1} << 20;
    const std::size_t len = header_.slot_length();
    std::vector<std::uint8_t>& buf = run_buf_;
    // Each turn takes the longest run i to j-1 worth one read. With slots of 100 bytes, 2 and 10
    // are 700 bytes apart and share a read; 2 and 50 are 4700 apart, more than kGap, so 50 starts
    // a new run.
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && slot_offset(sorted[j]) - (slot_offset(sorted[j - 1]) + len) <= kGap &&
               slot_offset(sorted[j]) + len - slot_offset(sorted[i]) <= kMostPerRead)
            ++j;
        const std::uint64_t from = slot_offset(sorted[i]);
        const std::size_t bytes = static_cast<std::size_t>(slot_offset(sorted[j - 1]) + len - from);
        // A lone slot goes straight to its place in `out`, without passing through the buffer.
        if (j == i + 1) {
            read_exact(from, out + i * len, len, err::kInvalidDataFile, "RECORD SLOT CUT SHORT");
        } else {
            buf.resize(bytes);
            read_exact(from, buf.data(), bytes, err::kInvalidDataFile, "RECORD SLOT CUT SHORT");
            for (std::size_t k = i; k < j; ++k)
                std::memcpy(out + k * len, &buf[static_cast<std::size_t>(slot_offset(sorted[k]) - from)],
                            len);
        }
        i = j;
    }
}

void DataFile::scan_slots(
    const std::function<void(std::uint32_t, const SlotPrefix&, const std::uint8_t*)>& visit) {
    // Deleted slots are visited too, so the visitor has to look at the status. The record pointer
    // leads into the block buffer and holds only during the call.
    scan_blocks([&](const SlotBlock& block) {
        for (std::uint32_t i = 0; i < block.count; ++i) {
            const std::uint8_t* slot = block.slot(i);
            SlotPrefix p{slot[dslot::kStatus], get_u32(slot + dslot::kLink)};
            visit(block.first + i, p, slot + dslot::kRecord);
        }
    });
}

// The one buffer is filled again for each block, so a visitor must copy what it wants to keep.
void DataFile::scan_blocks(const std::function<void(const SlotBlock&)>& visit) {
    static_assert(SlotBlock::kRecordOffset == dslot::kRecord);
    // About 1 MiB per read: the scans (BUILD, the check, the searches) read the whole file in order.
    const std::size_t len = header_.slot_length();
    // With slots of 100 bytes this is 10485 per block. A slot longer than 1 MiB would give 0 and a
    // loop that never advances, hence the least value of 1.
    const auto kBlock = static_cast<std::uint32_t>(std::max<std::size_t>(1, (std::size_t{1} << 20) / len));
    std::vector<std::uint8_t> buf(std::size_t{kBlock} * len);
    SlotBlock block;
    block.length = len;
    block.bytes = buf.data();
    block.key = decl_.keys.empty() ? nullptr : &decl_.keys[0];
    // Taken once, so slots added by a visitor during the scan are not visited.
    const std::uint32_t last = header_.slots_in_use();
    // If the last slot number is the highest 32-bit value, adding the count wraps lo to 0, which
    // would still be <= last; the second test ends the loop.
    for (std::uint32_t lo = 1; lo <= last && lo != 0;) {
        const std::uint32_t count = std::min(kBlock, last - lo + 1);
        read_exact(slot_offset(lo), buf.data(), std::size_t{count} * len, err::kInvalidDataFile,
                   "RECORD SLOT CUT SHORT");
        block.first = lo;
        block.count = count;
        visit(block);
        lo += count;
    }
}

// Both scans read the slots in blocks, so that a long run of deleted slots costs few reads.
std::uint32_t DataFile::active_below(std::uint32_t n) {
    constexpr std::uint32_t kBlock = 256;
    const std::size_t len = header_.slot_length();
    std::vector<std::uint8_t> buf(kBlock * len);
    // The search excludes n itself, and an n past the end is cut so that the last slot is still
    // looked at. For n = 300 with 1000 slots, the first block is 44 to 299, the second 1 to 43.
    std::uint32_t hi = std::min(n, header_.slots_in_use() + 1);  // slots hi-1 down to 1
    while (hi > 1) {
        std::uint32_t lo = hi > kBlock ? hi - kBlock : 1;
        std::size_t count = hi - lo;
        read_exact(slot_offset(lo), buf.data(), count * len, err::kInvalidDataFile, "RECORD SLOT CUT SHORT");
        // Goes down through the block, so the first active slot met is the nearest one below n.
        // The test comes before the decrement because an unsigned i cannot drop below 0.
        for (std::size_t i = count; i-- > 0;) {
            if ((buf[i * len + dslot::kStatus] & REC_DELETED) == 0) return lo + static_cast<std::uint32_t>(i);
        }
        hi = lo;
    }
    return 0;
}

// The nearest active slot after n, n itself excluded, or 0 when there is none; n = 0 therefore
// finds the first active slot of the file.
std::uint32_t DataFile::active_above(std::uint32_t n) {
    constexpr std::uint32_t kBlock = 256;
    const std::size_t len = header_.slot_length();
    std::vector<std::uint8_t> buf(kBlock * len);
    const std::uint32_t last = header_.slots_in_use();
    std::uint32_t lo = n + 1;
    // With n at the highest 32-bit value, lo starts at 0, which is no slot, and the loop is
    // skipped; the same test ends it when lo wraps after the last block.
    while (lo <= last && lo != 0) {
        std::uint32_t count = std::min(kBlock, last - lo + 1);
        read_exact(slot_offset(lo), buf.data(), std::size_t{count} * len, err::kInvalidDataFile,
                   "RECORD SLOT CUT SHORT");
        for (std::uint32_t i = 0; i < count; ++i) {
            if ((buf[std::size_t{i} * len + dslot::kStatus] & REC_DELETED) == 0) return lo + i;
        }
        lo += count;
    }
    return 0;
}

}  // namespace homeinv::data
