// The page table of a scrolling list: one entry per visible list row, entry 1 = the top row.
#pragma once

#include <vector>

namespace homeinv {

template <class Entry>
class PageTable {
  public:
    Entry PG;  // the entry fetched last (PG:ROOM, PG:ITEM, ... as the lists name them)

    void empty() {
        entries_.clear();
        fetched_ = 0;
    }
    void append(const Entry& e) { entries_.push_back(e); }
    void insert_first(const Entry& e) { entries_.insert(entries_.begin(), e); }
    // Fetches entry n into PG; n outside 1..count fetches nothing (and a later remove() does nothing).
    void fetch(int n) {
        if (n >= 1 && n <= count()) {
            PG = entries_[static_cast<std::size_t>(n - 1)];
            fetched_ = n;
        } else {
            fetched_ = 0;
        }
    }
    // Removes the entry fetched last.
    void remove() {
        if (fetched_ == 0) return;
        entries_.erase(entries_.begin() + (fetched_ - 1));
        fetched_ = 0;
    }
    int count() const { return static_cast<int>(entries_.size()); }

  private:
    std::vector<Entry> entries_;
    int fetched_ = 0;
};

}  // namespace homeinv
