#include "items/slot_comb.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "data/record.h"
#include "data/slot_block.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace homeinv {

namespace {

// The texts of an ITEM record, where they stand in its slot: the room and the item side by side, the
// value, then the serial number.
struct Text {
    std::size_t from, to;
};
constexpr std::size_t kRecord = data::SlotBlock::kRecordOffset;
constexpr Text text_at(std::size_t offset, std::size_t size) {
    return {kRecord + offset, kRecord + offset + size};
}
constexpr Text kTexts[] = {
    text_at(offsetof(data::ItemRecord, ROOM), sizeof(data::ItemRecord::ROOM)),
    text_at(offsetof(data::ItemRecord, ITEM), sizeof(data::ItemRecord::ITEM)),
    text_at(offsetof(data::ItemRecord, SER_NO), sizeof(data::ItemRecord::SER_NO)),
};
static_assert(SlotComb::kSlotLength == kRecord + sizeof(data::ItemRecord));
static_assert(SlotComb::kFirstPlace == kTexts[0].from && kTexts[2].to == SlotComb::kSlotLength);

// The compiler's vector types: they become the machine's vector instructions (SSE2 on every 64-bit PC,
// NEON on ARM) or plain loops.
typedef std::uint8_t Lanes16 __attribute__((vector_size(16)));
typedef std::int8_t Signed16 __attribute__((vector_size(16)));
typedef std::uint64_t Quads16 __attribute__((vector_size(16)));
typedef std::uint8_t Lanes32 __attribute__((vector_size(32)));
typedef std::int8_t Signed32 __attribute__((vector_size(32)));

// Whether any byte of the vector is set: its halves or-ed down to 16 bytes, then one test of their top
// bits (the bytes are 0 or 0xFF), an instruction of every 64-bit PC.
template <typename Lanes>
[[gnu::always_inline]] inline bool any_set(const Lanes& v) {
    Lanes16 folded{};
    for (std::size_t half = 0; half < sizeof(Lanes) / 16; ++half) {
        Lanes16 part;
        std::memcpy(&part, reinterpret_cast<const std::uint8_t*>(&v) + 16 * half, 16);
        folded |= part;
    }
#if defined(__x86_64__)
    return _mm_movemask_epi8(__builtin_bit_cast(__m128i, folded)) != 0;
#else
    const Quads16 quads = __builtin_bit_cast(Quads16, folded);
    return (quads[0] | quads[1]) != 0;
#endif
}

// The comb with vectors of Lanes: `fits` holds a slot's places; the slots combed are those whose loads
// stay inside the block.
template <typename Lanes, typename Signed>
[[gnu::always_inline]] inline void comb_slots(const std::uint8_t* bytes, std::uint32_t count,
                                              const CombByte& a, const CombByte& b, const std::uint8_t* fits,
                                              std::vector<std::uint32_t>* out) {
    constexpr std::size_t N = sizeof(Lanes);
    constexpr std::size_t kSteps = (SlotComb::kSlotLength - SlotComb::kFirstPlace + N - 1) / N;
    static_assert(kSteps * N <= SlotComb::kPlaces);
    Lanes fit[kSteps];
    for (std::size_t k = 0; k < kSteps; ++k) std::memcpy(&fit[k], fits + k * N, N);
    const Lanes mask_a = Lanes{} | a.mask, value_a = Lanes{} | a.value;
    const Lanes mask_b = Lanes{} | b.mask, value_b = Lanes{} | b.value;
    const std::size_t at_a = a.at, at_b = b.at;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* slot = bytes + std::size_t{i} * SlotComb::kSlotLength + SlotComb::kFirstPlace;
        Lanes hits{};
        for (std::size_t k = 0; k < kSteps; ++k) {
            Lanes x, y;
            std::memcpy(&x, slot + k * N + at_a, N);
            std::memcpy(&y, slot + k * N + at_b, N);
            // A byte fails a test when (byte | mask) ^ value is 1 to 0x7F: above 0 as a signed byte.
            const Signed zero{};
            const auto fails = (__builtin_bit_cast(Signed, (x | mask_a) ^ value_a) > zero) |
                               (__builtin_bit_cast(Signed, (y | mask_b) ^ value_b) > zero);
            hits |= ~__builtin_bit_cast(Lanes, fails) & fit[k];
        }
        if (any_set(hits)) out->push_back(i);
    }
}

using CombFunction = void (*)(const std::uint8_t*, std::uint32_t, const CombByte&, const CombByte&,
                              const std::uint8_t*, std::vector<std::uint32_t>*);

void comb_16(const std::uint8_t* bytes, std::uint32_t count, const CombByte& a, const CombByte& b,
             const std::uint8_t* fits, std::vector<std::uint32_t>* out) {
    comb_slots<Lanes16, Signed16>(bytes, count, a, b, fits, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HOMEINV_COMB_32
// Twice as wide where the processor has AVX2, chosen when the program runs.
[[gnu::target("avx2")]] void comb_32(const std::uint8_t* bytes, std::uint32_t count, const CombByte& a,
                                     const CombByte& b, const std::uint8_t* fits,
                                     std::vector<std::uint32_t>* out) {
    comb_slots<Lanes32, Signed32>(bytes, count, a, b, fits, out);
}
#endif

// The reach of the comb's loads past a slot's start, for vectors of `lanes` bytes.
std::size_t reach(std::size_t lanes, const CombByte& b) {
    const std::size_t steps = (SlotComb::kSlotLength - SlotComb::kFirstPlace + lanes - 1) / lanes;
    return SlotComb::kFirstPlace + steps * lanes + b.at;
}

}  // namespace

SlotComb::SlotComb(std::size_t length, CombByte a, CombByte b) : a_(a), b_(b) {
    for (std::size_t j = 0; j < kPlaces; ++j) {
        const std::size_t at = kFirstPlace + j;
        for (const Text& t : kTexts) {
            if (at >= t.from && length > 0 && at + length <= t.to) fits_[j] = 0xFF;
        }
        if (fits_[j] != 0) fits_nowhere_ = false;
    }
}

std::size_t SlotComb::widest() {
#ifdef HOMEINV_COMB_32
    static const std::size_t lanes = __builtin_cpu_supports("avx2") ? 32 : 16;
    return lanes;
#else
    return 16;
#endif
}

void SlotComb::comb(const std::uint8_t* bytes, std::uint32_t count, std::vector<std::uint32_t>* out,
                    std::size_t lanes) const {
    out->clear();
    if (fits_nowhere_) return;
    lanes = lanes == 0 ? widest() : (lanes == 32 && widest() == 32 ? 32 : 16);
    // The last slots, whose vectors would read past the block, one place at a time.
    const std::size_t size = std::size_t{count} * kSlotLength;
    const std::size_t reaches = reach(lanes, b_);
    const auto combed = static_cast<std::uint32_t>(size >= reaches ? (size - reaches) / kSlotLength + 1 : 0);
    const std::uint32_t vector_slots = std::min(combed, count);
    CombFunction function = comb_16;
#ifdef HOMEINV_COMB_32
    if (lanes == 32) function = comb_32;
#endif
    function(bytes, vector_slots, a_, b_, fits_.data(), out);
    for (std::uint32_t i = vector_slots; i < count; ++i) {
        const std::uint8_t* slot = bytes + std::size_t{i} * kSlotLength;
        for (std::size_t j = 0; j < kPlaces; ++j) {
            const std::size_t at = kFirstPlace + j;
            if (fits_[j] != 0 && a_.passes(slot[at + a_.at]) && b_.passes(slot[at + b_.at])) {
                out->push_back(i);
                break;
            }
        }
    }
}

}  // namespace homeinv
