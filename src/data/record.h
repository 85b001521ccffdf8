// Field types and the two record layouts, as byte images.
//
// A record buffer is exactly the bytes of the record as the data file stores them:
//   STRING(n)     n bytes, left-aligned, blank padded, no terminator
//   DECIMAL(7,0)  4 bytes: byte 0 = sign bit 0x80 | most significant digit; bytes 1..3 = six digits,
//                 packed BCD, high nibble first.  0 = 00 00 00 00, 1234 = 00 00 12 34, -25 = 80 00 00 25.
//
// ITEM (76 bytes)                         LOCATION (25 bytes)
//   offset size field                       offset size field
//   0      25   ITE:ROOM    STRING(25)      0      25   LOC:ROOM  STRING(25)
//   25     35   ITE:ITEM    STRING(35)
//   60     4    ITE:VALUE   DECIMAL(7,0)
//   64     12   ITE:SER_NO  STRING(12)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace homeinv::data {

// A blank-padded text field of N bytes.
template <std::size_t N>
struct Str {
    std::array<char, N> bytes;

    Str() { clear(); }
    static constexpr std::size_t size() { return N; }

    void clear() { bytes.fill(' '); }
    void fill(char c) { bytes.fill(c); }
    // Copies text in, cut to N bytes and blank padded.
    void set(std::string_view text) {
        std::size_t n = text.size() < N ? text.size() : N;
        std::memcpy(bytes.data(), text.data(), n);
        std::memset(bytes.data() + n, ' ', N - n);
    }
    Str& operator=(std::string_view text) {
        set(text);
        return *this;
    }
    template <std::size_t M>
    Str& operator=(const Str<M>& other) {
        set(other.view());
        return *this;
    }
    std::string_view view() const { return {bytes.data(), N}; }
    std::string str() const { return std::string(view()); }
    // The text without its trailing blanks.
    std::string_view trimmed() const {
        std::size_t n = N;
        while (n > 0 && bytes[n - 1] == ' ') --n;
        return {bytes.data(), n};
    }
    bool blank() const { return trimmed().empty(); }
    char* data() { return bytes.data(); }
    const char* data() const { return bytes.data(); }
    friend bool operator==(const Str& a, const Str& b) { return a.bytes == b.bytes; }
};

// DECIMAL(7,0): a signed whole number of at most 7 digits, packed into 4 bytes.
struct Dec7 {
    std::array<std::uint8_t, 4> bytes{};

    static constexpr std::int64_t kMax = 9'999'999;

    std::int64_t get() const {
        std::int64_t v = bytes[0] & 0x0F;
        for (int i = 1; i < 4; ++i) v = v * 100 + (bytes[i] >> 4) * 10 + (bytes[i] & 0x0F);
        return (bytes[0] & 0x80) ? -v : v;
    }
    // Stores v; a magnitude above 9,999,999 keeps its lowest 7 digits (no procedure produces one).
    void set(std::int64_t v) {
        bool negative = v < 0;
        std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(v)
                                   : static_cast<std::uint64_t>(v);  // no overflow at the lowest int64
        int d[7];
        for (int i = 6; i >= 0; --i) {
            d[i] = static_cast<int>(m % 10);
            m /= 10;
        }
        bytes[0] = static_cast<std::uint8_t>((negative ? 0x80 : 0) | d[0]);
        for (int i = 0; i < 3; ++i)
            bytes[i + 1] = static_cast<std::uint8_t>(d[1 + 2 * i] << 4 | d[2 + 2 * i]);
    }
    Dec7& operator=(std::int64_t v) {
        set(v);
        return *this;
    }
    operator std::int64_t() const { return get(); }
};

enum class FileId { ITEM = 0, LOCATION = 1 };

// A key of a file: the file and the key's 0-based ordinal among the file's keys.
struct KeyId {
    FileId file;
    int index;
    friend constexpr bool operator==(KeyId, KeyId) = default;
};

struct ItemRecord {
    Str<25> ROOM;
    Str<35> ITEM;
    Dec7 VALUE;
    Str<12> SER_NO;
    static constexpr KeyId ITEM_KEY{FileId::ITEM, 0};  // ITE:ROOM + ITE:ITEM, duplicates, no case

    void clear() { *this = ItemRecord{}; }
};

struct LocationRecord {
    Str<25> ROOM;
    static constexpr KeyId ROOM_KEY{FileId::LOCATION, 0};  // LOC:ROOM, duplicates, no case

    void clear() { *this = LocationRecord{}; }
};

static_assert(sizeof(ItemRecord) == 76, "ITEM record must be its 76-byte image");
static_assert(sizeof(LocationRecord) == 25, "LOCATION record must be its 25-byte image");

}  // namespace homeinv::data
