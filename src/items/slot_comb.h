// The first pass of a search of ITEM.DAT: a block of slots combed, as the file holds them, for the slots
// whose texts may hold one word, so that only those are matched in full.
//
// The comb tests two bytes of the word (its anchors) at their distance, at every place in a text where
// the word fits.  A byte of the slot passes an anchor's test when it is one of the bytes of the lower
// half of the code page that fold to the anchor's byte, or any byte of the upper half (an accented letter
// folds to a letter of the lower half: its fold is left to the full match).  A slot holding the word
// always passes; a slot passes seldom otherwise when the anchors are rare bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace homeinv {

// The test of an anchor: a byte passes when ((byte | mask) ^ value) is 0 or 0x80 and over.
struct CombByte {
    std::size_t at = 0;  // its place in the word
    std::uint8_t mask = 0;
    std::uint8_t value = 0;
    bool passes(std::uint8_t byte) const {
        const auto d = static_cast<std::uint8_t>((byte | mask) ^ value);
        return d == 0 || d >= 0x80;
    }
};

class SlotComb {
  public:
    static constexpr std::size_t kSlotLength = 81;  // an ITEM.DAT slot: status, link, the 76-byte record

    // For a word of `length` bytes and two of its bytes, `a` before `b` or the same.
    SlotComb(std::size_t length, CombByte a, CombByte b);

    // No text is long enough for the word: no slot can hold it.
    bool fits_nowhere() const { return fits_nowhere_; }
    // The slots of `count` slots at `bytes` that pass, their indices in ascending order, into `out`: those
    // with a place in a text where the word fits and both anchors pass.  With vectors of `lanes` bytes,
    // 16 or (where widest() says so) 32; 0: the widest.
    void comb(const std::uint8_t* bytes, std::uint32_t count, std::vector<std::uint32_t>* out,
              std::size_t lanes = 0) const;
    // The widest vectors of the processor the program runs on that the comb uses: 16 or 32 bytes.
    static std::size_t widest();

    // The places in a slot a word can start at, as the comb's vectors cover them: lane by lane from the
    // first text byte, 0xFF where the word fits in a text from there.  Room for the widest vectors.
    static constexpr std::size_t kFirstPlace = 5;
    static constexpr std::size_t kPlaces = 96;

  private:
    CombByte a_, b_;
    bool fits_nowhere_ = true;
    std::array<std::uint8_t, kPlaces> fits_{};
};

}  // namespace homeinv
