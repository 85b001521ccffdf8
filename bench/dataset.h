// The benchmark's data: household items made from a fixed seed, the same on every run and on both
// stores, and the key values the item key orders them by.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/record.h"

namespace homeinv::bench {

// A small deterministic generator (splitmix64), so that a seed gives the same items on every platform.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number in [0, n).
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }

  private:
    std::uint64_t state_;
};

// One item as both stores hold it; texts without trailing blanks.
struct Row {
    std::string room;
    std::string item;
    std::int64_t value = 0;
    std::string ser_no;
};

// n items from seed: about two hundred rooms (typed in mixed case), descriptions of a few words and a
// number, a few exact duplicates, values up to 9,999,999, and a serial number on most.
std::vector<Row> make_rows(std::size_t n, std::uint64_t seed);

// Another description for an item, for changes.
std::string make_description(Rng& rng);

data::ItemRecord to_record(const Row& row);

// The 60-byte value of the item key: room then item, blank padded, a..z folded to A..Z.
using ItemKey = std::array<unsigned char, 60>;
ItemKey item_key(const data::ItemRecord& rec);

}  // namespace homeinv::bench
