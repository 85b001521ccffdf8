// The declarations of the two keyed files as constant tables: names, record layout, keys, attributes.
// The generic keyed file code is driven entirely by these tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/record.h"

namespace homeinv::data {

// Data file attribute word (header offset 2).
inline constexpr std::uint16_t ATTR_LOCKED = 0x0001;
inline constexpr std::uint16_t ATTR_OWNED = 0x0002;
inline constexpr std::uint16_t ATTR_ENCRYPTED = 0x0004;
inline constexpr std::uint16_t ATTR_MEMO = 0x0008;
inline constexpr std::uint16_t ATTR_FOREIGN = 0x0010;  // refused by OPEN: the file is not of this kind
inline constexpr std::uint16_t ATTR_RECLAIM = 0x0020;
inline constexpr std::uint16_t ATTR_CREATE = 0x0080;

// Key attribute byte.
inline constexpr std::uint8_t KEY_DUP = 0x10;
inline constexpr std::uint8_t KEY_NOCASE = 0x20;
inline constexpr std::uint8_t KEY_BLANKS = 0x40;

// Slot status bits.
inline constexpr std::uint8_t REC_NEW = 0x01;
inline constexpr std::uint8_t REC_CHANGED = 0x04;
inline constexpr std::uint8_t REC_DELETED = 0x10;
inline constexpr std::uint8_t REC_HELD = 0x40;

// Field types as the descriptors store them.
inline constexpr std::uint8_t kTypeString = 3;
inline constexpr std::uint8_t kTypeDecimal = 8;

struct FieldDecl {
    std::uint8_t type;
    std::string_view name;  // with prefix, "ITE:ROOM"
    std::uint16_t offset;
    std::uint16_t size;
    std::uint8_t digits;  // DECIMAL only
    std::uint8_t places;  // DECIMAL only
};

struct ComponentDecl {
    std::uint8_t type;
    std::uint16_t field;  // 1-based field number
    std::uint16_t offset;
    std::uint8_t length;
};

struct KeyDecl {
    std::string_view name;  // "ITE:ITEM_KEY"
    std::uint8_t attributes;
    std::uint8_t length;  // sum of the component lengths
    std::span<const ComponentDecl> components;

    std::uint16_t entry_length() const { return static_cast<std::uint16_t>(length + 4); }
    int max_entries() const { return 499 / entry_length(); }
};

struct FileDecl {
    FileId id;
    std::string_view name;         // "ITEM"
    std::string_view dos_name;     // "ITEM.DAT"
    std::string_view prefix;       // "ITE"
    std::string_view record_name;  // "RECORD"
    std::uint16_t record_length;
    std::uint16_t attributes;
    std::span<const FieldDecl> fields;
    std::span<const KeyDecl> keys;

    std::uint16_t slot_length() const { return static_cast<std::uint16_t>(record_length + 5); }
    std::uint32_t descriptor_size() const;  // field and key descriptors
    std::uint32_t first_slot_offset() const { return 85 + descriptor_size(); }
};

const FileDecl& declaration(FileId id);

// The inventory's files in their folder, each data file followed by its key files: "ITEM.DAT",
// "ITEM.K01", "LOCATION.DAT", "LOCATION.K01".
std::vector<std::string> inventory_file_names();

// The key file name of a key: the data file name with its extension replaced by .K and the key's 1-based
// ordinal as two base-36 digits (.K01, .K0A, .K10).
std::string key_file_name(std::string_view data_file_name, int ordinal);

// The encoded key value of a record (components in order, case folded for KEY_NOCASE, then collated).
void encode_key(const KeyDecl& key, const std::uint8_t* record, std::uint8_t* out);
// Whether every STRING component of the key is blank in the record (such values get no entry unless
// the key has KEY_BLANKS).
bool key_is_blank(const KeyDecl& key, const std::uint8_t* record);

}  // namespace homeinv::data
