// A run of consecutive slots of a data file, as the file holds them: what a reading in slot order hands
// over, one large block at a time, to a search that looks at every record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/declarations.h"

namespace homeinv::data {

struct SlotBlock {
    // In each slot the status byte and the link come first, then the record.
    static constexpr std::size_t kRecordOffset = 5;

    std::uint32_t first = 0;              // the number of the first slot
    std::uint32_t count = 0;              // the slots in the block
    std::size_t length = 0;               // the bytes of one slot
    const std::uint8_t* bytes = nullptr;  // count x length bytes
    const KeyDecl* key = nullptr;         // the file's first key; nullptr when it has none

    const std::uint8_t* slot(std::uint32_t i) const { return bytes + std::size_t{i} * length; }
    // The record of slot first + i when a reading in key order shows it (active, and its value in the
    // first key not blank); nullptr when it does not.
    const std::uint8_t* record(std::uint32_t i) const {
        const std::uint8_t* s = slot(i);
        if ((s[0] & REC_DELETED) != 0) return nullptr;
        if (key != nullptr && (key->attributes & KEY_BLANKS) == 0 && key_is_blank(*key, s + kRecordOffset))
            return nullptr;
        return s + kRecordOffset;
    }
};

}  // namespace homeinv::data
