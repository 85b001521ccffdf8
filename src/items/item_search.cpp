#include "items/item_search.h"

#include <algorithm>
#include <array>

#include "platform/console/cp437_fold.h"

namespace homeinv {

namespace {

constexpr data::FileId kItem = data::FileId::ITEM;
constexpr data::KeyId kItemKey = data::ItemRecord::ITEM_KEY;

// Records read one by one before reading turns to batches: a match nearby costs no batch.
constexpr int kReadsBeforeBatches = 256;

}  // namespace

ItemSearch::ItemSearch(std::vector<std::string> words) : words_(std::move(words)) {
    for (const std::string& w : words_) folded_.push_back(fold_text(w));
}

ItemSearch ItemSearch::of_line(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string_view::npos) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return ItemSearch(std::move(words));
}

std::string ItemSearch::line() const {
    std::string line;
    for (const std::string& w : words_) line += (line.empty() ? "" : " ") + w;
    return line;
}

bool ItemSearch::matches(const data::ItemRecord& r) const {
    if (folded_.empty()) return true;
    // The three texts folded, without their padding, side by side in one buffer (no allocation: this
    // runs for every record a search reads).
    std::array<char, 25 + 35 + 12> buffer;
    std::array<std::string_view, 3> texts;
    char* out = buffer.data();
    const std::string_view fields[] = {r.ROOM.trimmed(), r.ITEM.trimmed(), r.SER_NO.trimmed()};
    for (std::size_t i = 0; i < 3; ++i) {
        char* begin = out;
        for (char c : fields[i]) *out++ = static_cast<char>(fold_letter(static_cast<std::uint8_t>(c)));
        texts[i] = std::string_view(begin, static_cast<std::size_t>(out - begin));
    }
    return std::all_of(folded_.begin(), folded_.end(), [&](const std::string& w) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](std::string_view t) { return t.find(w) != std::string_view::npos; });
    });
}

std::int64_t find_item(data::Database& db, const ItemSearch& search, const ItemPlace& from, bool after) {
    data::ItemRecord& ite = db.ITE;
    ite.ROOM = from.room;
    ite.ITEM = from.item;
    db.SET(kItemKey, kItemKey, from.recno);
    std::int64_t found = 0;
    for (int reads = 0; found == 0 && !db.EOF_(kItem);) {
        if (++reads == kReadsBeforeBatches) db.set_read_ahead(kItem, true);
        db.NEXT(kItem);
        if (db.ERROR_CODE() != 0) continue;  // a record the key names but the file cannot give
        const std::int64_t recno = db.POINTER(kItem);
        if (after && reads == 1 && recno == from.recno) continue;
        if (search.matches(ite)) found = recno;
    }
    db.set_read_ahead(kItem, false);
    return found;
}

}  // namespace homeinv
