#include "data/node_cache.h"

#include <algorithm>

namespace homeinv::data {

void NodeCache::resize(std::size_t capacity) {
    capacity = std::max<std::size_t>(capacity, 8);
    std::vector<Node> held;
    std::vector<std::uint8_t> held_flags;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].no != 0 && held.size() < capacity) {
            held.push_back(nodes_[i]);
            held_flags.push_back(flags_[i]);
        }
    }
    capacity_ = capacity;
    std::size_t table = 16;
    shift_ = 28;
    while (table < 2 * capacity_) {
        table *= 2;
        --shift_;
    }
    table_.assign(table, TableEntry{});
    // Reserved whole, so that a node handed out stays where it is while others arrive; the memory is
    // touched only as nodes fill it.
    nodes_ = std::vector<Node>();
    nodes_.reserve(capacity_);
    flags_.clear();
    numbers_.clear();
    size_ = leaves_ = hand_ = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        Node* n = insert(held[i].no, (held_flags[i] & kUpper) != 0, 0, 0);
        *n = held[i];
    }
}

void NodeCache::clear() {
    std::fill(table_.begin(), table_.end(), TableEntry{});
    nodes_.clear();
    flags_.clear();
    numbers_.clear();
    size_ = leaves_ = hand_ = 0;
}

std::size_t NodeCache::probe(std::uint32_t no) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t i = home(no);
    while (table_[i].no != 0 && table_[i].no != no) i = (i + 1) & mask;
    return i;
}

Node* NodeCache::find(std::uint32_t no, bool upper) {
    const TableEntry& e = table_[probe(no)];
    if (e.no == 0) return nullptr;
    std::uint8_t& f = flags_[e.slot];
    if (upper && (f & kUpper) == 0) {
        f |= kUpper;
        --leaves_;
    }
    f |= kUsed;
    return &nodes_[e.slot];
}

// Removes a table entry and moves the later entries of its run back, so that no probe stops short.
void NodeCache::table_erase(std::size_t at) {
    const std::size_t mask = table_.size() - 1;
    std::size_t hole = at;
    for (std::size_t j = (at + 1) & mask; table_[j].no != 0; j = (j + 1) & mask) {
        const std::size_t k = home(table_[j].no);
        // The entry at j may fill the hole when its home does not lie cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
        if (!stays) {
            table_[hole] = table_[j];
            hole = j;
        }
    }
    table_[hole] = TableEntry{};
}

std::uint32_t NodeCache::victim(std::uint32_t spare1, std::uint32_t spare2) {
    // First a leaf, then any node: two rounds of the hand clear every mark on the way.
    for (int pass = 0; pass < 2; ++pass) {
        const bool leaves_only = pass == 0;
        if (leaves_only && leaves_ == 0) continue;
        // The hand reads only the small arrays, not the nodes.
        for (std::size_t step = 0; step < 2 * size_ + 2; ++step) {
            const std::size_t i = hand_;
            hand_ = hand_ + 1 == size_ ? 0 : hand_ + 1;
            if (leaves_only && (flags_[i] & kUpper) != 0) continue;
            if ((flags_[i] & kUsed) != 0) {
                flags_[i] = static_cast<std::uint8_t>(flags_[i] & ~kUsed);
                continue;
            }
            if (numbers_[i] == spare1 || numbers_[i] == spare2) continue;
            return static_cast<std::uint32_t>(i);
        }
    }
    return static_cast<std::uint32_t>(hand_);  // unreachable while the slots outnumber the spared nodes
}

Node* NodeCache::insert(std::uint32_t no, bool upper, std::uint32_t spare1, std::uint32_t spare2) {
    std::uint32_t slot;
    if (size_ < capacity_) {
        slot = static_cast<std::uint32_t>(size_++);
        nodes_.emplace_back();
        flags_.push_back(0);
        numbers_.push_back(0);
    } else {
        slot = victim(spare1, spare2);
        table_erase(probe(numbers_[slot]));
        if ((flags_[slot] & kUpper) == 0) --leaves_;
    }
    flags_[slot] = static_cast<std::uint8_t>((upper ? kUpper : 0) | kUsed);
    if (!upper) ++leaves_;
    nodes_[slot].no = no;
    numbers_[slot] = no;
    table_[probe(no)] = {no, slot};
    return &nodes_[slot];
}

}  // namespace homeinv::data
