#include "items/item_search.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstring>
#include <tuple>

#include "data/declarations.h"
#include "platform/console/cp437_fold.h"

namespace homeinv {

namespace {

constexpr data::FileId kItem = data::FileId::ITEM;

// How often a byte (folded) stands in the texts of a household's items, in parts per thousand, roughly
// as in English words; blanks pad every text.  The comb looks for rare ones.
int commonness(std::uint8_t folded) {
    // A to Z.
    static constexpr int kLetters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24,
                                         67, 75, 19, 1,  60,  63, 91, 28, 10, 24, 2, 20, 1};
    if (folded >= 'A' && folded <= 'Z') return kLetters[folded - 'A'];
    if (folded >= '0' && folded <= '9') return 30;
    if (folded == ' ') return 150;
    if (folded >= 0x80) return 20;  // any byte of the upper half may fold to it, or be it
    return 10;
}

}  // namespace

ItemSearch::ItemSearch(std::vector<std::string> words) : words_(std::move(words)) {
    for (const std::string& w : words_) folded_.push_back(fold_text(w));
    choose_anchors();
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

// The comb: of all the words and all pairs of their bytes, the pair least likely to stand at its
// distance in a text by chance: two rare bytes, and far apart (the bytes of one word of a phrase come
// together: "walnut" holds a W and a U four apart whenever it stands anywhere).  A byte can be tested
// when the bytes of the lower half that fold to it are none (only a byte of the upper half can be one of
// them), itself alone, or a letter in both cases (or-ing in 0x20 makes both cases the small letter).
void ItemSearch::choose_anchors() {
    constexpr std::size_t kLongest = 64;  // bytes of a word looked at: no text is as long
    double best = 0;
    for (const std::string& word : folded_) {
        std::vector<CombByte> usable;
        for (std::size_t at = 0; at < std::min(word.size(), kLongest); ++at) {
            const auto folded = static_cast<std::uint8_t>(word[at]);
            std::vector<std::uint8_t> from;
            for (unsigned b = 0; b < 0x80; ++b) {
                if (fold_letter(static_cast<std::uint8_t>(b)) == folded)
                    from.push_back(static_cast<std::uint8_t>(b));
            }
            if (from.empty()) {
                usable.push_back({at, 0, 0});  // a byte of the upper half (or 0) passes
            } else if (from.size() == 1) {
                usable.push_back({at, 0, from[0]});
            } else if (from.size() == 2 && (from[0] ^ from[1]) == 0x20) {
                usable.push_back({at, 0x20, static_cast<std::uint8_t>(from[0] | 0x20)});
            }
        }
        auto rarity = [&](const CombByte& x) { return commonness(static_cast<std::uint8_t>(word[x.at])); };
        for (std::size_t i = 0; i < usable.size(); ++i) {
            for (std::size_t j = i; j < usable.size(); ++j) {
                if (j == i && usable.size() > 1) continue;  // one byte alone only when it is all there is
                const double distance = static_cast<double>(usable[j].at - usable[i].at);
                const double chance = j == i ? rarity(usable[i]) * 1000.0
                                             : rarity(usable[i]) * rarity(usable[j]) * 4 / (4 + distance);
                if (comb_ && chance >= best) continue;
                best = chance;
                comb_.emplace(word.size(), usable[i], usable[j]);
            }
        }
    }
}

// Only the slots the comb lets through are matched in full.  The details beside each item, once there
// are some, are a fourth text: a record that the comb of ITEM.DAT passes over may still hold the words
// there, so the details of the block's slots are combed as well, and matched in full with the rest.
void ItemSearch::each_match(const data::SlotBlock& block, const Match& match) const {
    data::ItemRecord record;
    auto try_slot = [&](std::uint32_t i) {
        const std::uint8_t* bytes = block.record(i);
        if (bytes == nullptr) return;
        std::memcpy(&record, bytes, sizeof record);
        if (matches(record)) match(block.first + i, record);
    };
    if (!comb_ || block.length != SlotComb::kSlotLength) {
        for (std::uint32_t i = 0; i < block.count; ++i) try_slot(i);
        return;
    }
    std::vector<std::uint32_t> passed;
    comb_->comb(block.bytes, block.count, &passed);
    for (std::uint32_t i : passed) try_slot(i);
}

ItemKeyValue item_key_value(const data::ItemRecord& record) {
    const data::KeyDecl& key = data::declaration(kItem).keys[0];
    std::array<std::uint8_t, 256> encoded;  // a key is at most 255 bytes long
    data::encode_key(key, reinterpret_cast<const std::uint8_t*>(&record), encoded.data());
    ItemKeyValue value{};
    std::copy_n(encoded.begin(), std::min<std::size_t>(key.length, value.size()), value.begin());
    return value;
}

std::int64_t find_item(data::Database& db, const ItemSearch& search, const ItemPlace& from, bool after) {
    data::ItemRecord place;
    place.ROOM = from.room;
    place.ITEM = from.item;
    const ItemKeyValue from_value = item_key_value(place);
    const std::int64_t from_recno = from.recno;
    // The first match in key order after the place: the least (value, record number) above it.
    ItemKeyValue best_value{};
    std::uint32_t best = 0;
    db.scan(kItem, [&](const data::SlotBlock& block) {
        search.each_match(block, [&](std::uint32_t recno, const data::ItemRecord& r) {
            const ItemKeyValue value = item_key_value(r);
            const auto order = std::tie(value, recno) <=> std::tie(from_value, from_recno);
            if (order < 0 || (order == 0 && after)) return;
            if (best != 0 && std::tie(value, recno) >= std::tie(best_value, best)) return;
            best_value = value;
            best = recno;
        });
    });
    if (best == 0) return 0;
    db.GET(kItem, best);
    return db.ERROR_CODE() == 0 ? best : 0;
}

}  // namespace homeinv
