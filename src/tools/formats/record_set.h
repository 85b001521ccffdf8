// The records of a file as a multiset, for telling which rows of an import are already there.
//
// Each record is kept as a 96-bit hash of its bytes and its record number, 16 bytes however long the
// record (so 1,000,000 items take 16 MiB).  Two different records share a hash with a chance of about
// n^2 / 2^97, for n = 1,000,000 below 10^-17.  A row takes (claims) one record equal to it that no row
// has taken yet: two identical rows and one such record claim it once, and the second row is new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace homeinv::tools {

class RecordSet {
  public:
    // Room for n records, so that adding them never copies the set (it would double it for a moment).
    void reserve(std::size_t n) { entries_.reserve(n); }
    void add(const void* record, std::size_t size, std::uint32_t recno);
    // After the last add and before the first claim.
    void seal();
    // Takes one unclaimed record with these bytes; false when there is none.
    bool claim(const void* record, std::size_t size);
    // The numbers of the records no row claimed, ascending.
    std::vector<std::uint32_t> unclaimed() const;
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::uint64_t a;
        std::uint32_t b;
        std::uint32_t recno;
    };
    static Entry hash(const void* record, std::size_t size, std::uint32_t recno);

    std::vector<Entry> entries_;
    std::vector<bool> claimed_;  // within each run of equal hashes, the claimed ones come first
};

}  // namespace homeinv::tools
