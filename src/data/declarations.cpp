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

// BUILD encodes every record, so this is its inner loop: with the identity table the folding is
// arithmetic the compiler runs many bytes at a time.
void encode_component(const std::uint8_t* in, int n, bool nocase, std::uint8_t* out) {
    if constexpr (collate_is_identity()) {
        if (!nocase) {
            std::memcpy(out, in, static_cast<std::size_t>(n));
            return;
        }
        for (int i = 0; i < n; ++i) {
            std::uint8_t b = in[i];
            out[i] = static_cast<std::uint8_t>(b - (static_cast<std::uint8_t>(b - 'a') < 26 ? 'a' - 'A' : 0));
        }
    } else {
        const std::array<std::uint8_t, 256>& table = nocase ? kFoldedCollate : kCollate;
        for (int i = 0; i < n; ++i) out[i] = table[in[i]];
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
    for (const ComponentDecl& c : key.components) {
        encode_component(record + c.offset, c.length, nocase, out);
        out += c.length;
    }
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
