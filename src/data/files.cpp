/*
 * Routes each operation to the KeyedFile its FileId or KeyId selects and keeps the code it
 * returns. The two KeyedFile objects are built once over the database's own record buffers, so
 * records pass through ITE and LOC and not through arguments. Operations that return a code run
 * through HOMEINV_RUN, which stores it in error_code_ for the caller to read before the next one;
 * queries, CACHE and the buffer helpers leave that code alone.
 */
#include "data/files.h"

#include <algorithm>
#include <array>

#include "data/keyed_file.h"

namespace homeinv::data {
namespace {

// A view of the buffer, not a copy: the pointer is good for as long as the record itself.
std::uint8_t* bytes_of(ItemRecord& r) {
    return reinterpret_cast<std::uint8_t*>(&r);
}
std::uint8_t* bytes_of(LocationRecord& r) {
    return reinterpret_cast<std::uint8_t*>(&r);
}
// Must agree with the order in which the constructor fills files_.
std::size_t index_of(FileId id) {
    return id == FileId::ITEM ? 0 : 1;
}

}  // namespace

// ITE and LOC are declared before files_, so they exist before the KeyedFiles receive their
// addresses and are destroyed after them.
Database::Database(DatabaseOptions options) : options_(std::move(options)) {
    files_[0] = std::make_unique<KeyedFile>(declaration(FileId::ITEM), options_, bytes_of(ITE));
    files_[1] = std::make_unique<KeyedFile>(declaration(FileId::LOCATION), options_, bytes_of(LOC));
}

// Defined here because destroying the unique_ptrs needs the complete KeyedFile, which files.h only
// forward-declares.
Database::~Database() = default;

std::string Database::ERROR_TEXT() const {
    return error_text(error_code_);
}

KeyedFile& Database::file(FileId id) {
    return *files_[index_of(id)];
}
bool Database::is_open(FileId id) const {
    return files_[index_of(id)]->is_open();
}

KeyCounts Database::key_counts(FileId id) {
    KeyedFile& keyed = file(id);
    const DataHeader& h = keyed.data().header();
    // The min keeps the unsigned subtraction from wrapping in a damaged header: 10 slots in use
    // and 12 deleted give 0 active.
    const std::uint64_t active = h.slots_in_use() - std::min(h.deleted(), h.slots_in_use());
    bool equal = true;
    // A sound file can fail this quick test: with 100 active records, 3 of them blank in a key
    // that skips blanks, that key holds 97 entries. A mismatch therefore only leads to the full
    // count below.
    for (int i = 0; i < keyed.key_count(); ++i) equal = equal && keyed.key(i).header().entries() == active;
    if (equal) return {};
    // One pass over the data file for each key, ending at the first key that disagrees.
    for (int i = 0; i < keyed.key_count(); ++i) {
        const KeyDecl& kd = keyed.decl().keys[static_cast<std::size_t>(i)];
        const bool keep_blank = (kd.attributes & KEY_BLANKS) != 0;
        std::uint64_t expected = 0;
        keyed.data().scan_slots([&](std::uint32_t, const SlotPrefix& p, const std::uint8_t* record) {
            if ((p.status & REC_DELETED) == 0 && (keep_blank || !key_is_blank(kd, record))) ++expected;
        });
        if (const std::uint64_t entries = keyed.key(i).header().entries(); entries != expected)
            return {i, entries, expected};
    }
    return {};
}

// Every operation starts from a clean error state, so a fatal error leaves no stale code behind.
#define HOMEINV_RUN(expr)     \
    do {                      \
        error_code_ = 0;      \
        error_code_ = (expr); \
    } while (0)

void Database::OPEN(FileId f) {
    HOMEINV_RUN(file(f).OPEN());
}
void Database::CREATE(FileId f) {
    HOMEINV_RUN(file(f).CREATE());
}
void Database::BUILD(FileId f) {
    HOMEINV_RUN(file(f).BUILD());
}
void Database::ADD(FileId f) {
    HOMEINV_RUN(file(f).ADD());
}
void Database::add_without_keys(FileId f) {
    HOMEINV_RUN(file(f).ADD(false));
}
void Database::PUT(FileId f) {
    HOMEINV_RUN(file(f).PUT());
}
void Database::DELETE(FileId f) {
    HOMEINV_RUN(file(f).DELETE());
}
void Database::GET(FileId f, std::int64_t recno) {
    HOMEINV_RUN(file(f).GET(recno));
}
void Database::GET(KeyId key) {
    HOMEINV_RUN(file(key.file).GET_BY_KEY(key.index));
}
void Database::SET(KeyId key) {
    HOMEINV_RUN(file(key.file).SET(key.index));
}

void Database::SET(KeyId key, KeyId value_from) {
    SET(key, value_from, 0);
}

void Database::SET(KeyId key, KeyId value_from, std::int64_t recno) {
    // The value in the other key's length: cut, or padded with blanks.
    std::array<std::uint8_t, 256> value;
    const std::size_t from =
        file(value_from.file).decl().keys[static_cast<std::size_t>(value_from.index)].length;
    const std::size_t to = file(key.file).decl().keys[static_cast<std::size_t>(key.index)].length;
    file(value_from.file).key_value(value_from.index, value.data());
    // The array starts uninitialised, so the tail must be filled: from 10 to 30 bytes, positions
    // 10 to 29 become blanks. Both lengths have to stay within the array's 256 bytes.
    if (to > from)
        std::fill(value.begin() + static_cast<std::ptrdiff_t>(from),
                  value.begin() + static_cast<std::ptrdiff_t>(to), ' ');
    // Clamped, because a bare cast would keep just the low 32 bits: 5000000000 would become
    // 705032704, a position in the middle of the records, where the clamp gives 4294967295.
    std::uint32_t r =
        recno <= 0 ? 0 : (recno > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(recno));
    HOMEINV_RUN(file(key.file).SET(key.index, value.data(), r));
}

void Database::NEXT(FileId f) {
    HOMEINV_RUN(file(f).NEXT());
}
void Database::PREVIOUS(FileId f) {
    HOMEINV_RUN(file(f).PREVIOUS());
}
void Database::SKIP(FileId f, int count) {
    HOMEINV_RUN(file(f).SKIP(count));
}
// Goes to files_ directly, as file() is not const.
std::int64_t Database::POINTER(FileId f) const {
    return files_[index_of(f)]->POINTER();
}
bool Database::EOF_(FileId f) const {
    return files_[index_of(f)]->EOF_();
}
bool Database::BOF(FileId f) const {
    return files_[index_of(f)]->BOF();
}
void Database::CACHE(KeyId key, double fraction) {
    file(key.file).CACHE(key.index, fraction);
}
void Database::set_read_ahead(FileId f, bool on) {
    file(f).set_read_ahead(on);
}
void Database::scan(FileId f, const std::function<void(const SlotBlock&)>& visit) {
    HOMEINV_RUN(file(f).scan(visit));
}
void Database::CLEAR(FileId f) {
    file(f).CLEAR();
}
void Database::clear_to_lowest(FileId f) {
    file(f).clear_to_lowest();
}

#undef HOMEINV_RUN

}  // namespace homeinv::data
