/*
 * Carries out each benchmark step as calls on one Database, passing records and key values through
 * its ITE buffer and testing ERROR_CODE afterwards. Creating, opening, building and changing go
 * through check(), which throws; a key lookup or a browse step that fails only shows in the
 * returned value. The current record is shared state, so select() must come before put_item() or
 * remove(), and the paging methods position with SET before they walk.
 */
#include "homeinv_side.h"

#include <cstdio>
#include <stdexcept>

namespace homeinv::bench {

using data::FileId;
using data::ItemRecord;

namespace {
constexpr FileId kItem = FileId::ITEM;
constexpr data::KeyId kKey = ItemRecord::ITEM_KEY;
}  // namespace

HomeinvStore::HomeinvStore(const std::filesystem::path& dir) : dir_(dir) {
    data::DatabaseOptions options;
    options.dir = dir;
    db_ = std::make_unique<data::Database>(options);
}

HomeinvStore::~HomeinvStore() = default;

// Call it directly after the operation it names, before another one can replace the error code.
void HomeinvStore::check(const char* what) {
    if (db_->ERROR_CODE() != 0)
        throw std::runtime_error(std::string(what) + ": " + std::to_string(db_->ERROR_CODE()) + " " +
                                 db_->ERROR_TEXT());
}

void HomeinvStore::create() {
    db_->CREATE(kItem);
    check("CREATE");
}

void HomeinvStore::open() {
    db_->OPEN(kItem);
    check("OPEN");
}

void HomeinvStore::build() {
    db_->BUILD(kItem);
    check("BUILD");
}

void HomeinvStore::cache() {
    db_->CACHE(kKey, 0.25);
}

std::int64_t HomeinvStore::add(const ItemRecord& rec) {
    db_->ITE = rec;
    db_->ADD(kItem);
    check("ADD");
    return db_->POINTER(kItem);
}

void HomeinvStore::select(std::int64_t recno) {
    db_->GET(kItem, recno);
    check("GET");
}

// Only ITEM is set here; the other fields are written as they stand in the buffer, which is why
// select() has to come first.
void HomeinvStore::put_item(const std::string& item) {
    db_->ITE.ITEM = item;
    db_->PUT(kItem);
    check("PUT");
}

void HomeinvStore::remove() {
    db_->DELETE(kItem);
    check("DELETE");
}

std::int64_t HomeinvStore::get_by_key(const ItemRecord& key) {
    db_->ITE.ROOM = key.ROOM;
    db_->ITE.ITEM = key.ITEM;
    db_->GET(kKey);
    // A key that is not found gives 0 instead of an exception.
    return db_->ERROR_CODE() == 0 ? db_->POINTER(kItem) : 0;
}

// False means either the end of the file or a failed read, so the loops built on it simply stop
// early.
bool HomeinvStore::next() {
    if (db_->EOF_(kItem)) return false;
    db_->NEXT(kItem);
    return db_->ERROR_CODE() == 0;
}

bool HomeinvStore::previous() {
    if (db_->BOF(kItem)) return false;
    db_->PREVIOUS(kItem);
    return db_->ERROR_CODE() == 0;
}

int HomeinvStore::page_forward(const ItemRecord& key, std::int64_t recno, int count, std::int64_t* recnos) {
    db_->ITE.ROOM = key.ROOM;
    db_->ITE.ITEM = key.ITEM;
    db_->SET(kKey, kKey, recno);
    int n = 0;
    while (n < count && next()) {
        // The caller's array, if given, needs space for count numbers; only the first n are
        // filled.
        if (recnos) recnos[n] = db_->POINTER(kItem);
        ++n;
    }
    return n;
}

int HomeinvStore::page_backward(const ItemRecord& key, std::int64_t recno, int count, std::int64_t* recnos) {
    db_->ITE.ROOM = key.ROOM;
    db_->ITE.ITEM = key.ITEM;
    db_->SET(kKey, kKey, recno);
    int n = 0;
    while (n < count && previous()) {
        if (recnos) recnos[n] = db_->POINTER(kItem);
        ++n;
    }
    return n;
}

int HomeinvStore::down(const ItemRecord& last_shown, std::int64_t recno) {
    db_->ITE.ROOM = last_shown.ROOM;
    db_->ITE.ITEM = last_shown.ITEM;
    db_->SET(kKey, kKey, recno);
    // SET leaves the position just before the given record, so this read returns that record and
    // the next() below is the real move.
    db_->NEXT(kItem);  // the last shown record again
    return next() ? 1 : 0;
}

int HomeinvStore::page_down(const ItemRecord& last_shown, std::int64_t recno) {
    db_->ITE.ROOM = last_shown.ROOM;
    db_->ITE.ITEM = last_shown.ITEM;
    db_->SET(kKey, kKey, recno);
    db_->NEXT(kItem);
    // The record read again above is not counted, so a full page returns 19 and fewer mean that
    // the list ended.
    int n = 0;
    while (n < 19 && next()) ++n;
    return n;
}

int HomeinvStore::bottom_page() {
    // No key values are given here, so the walk does not depend on what the ITE buffer holds.
    db_->SET(kKey);
    int n = 0;
    while (n < 19 && previous()) ++n;
    return n;
}

// Returns 0 on success, 1 when BUILD sets an error code and 2 when an exception is thrown.
int child_build(const std::filesystem::path& dir) {
    try {
        data::DatabaseOptions options;
        options.dir = dir;
        data::Database db(options);
        db.BUILD(kItem);
        if (db.ERROR_CODE() != 0) {
            std::fprintf(stderr, "BUILD: %d %s\n", db.ERROR_CODE(), db.ERROR_TEXT().c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "BUILD: %s\n", e.what());
        return 2;
    }
}

}  // namespace homeinv::bench
