// The key file's nodes kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/key_node.h"

namespace homeinv::data {

// Nodes kept in memory: a fixed number of slots found through an open-addressing table, so that a hit
// costs one table probe and no allocation.  Nodes above the leaves, which every search passes, leave
// only when no leaf can; among either kind the clock chooses (a node used since the hand last passed
// it stays for another round).
class NodeCache {
  public:
    explicit NodeCache(std::size_t capacity) { resize(capacity); }
    // Changes the number of slots, keeping as many of the nodes held as fit.
    void resize(std::size_t capacity);
    void clear();
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    // The node held under this number, or null; `upper` marks it as lying above the leaves.
    Node* find(std::uint32_t no, bool upper);
    // A slot for the node: a free one, or one given up by another node (never `spare1` or `spare2`).
    // The caller fills it.
    Node* insert(std::uint32_t no, bool upper, std::uint32_t spare1, std::uint32_t spare2);

  private:
    static constexpr std::uint8_t kUpper = 1;
    static constexpr std::uint8_t kUsed = 2;
    struct TableEntry {
        std::uint32_t no = 0;  // 0: empty
        std::uint32_t slot = 0;
    };
    std::size_t home(std::uint32_t no) const { return (no * 2654435761u) >> shift_; }
    std::size_t probe(std::uint32_t no) const;  // the table entry holding no, or the empty one ending its run
    void table_erase(std::size_t at);
    std::uint32_t victim(std::uint32_t spare1, std::uint32_t spare2);

    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<Node> nodes_;  // grows to capacity_ as nodes arrive
    std::vector<std::uint8_t> flags_;
    std::vector<std::uint32_t> numbers_;  // the node number in each slot, beside the flags for the hand
    std::size_t leaves_ = 0;              // slots not marked kUpper
    std::size_t hand_ = 0;
    std::vector<TableEntry> table_;  // a power of two, at least twice the capacity
    unsigned shift_ = 0;
};

}  // namespace homeinv::data
