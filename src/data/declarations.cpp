#include "data/declarations.h"

#include <array>
#include <cstring>
#include <string>

namespace homeinv::data {
namespace {

constexpr FieldDecl kItemFields[] = {
    {kTypeString, "ITE:ROOM", 0, 25, 0, 0},
    {kTypeString, "ITE:ITEM", 25, 35, 0, 0},
    {kTypeDecimal, "ITE:VALUE", 60, 4, 7, 0},
    {kTypeString, "ITE:SER_NO", 64, 12, 0, 0},
};
constexpr ComponentDecl kItemKeyComponents[] = {
    {kTypeString, 1, 0, 25},
    {kTypeString, 2, 25, 35},
};
constexpr KeyDecl kItemKeys[] = {
    {"ITE:ITEM_KEY", KEY_DUP | KEY_NOCASE, 60, kItemKeyComponents},
};

constexpr FieldDecl kLocationFields[] = {
    {kTypeString, "LOC:ROOM", 0, 25, 0, 0},
};
constexpr ComponentDecl kLocationKeyComponents[] = {
    {kTypeString, 1, 0, 25},
};
constexpr KeyDecl kLocationKeys[] = {
    {"LOC:ROOM_KEY", KEY_DUP | KEY_NOCASE, 25, kLocationKeyComponents},
};

const FileDecl kItem{FileId::ITEM, "ITEM",   "ITEM.DAT", "ITE", "RECORD", 76, ATTR_CREATE | ATTR_RECLAIM,
                     kItemFields,  kItemKeys};
const FileDecl kLocation{FileId::LOCATION,           "LOCATION",      "LOCATION.DAT", "LOC", "RECORD", 25,
                         ATTR_CREATE | ATTR_RECLAIM, kLocationFields, kLocationKeys};

// The collating table applied to every key byte: the identity (no settings file replaces it here).
constexpr std::array<std::uint8_t, 256> make_identity() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return t;
}
constexpr std::array<std::uint8_t, 256> kCollate = make_identity();

constexpr bool collate_is_identity() {
    for (int i = 0; i < 256; ++i) {
        if (kCollate[static_cast<std::size_t>(i)] != i) return false;
    }
    return true;
}

// Case folding and collating in one look-up per byte.
constexpr std::array<std::uint8_t, 256> make_folded() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int b = i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i;
        t[static_cast<std::size_t>(i)] = kCollate[static_cast<std::size_t>(b)];
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kFoldedCollate = make_folded();

// Folds the small letters of eight bytes at once: a byte is a small letter when its low seven bits lie
// in 'a'..'z' and its top bit is clear; its 0x20 bit is then cleared.
std::uint64_t fold_eight(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t low7 = x & ~kHigh;
    const std::uint64_t from_a = low7 + (0x80 - 'a') * kOnes;      // top bit: at least 'a'
    const std::uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;  // top bit: past 'z'
    const std::uint64_t small = from_a & ~past_z & ~x & kHigh;
    return x ^ (small >> 2);
}

std::uint8_t fold_one(std::uint8_t b) {
    return b >= 'a' && b <= 'z' ? static_cast<std::uint8_t>(b - 'a' + 'A') : b;
}

// BUILD encodes every record, so this is its inner loop: with the identity table, folding is all there
// is to do, eight bytes at a time.
void encode_component(const std::uint8_t* in, std::size_t n, bool nocase, std::uint8_t* out) {
    if constexpr (collate_is_identity()) {
        if (!nocase) {
            std::memcpy(out, in, n);
            return;
        }
        if (n < 8) {
            for (std::size_t i = 0; i < n; ++i) out[i] = fold_one(in[i]);
            return;
        }
        auto fold_at = [in, out](std::size_t i) {
            std::uint64_t x;
            std::memcpy(&x, in + i, 8);
            x = fold_eight(x);
            std::memcpy(out + i, &x, 8);
        };
        for (std::size_t i = 0; i + 8 <= n; i += 8) fold_at(i);
        if (n % 8 != 0) fold_at(n - 8);  // the last eight bytes again: each is folded from the input
    } else {
        const std::array<std::uint8_t, 256>& table = nocase ? kFoldedCollate : kCollate;
        for (std::size_t i = 0; i < n; ++i) out[i] = table[in[i]];
    }
}

}  // namespace

std::uint32_t FileDecl::descriptor_size() const {
    std::uint32_t size = static_cast<std::uint32_t>(fields.size()) * 27;
    for (const KeyDecl& k : keys) size += 19 + 6 * static_cast<std::uint32_t>(k.components.size());
    return size;
}

const FileDecl& declaration(FileId id) {
    return id == FileId::ITEM ? kItem : kLocation;
}

std::vector<std::string> inventory_file_names() {
    std::vector<std::string> names;
    for (FileId id : {FileId::ITEM, FileId::LOCATION}) {
        const FileDecl& f = declaration(id);
        names.emplace_back(f.dos_name);
        for (std::size_t k = 0; k < f.keys.size(); ++k)
            names.push_back(key_file_name(f.dos_name, static_cast<int>(k) + 1));
    }
    return names;
}

std::string key_file_name(std::string_view data_file_name, int ordinal) {
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name(data_file_name);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    name += ".K";
    name += kDigits[(ordinal / 36) % 36];
    name += kDigits[ordinal % 36];
    return name;
}

void encode_key(const KeyDecl& key, const std::uint8_t* record, std::uint8_t* out) {
    const bool nocase = (key.attributes & KEY_NOCASE) != 0;
    // Components that follow each other in the record are encoded as one stretch.
    std::size_t from = 0, length = 0;
    for (const ComponentDecl& c : key.components) {
        if (length > 0 && c.offset == from + length) {
            length += c.length;
            continue;
        }
        encode_component(record + from, length, nocase, out);
        out += length;
        from = c.offset;
        length = c.length;
    }
    encode_component(record + from, length, nocase, out);
}

bool key_is_blank(const KeyDecl& key, const std::uint8_t* record) {
    for (const ComponentDecl& c : key.components) {
        if (c.type != kTypeString) return false;
        for (int i = 0; i < c.length; ++i) {
            if (record[c.offset + i] != ' ') return false;
        }
    }
    return true;
}

}  // namespace homeinv::data
