/*
 * Answers whether a row's bytes match a stored record that is still free, by hash alone: the bytes
 * are not kept. Records are hashed as they are added; sealing then sorts the hashes and sets up a
 * claim flag for each sorted place. A claim finds the run of equal hashes by binary search and
 * marks one entry, so adding after sealing would break both the order and the match between flags
 * and entries.
 */
#include "tools/formats/record_set.h"

#include <algorithm>
#include <cstring>

namespace homeinv::tools {

namespace {

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

bool less(std::uint64_t a1, std::uint32_t b1, std::uint64_t a2, std::uint32_t b2) {
    return a1 < a2 || (a1 == a2 && b1 < b2);
}

}  // namespace

// Two independent chains over the record's 8-byte words, its length mixed in.
RecordSet::Entry RecordSet::hash(const void* record, std::size_t size, std::uint32_t recno) {
    const auto* p = static_cast<const unsigned char*>(record);
    std::uint64_t a = 0x9e3779b97f4a7c15ull ^ size;
    std::uint64_t b = 0x6a09e667f3bcc909ull + size;
    for (std::size_t at = 0; at < size; at += 8) {
        std::uint64_t w = 0;
        // A 20-byte record gives words of 8, 8 and 4 bytes; the rest of the last word stays zero,
        // and the size in the seeds tells it from a record that really ends in zeros.
        std::memcpy(&w, p + at, std::min<std::size_t>(8, size - at));
        a = mix(a ^ w) + 0x2545f4914f6cdd1dull;
        b = mix(b + w * 0x9fb21c651e98df25ull) ^ (b >> 29);
    }
    return Entry{mix(a), static_cast<std::uint32_t>(mix(b) >> 32), recno};
}

void RecordSet::add(const void* record, std::size_t size, std::uint32_t recno) {
    entries_.push_back(hash(record, size, recno));
}

void RecordSet::seal() {
    // The record number breaks ties, so equal records are claimed lowest number first.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& x, const Entry& y) {
        return less(x.a, x.b, y.a, y.b) || (x.a == y.a && x.b == y.b && x.recno < y.recno);
    });
    claimed_.assign(entries_.size(), false);
}

bool RecordSet::claim(const void* record, std::size_t size) {
    // The 0 is a placeholder: neither search compares record numbers.
    const Entry h = hash(record, size, 0);
    auto lo = std::lower_bound(entries_.begin(), entries_.end(), h,
                               [](const Entry& e, const Entry& v) { return less(e.a, e.b, v.a, v.b); });
    auto hi = std::upper_bound(lo, entries_.end(), h,
                               [](const Entry& v, const Entry& e) { return less(v.a, v.b, e.a, e.b); });
    // The first unclaimed entry of the run: the claimed ones are a prefix of it.
    std::size_t first = static_cast<std::size_t>(lo - entries_.begin());
    std::size_t last = static_cast<std::size_t>(hi - entries_.begin());
    // With 4 equal entries and 2 claimed, mid 2 is free (last = 2), mid 1 is claimed (first = 2),
    // and entry 2 is taken.
    while (first < last) {
        const std::size_t mid = first + (last - first) / 2;
        if (claimed_[mid]) {
            first = mid + 1;
        } else {
            last = mid;
        }
    }
    if (first == static_cast<std::size_t>(hi - entries_.begin())) return false;
    claimed_[first] = true;
    return true;
}

std::vector<std::uint32_t> RecordSet::unclaimed() const {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!claimed_[i]) out.push_back(entries_[i].recno);
    }
    // The entries stand in hash order, so the numbers need their own sort.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace homeinv::tools
