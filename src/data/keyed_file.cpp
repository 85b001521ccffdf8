/*
 * Carries out the record operations on a data file of numbered slots and keeps its key files in
 * step. Records pass through one buffer that the caller supplies, and the files are opened at the
 * first operation that needs them. A change goes to the data file first, slot, then header, then
 * sync, and after that to the key files, each with its own commit. Reading in key order runs on a
 * cursor that remembers the value and record number of its last entry, so the place can be
 * searched for again once the tree has changed. Ordinary outcomes come back as codes; damage is
 * thrown as FatalError.
 */
#include "data/keyed_file.h"

#include <algorithm>
#include <cstring>

namespace homeinv::data {
namespace {

FileSystem& fs_of(const DatabaseOptions& o) {
    return o.fs ? *o.fs : FileSystem::real();
}

}  // namespace

// The buffer is kept by pointer, so it must outlive this object. keys_[i] belongs to decl.keys[i]
// throughout, while the file names count from 1.
KeyedFile::KeyedFile(const FileDecl& decl, const DatabaseOptions& options, std::uint8_t* buffer)
    : decl_(decl),
      options_(options),
      buffer_(buffer),
      data_(decl, fs_of(options), options.dir / std::string(decl.dos_name), options.clock) {
    for (std::size_t i = 0; i < decl.keys.size(); ++i) {
        std::string name = key_file_name(decl.dos_name, static_cast<int>(i) + 1);
        keys_.push_back(std::make_unique<KeyFile>(decl.keys[i], fs_of(options), options.dir / name));
    }
}

// Gives true for a file declared without keys.
bool KeyedFile::keys_open() const {
    return std::all_of(keys_.begin(), keys_.end(), [](const auto& k) { return k->is_open(); });
}

// OPEN calls this with some of the keys still unopened, so closing a key file that is not open has
// to be allowed.
void KeyedFile::close_all() {
    for (auto& k : keys_) k->close();
    data_.close();
}

void KeyedFile::reset_position() {
    has_current_ = false;
    current_ = 0;
    cursor_ = Cursor{};
    // Before a SET the marks follow the first key. A file without keys counts as empty here, and
    // the test order keeps keys_[0] from being touched then.
    bool empty = keys_.empty() || keys_[0]->header().entries() == 0;
    eof_ = bof_ = empty;
}

// An operation on a file that is not open opens it first; when that fails nothing else can be done.
void KeyedFile::ensure_open() {
    if (is_open()) return;
    // With the data file open and a key closed, OPEN would answer kFileAlreadyOpen, so everything
    // is closed and opened afresh.
    if (data_.is_open()) close_all();
    int code = OPEN();
    if (code != err::kOk && code != err::kFileOpenedReadOnly)
        throw FatalError(code, error_text(code), data_.path().string());
}

// Callers test the result as a condition, which rests on err::kOk being 0.
int KeyedFile::refuse_write() const {
    return data_.read_only() ? err::kFileOpenedReadOnly : err::kOk;
}

// Leaves either the data file and every key open, or none of them. kFileOpenedReadOnly is a
// success with a restriction: the files are open, and the operations that change records refuse
// later.
int KeyedFile::OPEN() {
    if (data_.is_open()) return err::kFileAlreadyOpen;
    key_file_refused_ = false;
    int code = data_.open(options_.read_only);
    if (code != err::kOk && code != err::kFileOpenedReadOnly) return code;
    for (auto& k : keys_) {
        int kc;
        try {
            // The keys follow the mode the data file really got, which may be read-only although
            // writing was asked for.
            kc = k->open(data_.read_only());
        } catch (...) {
            close_all();
            throw;
        }
        if (kc != err::kOk) {
            close_all();
            // Tells the caller that the code came from a key file and not from the data file,
            // which had opened.
            key_file_refused_ = true;
            return kc;
        }
    }
    reset_position();
    return code;
}

// Both refusals come before close_all, so a refused CREATE leaves open files as they were. A
// failure after that leaves everything closed.
int KeyedFile::CREATE() {
    if ((decl_.attributes & ATTR_CREATE) == 0) return err::kNoCreateAttribute;
    if (options_.read_only) return err::kFileOpenedReadOnly;
    close_all();
    int code = data_.create();
    if (code != err::kOk) return code;
    try {
        for (auto& k : keys_) k->create_empty();
        data_.sync();
    } catch (...) {
        close_all();
        throw;
    }
    reset_position();
    return err::kOk;
}

// Makes every key anew from the records alone. It does not go through ensure_open, because a key
// file that cannot be opened would stop it there.
int KeyedFile::BUILD() {
    window_.drop();
    if (options_.read_only) return err::kFileOpenedReadOnly;
    if (!data_.is_open()) {
        int code = data_.open(false);
        // A data file that opens read-only will do, since BUILD just reads it.
        if (code != err::kOk && code != err::kFileOpenedReadOnly)
            throw FatalError(code, "ERROR IN BUILD (" + error_text(code) + ")", data_.path().string());
    }
    const std::size_t run = options_.build_run_entries;  // 0: the key file's sort budget decides
    const DataHeader& h = data_.header();
    // The number of active slots, a size hint for the sorter. With 100 slots and 7 deleted it is
    // 93; the min keeps a header with 5 slots and 9 deleted at 0, where the unsigned subtraction
    // would wrap to a huge count.
    const std::size_t expected = h.slots_in_use() - std::min(h.deleted(), h.slots_in_use());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const KeyDecl& kd = decl_.keys[i];
        const bool keep_blank = (kd.attributes & KEY_BLANKS) != 0;
        // One buffer serves all records of this key, because the sorter copies the value before
        // the sink returns.
        std::vector<std::uint8_t> value(kd.length);
        keys_[i]->close();
        keys_[i]->build(
            [&](const KeyFile::EntrySink& sink) {
                data_.scan_slots([&](std::uint32_t n, const SlotPrefix& p, const std::uint8_t* record) {
                    if ((p.status & REC_DELETED) != 0) return;
                    // ADD, PUT and DELETE apply the same blank rule. They must agree, or a key
                    // would lack entries that a later remove looks for.
                    if (!keep_blank && key_is_blank(kd, record)) return;
                    encode_key(kd, record, value.data());
                    sink(value.data(), n);
                });
            },
            run, expected);
    }
    reset_position();
    return err::kOk;
}

std::vector<std::uint8_t> KeyedFile::key_value(int key) const {
    const KeyDecl& kd = decl_.keys[static_cast<std::size_t>(key)];
    std::vector<std::uint8_t> v(kd.length);
    encode_key(kd, buffer_, v.data());
    return v;
}

// Writes the key's full length to out without allocating; out must have room for it.
void KeyedFile::key_value(int key, std::uint8_t* out) const {
    encode_key(decl_.keys[static_cast<std::size_t>(key)], buffer_, out);
}

// Takes a slot from the free chain or appends one, and makes the record current. With with_keys
// false the keys get no entry for it, and reading in key order misses the record until a BUILD.
int KeyedFile::ADD(bool with_keys) {
    window_.drop();
    ensure_open();
    if (int c = refuse_write()) return c;
    DataHeader& h = data_.header();
    // The header is changed in memory before it is written; this copy undoes that when the write
    // or the sync fails.
    const DataHeader saved = h;
    std::uint32_t n = 0;
    std::uint32_t new_head = 0;
    // Deleted slots form a chain through their links, newest first. With head 7 linking to 3, the
    // record goes into slot 7 and 3 becomes the head.
    if ((h.attributes() & ATTR_RECLAIM) != 0 && h.free_head() != 0) {
        SlotPrefix head;
        data_.read_prefix(h.free_head(), &head);
        // A head not marked deleted may hold a live record, so it is left alone; n stays 0 and the
        // record is appended.
        if ((head.status & REC_DELETED) != 0) {
            if (head.link > h.slots_in_use())
                data_.fatal(err::kInvalidDataFile, "INVALID DATA FILE (FREE CHAIN LINK OF SLOT " +
                                                       std::to_string(h.free_head()) + " OUT OF RANGE)");
            n = h.free_head();
            new_head = head.link;
        }
    }
    if (n == 0) {
        // Slot numbers have 32 bits and 0 means none, so one more slot here would wrap to 0.
        if (h.slots_in_use() == 0xFFFFFFFFu) data_.fatal(err::kDiskFull, error_text(err::kDiskFull));
        n = h.slots_in_use() + 1;
    }
    data_.write_slot(n, {REC_NEW, 0}, buffer_);
    // A number within the slots in use means a reclaimed slot; an appended one raises the count
    // instead.
    if (n <= h.slots_in_use()) {
        h.set_free_head(new_head);
        h.set_deleted(h.deleted() > 0 ? h.deleted() - 1 : 0);
    } else {
        h.set_slots_in_use(n);
    }
    h.set_last_active(std::max(h.last_active(), n));
    // A first_active of 0 stands for no active record. With records active from 5 to 20,
    // reclaiming slot 3 moves the first to 3 and leaves the last at 20.
    if (h.first_active() == 0 || h.first_active() > n) h.set_first_active(n);
    try {
        data_.write_stamped_header();
        data_.sync();
    } catch (...) {
        h = saved;
        throw;
    }
    // Set before the keys are touched: the record is already stored, and stays current even if an
    // insert throws.
    has_current_ = true;
    current_ = n;
    current_prefix_ = {REC_NEW, 0};
    for (std::size_t i = 0; with_keys && i < keys_.size(); ++i) {
        const KeyDecl& kd = decl_.keys[i];
        if ((kd.attributes & KEY_BLANKS) == 0 && key_is_blank(kd, buffer_)) continue;
        std::vector<std::uint8_t> v = key_value(static_cast<int>(i));
        keys_[i]->insert(v.data(), n);
        keys_[i]->commit();
    }
    return err::kOk;
}

// The common gate of PUT and DELETE. It reads the slot again because the buffer may already hold
// new values, and the old ones are needed to find the record's key entries. The stored status
// decides, not the one remembered from the last read.
int KeyedFile::read_current_for_change(SlotPrefix* stored, std::vector<std::uint8_t>* old) {
    ensure_open();
    if (!has_current_ || (current_prefix_.status & REC_DELETED) != 0) return err::kRecordNotAvailable;
    if (int c = refuse_write()) return c;
    old->resize(decl_.record_length);
    data_.read_slot(current_, stored, old->data());
    if ((stored->status & REC_DELETED) != 0) return err::kRecordNotAvailable;
    return err::kOk;
}

int KeyedFile::PUT() {
    // The window holds copies of slots. A PUT that changes no key value leaves the key's version
    // alone, so the version test in read_ahead would not notice the stale copy.
    window_.drop();
    SlotPrefix stored;
    std::vector<std::uint8_t> old;
    if (int c = read_current_for_change(&stored, &old)) return c;
    const std::uint32_t n = current_;
    // The link is written back as it was stored; just the status bits change.
    SlotPrefix p{static_cast<std::uint8_t>((stored.status | REC_CHANGED) & ~REC_HELD), stored.link};
    data_.write_slot(n, p, buffer_);
    data_.write_stamped_header();
    data_.sync();
    current_prefix_ = p;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const KeyDecl& kd = decl_.keys[i];
        const bool keep_blank = (kd.attributes & KEY_BLANKS) != 0;
        std::vector<std::uint8_t> was(kd.length);
        encode_key(kd, old.data(), was.data());
        std::vector<std::uint8_t> now = key_value(static_cast<int>(i));
        const bool was_in = keep_blank || !key_is_blank(kd, old.data());
        const bool now_in = keep_blank || !key_is_blank(kd, buffer_);
        // An entry that stays the same costs no key access. Otherwise a blank value that becomes
        // filled gives an insert alone, a filled one that becomes blank a remove alone, and a
        // changed value both.
        if (was == now && was_in == now_in) continue;
        if (was_in) keys_[i]->remove(was.data(), n);
        if (now_in) keys_[i]->insert(now.data(), n);
        keys_[i]->commit();
    }
    return err::kOk;
}

int KeyedFile::DELETE() {
    window_.drop();
    SlotPrefix stored;
    std::vector<std::uint8_t> old;
    if (int c = read_current_for_change(&stored, &old)) return c;
    const std::uint32_t n = current_;
    DataHeader& h = data_.header();
    const DataHeader saved = h;
    // The slot becomes the new head of the free chain and links to the former one. With head 4,
    // deleting record 12 gives slot 12 the link 4 and makes 12 the head, so a reclaiming ADD takes
    // 12 first.
    SlotPrefix p{static_cast<std::uint8_t>((stored.status | REC_DELETED) & ~REC_HELD), h.free_head()};
    data_.write_prefix(n, p);
    try {
        h.set_free_head(n);
        h.set_deleted(h.deleted() + 1);
        // The neighbouring active slot is looked up just when the deleted record was the first or
        // last active one.
        if (n == h.last_active()) h.set_last_active(data_.active_below(n));
        if (n == h.first_active()) h.set_first_active(data_.active_above(n));
        data_.write_stamped_header();
        data_.sync();
    } catch (...) {
        h = saved;
        throw;
    }
    has_current_ = false;
    current_ = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const KeyDecl& kd = decl_.keys[i];
        // The entries are found by the stored record, since the program may have altered the
        // buffer after reading.
        if ((kd.attributes & KEY_BLANKS) == 0 && key_is_blank(kd, old.data())) continue;
        std::vector<std::uint8_t> was(kd.length);
        encode_key(kd, old.data(), was.data());
        keys_[i]->remove(was.data(), n);
        keys_[i]->commit();
    }
    return err::kOk;
}

// Reads into scratch first, so the buffer keeps its contents when the slot is deleted or the read
// throws. The position is cleared up front; after a failure there is no current record.
int KeyedFile::read_record(std::uint32_t n) {
    const DataHeader& h = data_.header();
    has_current_ = false;
    current_ = 0;
    if (h.slots_in_use() == h.deleted() || n == 0 || n > h.slots_in_use()) return err::kRecordNotFound;
    SlotPrefix p;
    record_scratch_.resize(decl_.record_length);
    data_.read_slot(n, &p, record_scratch_.data());
    if ((p.status & REC_DELETED) != 0) return err::kRecordNotFound;
    std::memcpy(buffer_, record_scratch_.data(), record_scratch_.size());
    has_current_ = true;
    current_ = n;
    current_prefix_ = p;
    return err::kOk;
}

int KeyedFile::GET(std::int64_t recno) {
    ensure_open();
    // Checked before narrowing to 32 bits, where 4294967297 would turn into record 1.
    if (recno <= 0 || recno > 0xFFFFFFFFll) {
        has_current_ = false;
        current_ = 0;
        return err::kRecordNotFound;
    }
    return read_record(static_cast<std::uint32_t>(recno));
}

// Finds the first record holding the key value now in the buffer. The search itself leaves the
// cursor alone.
int KeyedFile::GET_BY_KEY(int key) {
    ensure_open();
    KeyFile& k = *keys_[static_cast<std::size_t>(key)];
    const KeyDecl& kd = k.decl();
    has_current_ = false;
    current_ = 0;
    if ((kd.attributes & KEY_BLANKS) == 0 && key_is_blank(kd, buffer_)) return err::kRecordNotFound;
    // The scratch holds two values side by side, the one wanted and the one found, so it needs
    // twice the key length.
    std::uint8_t* v = key_scratch_.data();
    std::uint8_t* found = v + kd.length;
    encode_key(kd, buffer_, v);
    // Record numbers start at 1, so searching with 0 lands on the lowest-numbered entry of that
    // value, or on the next greater value, which the comparison below rejects.
    Loc at = k.lower_bound(v, 0);
    if (!at.valid()) return err::kRecordNotFound;
    std::uint32_t recno = 0;
    k.entry_at(at, found, &recno);
    if (std::memcmp(found, v, kd.length) != 0) return err::kRecordNotFound;
    return entry_record(read_record(recno), key, found, recno);
}

// The record a key entry names must be there, active and holding the entry's key value: the key is
// damaged when it is not, and reading on would show other records or none (a list of blank rows, which
// its field cannot even stop on).  `read` is the code of reading the record into the buffer.
int KeyedFile::entry_record(int read, int key, const std::uint8_t* value, std::uint32_t recno) {
    KeyFile& k = *keys_[static_cast<std::size_t>(key)];
    const KeyDecl& kd = k.decl();
    auto damaged = [&](const char* what) {
        throw FatalError(err::kInvalidKeyFile,
                         "INVALID KEY FILE (ENTRY FOR RECORD " + std::to_string(recno) + " " + what + ")",
                         k.path().string());
    };
    if (read != err::kOk) damaged("NAMES NO RECORD");
    std::array<std::uint8_t, 256> held;  // a key is at most 255 bytes long
    // Encoding waits until the read has succeeded, because before that the buffer does not hold
    // this record.
    encode_key(kd, buffer_, held.data());
    if (std::memcmp(held.data(), value, kd.length) != 0) damaged("DOES NOT MATCH THE RECORD");
    return err::kOk;
}

// Restarts the cursor on a key. The current record and the buffer stay as they are.
int KeyedFile::SET(int key) {
    ensure_open();
    std::vector<std::uint8_t> room = std::move(cursor_.value);  // kept for the next anchor
    cursor_ = Cursor{};
    cursor_.value = std::move(room);
    cursor_.value.clear();
    cursor_.key = key;
    eof_ = bof_ = keys_[static_cast<std::size_t>(key)]->header().entries() == 0;
    return err::kOk;
}

// Places the cursor at a value and record number that need not exist in the key. NEXT then reads
// the entry at or after it, PREVIOUS the one at or before it. The value must not point into
// cursor_.value, which SET(key) clears before the copy.
int KeyedFile::SET(int key, const std::uint8_t* value, std::uint32_t recno) {
    SET(key);
    cursor_.mode = Mode::Around;
    cursor_.value.assign(value, value + keys_[static_cast<std::size_t>(key)]->key_length());
    cursor_.recno = recno;
    return err::kOk;
}

// Tells an exact hit from the next greater entry, which lower_bound gives when the anchor is
// absent. Needs a valid place and overwrites key_scratch_.
bool KeyedFile::entry_is_anchor(Loc at) {
    KeyFile& k = *keys_[static_cast<std::size_t>(cursor_.key)];
    std::uint8_t* v = key_scratch_.data();
    std::uint32_t r = 0;
    k.entry_at(at, v, &r);
    return r == cursor_.recno && std::memcmp(v, cursor_.value.data(), k.key_length()) == 0;
}

// The entry the next move reads: forward for NEXT, backward for PREVIOUS.
Loc KeyedFile::locate(bool forward) {
    KeyFile& k = *keys_[static_cast<std::size_t>(cursor_.key)];
    switch (cursor_.mode) {
        case Mode::Ends:
            return forward ? k.first() : k.last();
        case Mode::BeforeFirst:
            return forward ? k.first() : Loc{};
        case Mode::AfterLast:
            return forward ? Loc{} : k.last();
        case Mode::Around: {
            // With entries (A,1) and (C,4) and the anchor (B,2), forward gives (C,4) and backward
            // (A,1). With the anchor (C,4) itself, both directions give (C,4).
            Loc at = k.lower_bound(cursor_.value.data(), cursor_.recno);
            if (forward) return at;
            if (!at.valid()) return k.last();
            return entry_is_anchor(at) ? at : k.prev(at);
        }
        case Mode::Current: {
            // While the key's version is unchanged the remembered place still holds, and a step to
            // its neighbour saves the search.
            if (cursor_.hint.valid() && cursor_.version == k.version())
                return forward ? k.next(cursor_.hint) : k.prev(cursor_.hint);
            Loc at = k.lower_bound(cursor_.value.data(), cursor_.recno);
            if (!at.valid()) return forward ? Loc{} : k.last();
            // If the cursor's entry is still there, the move steps past it. If it has been
            // removed, the search already stands on its successor, and stepping on would lose one
            // entry.
            if (forward) return entry_is_anchor(at) ? k.next(at) : at;
            // Right in both cases: the entry before the one found is also the one before the
            // cursor's own.
            return k.prev(at);
        }
    }
    return {};
}

// Keeps the entry's value and number besides its place, because the place is good for this version
// of the key alone.
void KeyedFile::land(Loc at) {
    KeyFile& k = *keys_[static_cast<std::size_t>(cursor_.key)];
    cursor_.value.resize(k.key_length());
    k.entry_at(at, cursor_.value.data(), &cursor_.recno);
    cursor_.mode = Mode::Current;
    cursor_.hint = at;
    cursor_.version = k.version();
}

void KeyedFile::count_move() {
    KeyFile& k = *keys_[static_cast<std::size_t>(cursor_.key)];
    // Stops a reading that circles through damaged sibling links. For 100 entries in 10 nodes the
    // bound is 4 x 101 + 10 + 16 = 430 moves since the cursor was last reset. The sum is taken in
    // 64 bits so that a large entry count cannot overflow it.
    const std::uint64_t bound = 4 * (std::uint64_t{k.header().entries()} + 1) + k.header().nodes() + 16;
    if (++cursor_.moves > bound)
        throw FatalError(err::kInvalidKeyFile, "INVALID KEY FILE (READING IN KEY ORDER DOES NOT END)",
                         k.path().string());
}

// The marks go up on the last or first entry itself, before a move runs off the end. A record has
// at most one entry in a key, so its number is enough to recognise the entry.
void KeyedFile::update_marks(std::uint32_t recno) {
    const KeyHeader& kh = keys_[static_cast<std::size_t>(cursor_.key)]->header();
    eof_ = recno == kh.last_record();
    bof_ = recno == kh.first_record();
}

int KeyedFile::NEXT() {
    ensure_open();
    count_move();
    Loc at = locate(true);
    if (!at.valid()) {
        // From here another NEXT fails again, while PREVIOUS reads the last entry.
        cursor_.mode = Mode::AfterLast;
        has_current_ = false;
        current_ = 0;
        eof_ = true;
        return err::kRecordNotAvailable;
    }
    // The cursor lands before the record is read, so it stands on the entry even when reading the
    // record fails.
    land(at);
    update_marks(cursor_.recno);
    return entry_record(read_ahead_ ? read_ahead(at, cursor_.recno) : read_record(cursor_.recno), cursor_.key,
                        cursor_.value.data(), cursor_.recno);
}

void KeyedFile::set_read_ahead(bool on) {
    read_ahead_ = on;
    window_ = Window{};
}

// Notes the record numbers of the next entries in key order, then reads their slots in ascending
// slot order with one call. For entries 9, 4 and 70 in a file of 50 slots, sorted becomes 4, 9 and
// at becomes 1, 0, kNone.
void KeyedFile::fill_window(Loc at) {
    KeyFile& k = *keys_[static_cast<std::size_t>(cursor_.key)];
    Window& w = window_;
    w.drop();
    w.version = k.version();
    w.by_slot.clear();
    const std::uint32_t slots = data_.header().slots_in_use();
    const std::size_t most = options_.read_ahead_entries ? options_.read_ahead_entries : kWindowEntries;
    for (Loc l = at; l.valid() && w.recnos.size() < most; l = k.next(l)) {
        std::uint32_t r = 0;
        k.entry_at(l, nullptr, &r);
        // A number outside the file is kept in recnos but not read; read_ahead passes it to
        // read_record, whose code then marks the key as damaged.
        if (r != 0 && r <= slots) w.by_slot.push_back({r, static_cast<std::uint32_t>(w.recnos.size())});
        w.recnos.push_back(r);
    }
    std::sort(w.by_slot.begin(), w.by_slot.end());
    w.at.assign(w.recnos.size(), kNone);
    w.sorted.clear();
    for (const auto& [slot, index] : w.by_slot) {
        // A slot named by several entries is read once, and they share its copy.
        if (w.sorted.empty() || w.sorted.back() != slot) w.sorted.push_back(slot);
        w.at[index] = static_cast<std::uint32_t>(w.sorted.size() - 1);
    }
    const std::size_t len = data_.header().slot_length();
    w.slots.resize(w.sorted.size() * len);
    data_.read_slots(w.sorted.data(), w.sorted.size(), w.slots.data());
}

// As read_record, from the window.
int KeyedFile::read_ahead(Loc at, std::uint32_t recno) {
    KeyFile& k = *keys_[static_cast<std::size_t>(cursor_.key)];
    Window& w = window_;
    std::size_t i = w.next;
    // next is one past the entry last handed out. If the window holds 9, 4, 7 and 4 was read, next
    // is 2; after SKIP(-1) to 9, NEXT wants 4 again and gets it from index 1, with next unchanged.
    if (w.version == k.version() && i > 0 && i <= w.recnos.size() && w.recnos[i - 1] == recno) {
        --i;  // the record just read, again (SKIP back, then NEXT)
    } else {
        // The window serves just the entry expected next under an unchanged key; after any other
        // move it is filled again from the cursor's place.
        if (i >= w.recnos.size() || w.version != k.version() || w.recnos[i] != recno) {
            fill_window(at);
            i = 0;
        }
        w.next = i + 1;
    }
    const std::uint32_t slot = w.at[i];
    const DataHeader& h = data_.header();
    if (slot == kNone || h.slots_in_use() == h.deleted()) return read_record(recno);
    const std::uint8_t* bytes = &w.slots[std::size_t{slot} * h.slot_length()];
    // Same order as in read_record: position cleared first, buffer untouched when the record is
    // deleted.
    has_current_ = false;
    current_ = 0;
    if ((bytes[dslot::kStatus] & REC_DELETED) != 0) return err::kRecordNotFound;
    std::memcpy(buffer_, bytes + dslot::kRecord, decl_.record_length);
    has_current_ = true;
    current_ = recno;
    current_prefix_ = {bytes[dslot::kStatus], get_u32(bytes + dslot::kLink)};
    return err::kOk;
}

int KeyedFile::PREVIOUS() {
    ensure_open();
    count_move();
    Loc at = locate(false);
    if (!at.valid()) {
        cursor_.mode = Mode::BeforeFirst;
        has_current_ = false;
        current_ = 0;
        bof_ = true;
        return err::kRecordNotAvailable;
    }
    land(at);
    update_marks(cursor_.recno);
    return entry_record(read_record(cursor_.recno), cursor_.key, cursor_.value.data(), cursor_.recno);
}

// Moves over entries without reading their records, so the buffer and the current record stay. A
// negative count goes backward and 0 does nothing. Running off an end is no error: it stops there,
// sets the mark and returns kOk.
int KeyedFile::SKIP(int count) {
    ensure_open();
    const bool forward = count > 0;
    const bool empty = keys_[static_cast<std::size_t>(cursor_.key)]->header().entries() == 0;
    for (int i = 0; i < (forward ? count : -count); ++i) {
        count_move();
        Loc at = locate(forward);
        if (!at.valid()) {
            cursor_.mode = forward ? Mode::AfterLast : Mode::BeforeFirst;
            // On an empty key both marks are set, whichever way the move went.
            eof_ = forward || empty;
            bof_ = !forward || empty;
            return err::kOk;
        }
        land(at);
        update_marks(cursor_.recno);
    }
    return err::kOk;
}

// Visits the records in slot order, leaving cursor and current record alone. The count is compared
// after the last block, so the visitor has seen everything before a mismatch is thrown.
int KeyedFile::scan(const std::function<void(const SlotBlock&)>& visit) {
    ensure_open();
    std::uint64_t shown = 0;
    data_.scan_blocks([&](const SlotBlock& block) {
        for (std::uint32_t i = 0; i < block.count; ++i) shown += block.record(i) != nullptr ? 1 : 0;
        visit(block);
    });
    // What a search finds in slot order stands for what a reading in key order would find only when the
    // key holds an entry for every record it shows, and no more: otherwise the key is damaged, as a
    // reading in key order would have found at an entry naming no record.
    if (!keys_.empty() && shown != keys_[0]->header().entries()) {
        throw FatalError(err::kInvalidKeyFile,
                         "INVALID KEY FILE (" + std::to_string(keys_[0]->header().entries()) +
                             " ENTRIES FOR " + std::to_string(shown) + " RECORDS)",
                         keys_[0]->path().string());
    }
    return err::kOk;
}

// Keeps that fraction of the key's nodes in memory, at least the 32 every key file keeps and at most
// what fits in 16 MiB; the nodes above the leaves are kept first, so a search reads at most its leaf.
void KeyedFile::CACHE(int key, double fraction) {
    ensure_open();
    KeyFile& k = *keys_[static_cast<std::size_t>(key)];
    constexpr std::size_t kMost = (std::size_t{16} << 20) / (kBlockSize + 64);  // a node and its bookkeeping
    const double want = fraction * k.header().nodes();
    // The negated comparison also sends a fraction that is not a number to 32. The upper bound is
    // tested before the conversion, which is undefined for a double too large for the type. Half
    // of 1000 nodes gives 500.
    const std::size_t n = !(want > 32) ? 32 : (want >= kMost ? kMost : static_cast<std::size_t>(want));
    k.set_cache_nodes(n);
}

// Bytes of the buffer that no field covers keep their contents.
void KeyedFile::CLEAR() {
    for (const FieldDecl& f : decl_.fields) {
        std::memset(buffer_ + f.offset, f.type == kTypeString ? ' ' : 0, f.size);
    }
}

void KeyedFile::clear_to_lowest() {
    for (const FieldDecl& f : decl_.fields) {
        if (f.type == kTypeDecimal) {
            // The lowest value: every digit 9, negative.
            std::memset(buffer_ + f.offset, 0x99, f.size);
            // Must follow the fill, which covers this byte too: a 3-byte field ends as 89 99 99.
            buffer_[f.offset] = 0x89;
        } else {
            // Strings get zero bytes here, not the blanks CLEAR gives them, since a blank is not
            // the lowest byte.
            std::memset(buffer_ + f.offset, 0, f.size);
        }
    }
}

}  // namespace homeinv::data
