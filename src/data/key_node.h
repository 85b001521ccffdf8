// One node of the key file: block n >= 1 of the file is node n, at byte n x 512.
//
// Node
//   OFFSET SIZE  CONTENT
//   0      1     number of entries, 0..maximum
//   1      4     right sibling (0 for the last node of its level)
//   5      4     left sibling (0 for the first)
//   9      4     parent (0 for the root)
//   13     n*len the entries in ascending order; the rest of the node is zero
//
// Entry: a long (in a leaf the record number, above the leaves the child node number), then the encoded
// key value.  Above the leaves the key value is the child's high key: the value of its last entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "data/bytes.h"

namespace homeinv::data {

inline constexpr std::size_t kBlockSize = 512;

namespace knode {
inline constexpr std::size_t kCount = 0;
inline constexpr std::size_t kRight = 1;
inline constexpr std::size_t kLeft = 5;
inline constexpr std::size_t kParent = 9;
inline constexpr std::size_t kEntries = 13;
}  // namespace knode

struct Node {
    std::uint32_t no = 0;
    std::array<std::uint8_t, kBlockSize> b{};

    int count() const { return b[knode::kCount]; }
    std::uint32_t right() const { return get_u32(&b[knode::kRight]); }
    std::uint32_t left() const { return get_u32(&b[knode::kLeft]); }
    std::uint32_t parent() const { return get_u32(&b[knode::kParent]); }
    void set_count(int v) { b[knode::kCount] = static_cast<std::uint8_t>(v); }
    void set_right(std::uint32_t v) { put_u32(&b[knode::kRight], v); }
    void set_left(std::uint32_t v) { put_u32(&b[knode::kLeft], v); }
    void set_parent(std::uint32_t v) { put_u32(&b[knode::kParent], v); }
    std::uint8_t* entry(int i, std::size_t len) {
        return &b[knode::kEntries + static_cast<std::size_t>(i) * len];
    }
    const std::uint8_t* entry(int i, std::size_t len) const {
        return &b[knode::kEntries + static_cast<std::size_t>(i) * len];
    }
    std::uint32_t number(int i, std::size_t len) const { return get_u32(entry(i, len)); }
};

}  // namespace homeinv::data
