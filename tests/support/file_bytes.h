// A data file's or key file's bytes, with the fields named: `dat.header.slots_in_use`, `dat.slot(3).link`,
// `key.node(2).right`, in place of sums of offsets.  Each field reads and assigns as a number; a place
// past the end of the bytes throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "data/keyfile.h"

namespace homeinv::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A little-endian unsigned integer of sizeof(T) bytes at a place in the bytes.
template <typename T>
class Field {
  public:
    Field(Bytes& bytes, std::size_t at) : bytes_(&bytes), at_(at) {}
    Field(const Field&) = default;
    operator T() const {
        std::uint64_t v = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) v = v << 8 | bytes_->at(at_ + i);
        return static_cast<T>(v);
    }
    Field& operator=(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes_->at(at_ + i) = static_cast<std::uint8_t>(std::uint64_t{v} >> (8 * i));
        return *this;
    }
    Field& operator=(const Field& other) { return *this = static_cast<T>(other); }
    Field& operator|=(T v) { return *this = static_cast<T>(*this | v); }
    Field& operator^=(T v) { return *this = static_cast<T>(*this ^ v); }
    friend std::ostream& operator<<(std::ostream& os, const Field& f) { return os << +static_cast<T>(f); }

  private:
    Bytes* bytes_;
    std::size_t at_;
};

using U8 = Field<std::uint8_t>;
using U16 = Field<std::uint16_t>;
using U32 = Field<std::uint32_t>;

// The n bytes at a place, as bytes or as text.
inline Bytes bytes_at(const Bytes& b, std::size_t at, std::size_t n) {
    if (at > b.size() || n > b.size() - at) throw std::out_of_range("bytes past the end of the file");
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}
inline std::string text_at(const Bytes& b, std::size_t at, std::size_t n) {
    const Bytes part = bytes_at(b, at, n);
    return std::string(part.begin(), part.end());
}

struct DataHeaderFields {
    explicit DataHeaderFields(Bytes& b)
        : signature(b, data::dhdr::kSignature),
          attributes(b, data::dhdr::kAttributes),
          num_keys(b, data::dhdr::kNumKeys),
          slots_in_use(b, data::dhdr::kSlotsInUse),
          deleted(b, data::dhdr::kDeleted),
          num_fields(b, data::dhdr::kNumFields),
          slot_length(b, data::dhdr::kSlotLength),
          first_slot_offset(b, data::dhdr::kFirstSlotOffset),
          last_active(b, data::dhdr::kLastActive),
          first_active(b, data::dhdr::kFirstActive),
          free_head(b, data::dhdr::kFreeHead),
          busy(b, data::dhdr::kBusy),
          time(b, data::dhdr::kTime),
          date(b, data::dhdr::kDate) {}
    U16 signature;
    U16 attributes;
    U8 num_keys;
    U32 slots_in_use;
    U32 deleted;
    U16 num_fields;
    U16 slot_length;
    U32 first_slot_offset;
    U32 last_active;
    U32 first_active;
    U32 free_head;
    U32 busy;
    U32 time;
    U32 date;
};

struct KeyDescriptorFields {
    KeyDescriptorFields(Bytes& b, std::size_t begins)
        : at(begins),
          components(b, begins + data::kdesc::kComponents),
          attributes(b, begins + data::kdesc::kAttributes),
          key_length(b, begins + data::kdesc::kKeyLength) {}
    std::size_t at;  // where the descriptor begins in the file
    U8 components;
    U8 attributes;
    U8 key_length;
};

struct SlotFields {
    SlotFields(Bytes& b, std::size_t begins)
        : at(begins), status(b, begins + data::dslot::kStatus), link(b, begins + data::dslot::kLink) {}
    std::size_t at;  // where the slot begins in the file
    U8 status;
    U32 link;
    std::size_t record() const { return at + data::dslot::kRecord; }  // where its record begins
};

// A data file's bytes: the header, the descriptors after it, the slots after them.  Descriptors and
// slots are found as the program finds them, from the header's counts and lengths.
struct DataFileBytes {
    explicit DataFileBytes(Bytes& b) : bytes(b), header(b) {}
    Bytes& bytes;
    DataHeaderFields header;

    std::string prefix() const { return text_at(bytes, data::dhdr::kPrefix, 3); }
    // Field descriptor i (from 0), its bytes.
    Bytes field_descriptor(int i) const {
        return bytes_at(bytes, data::dhdr::kSize + static_cast<std::size_t>(i) * data::fdesc::kSize,
                        data::fdesc::kSize);
    }
    // Key descriptor k (from 0), after the field descriptors and the key descriptors before it.
    KeyDescriptorFields key_descriptor(int k) {
        std::size_t at = data::dhdr::kSize + std::size_t{header.num_fields} * data::fdesc::kSize;
        for (int i = 0; i < k; ++i)
            at += data::kdesc::kSize +
                  std::size_t{bytes.at(at + data::kdesc::kComponents)} * data::cdesc::kSize;
        return {bytes, at};
    }
    // Slot n (from 1).
    SlotFields slot(std::uint32_t n) {
        return {bytes, header.first_slot_offset + std::size_t{n - 1} * header.slot_length};
    }
};

struct KeyHeaderFields {
    explicit KeyHeaderFields(Bytes& b)
        : root(b, data::khdr::kRoot),
          entries(b, data::khdr::kEntries),
          nodes(b, data::khdr::kNodes),
          last_leaf(b, data::khdr::kLastLeaf),
          last_record(b, data::khdr::kLastRecord),
          first_record(b, data::khdr::kFirstRecord),
          attributes(b, data::khdr::kAttributes),
          max_entries(b, data::khdr::kMaxEntries),
          entry_length(b, data::khdr::kEntryLength),
          depth(b, data::khdr::kDepth) {}
    U32 root;
    U32 entries;
    U32 nodes;
    U32 last_leaf;
    U32 last_record;
    U32 first_record;
    U8 attributes;
    U8 max_entries;
    U16 entry_length;
    U16 depth;
};

struct NodeFields {
    NodeFields(Bytes& b, std::uint32_t n, std::size_t entry_length)
        : at(std::size_t{n} * data::kBlockSize),
          count(b, at + data::knode::kCount),
          right(b, at + data::knode::kRight),
          left(b, at + data::knode::kLeft),
          parent(b, at + data::knode::kParent),
          bytes_(&b),
          len_(entry_length) {}
    std::size_t at;  // where the node begins in the file
    U8 count;
    U32 right;
    U32 left;
    U32 parent;
    // Entry i (from 0): where it begins, its long (a record or a child node number), its key value.
    std::size_t entry(int i) const { return at + data::knode::kEntries + static_cast<std::size_t>(i) * len_; }
    U32 number(int i) const { return {*bytes_, entry(i)}; }
    std::size_t key_at(int i) const { return entry(i) + 4; }
    std::string key(int i) const { return text_at(*bytes_, key_at(i), len_ - 4); }

  private:
    Bytes* bytes_;
    std::size_t len_;
};

// A key file's bytes: the header in block 0, node n in block n.  Entries are as long as the header says.
struct KeyFileBytes {
    explicit KeyFileBytes(Bytes& b) : bytes(b), header(b) {}
    Bytes& bytes;
    KeyHeaderFields header;

    NodeFields node(std::uint32_t n) { return {bytes, n, header.entry_length}; }
    // Every byte of the nodes, from node 1 to the end of the file.
    Bytes nodes_bytes() const { return bytes_at(bytes, data::kBlockSize, bytes.size() - data::kBlockSize); }
};

}  // namespace homeinv::test
