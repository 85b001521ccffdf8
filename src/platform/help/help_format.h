// The help file CONTENTS.HLP: its layout, a parser that treats every byte as untrusted, and a writer for the
// help compiler.  All numbers are little-endian.
//
// File header, at offset 0:
//
//   OFFSET  SIZE  CONTENT
//   0       2     format mark: 0x49DE (blocks stored as they are) or 0x49E0 (blocks run-length packed)
//   2       4     offset of the index; greater than 6 (at or past the end of the file: no entries)
//
// Index, from the index offset to the end of the file, 12 bytes per entry (reading stops at the first entry
// shorter than 12 bytes, so a trailing fragment is ignored):
//
//   OFFSET  SIZE  CONTENT
//   0       8     help window name: upper case, blank padded
//   8       4     offset of the window record
//
// Window record, at its offset:
//
//   OFFSET  SIZE  CONTENT
//   0       2     length of the character block as stored
//   2       2     length of the attribute block as stored
//   4       2     not used (written as 0)
//   6       1     height: 1..25
//   7       1     width: 1..80
//   8       1     top row: bit 7 set = fixed position, row = value - 128; bit 7 clear = placed automatically
//   9       1     left column (fixed position only; 0 otherwise)
//   10      1     number of cross-references N
//   11      11*N  the cross-references (below)
//   ...           the character block, then the attribute block
//
// A cross-reference, 11 bytes: a stretch of one window row that names another help window.
//
//   OFFSET  SIZE  CONTENT
//   0       1     window row, 1-based
//   1       1     window column of its first character, 1-based
//   2       1     length in columns, at least 1; the stretch lies inside the window
//   3       8     name of the window it shows: upper case, blank padded
//
// The character block holds height x width code page 437 bytes and the attribute block height x width PC
// attribute bytes, both row by row from the top-left cell.  With the mark 0x49DE each block is stored as it
// is (its stored length is height x width).  With 0x49E0 each block is a sequence of runs, each opened by a
// control byte C:
//
//   C = 0x00..0x7F   C + 1 literal bytes follow (1..128)
//   C = 0x80..0xFF   one byte follows, repeated C - 0x80 + 3 times (3..130)
//
// and the runs must give exactly height x width bytes and use exactly the stored length.
//
// A fixed window lies wholly on the 25 x 80 screen.  A file whose header is wrong is unusable; a window
// record that breaks any rule above (past the end of the file, a block that does not unpack to height x
// width, more cross-references than the file holds, a cross-reference outside the window) is treated as
// missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace homeinv::help {

inline constexpr std::uint16_t kMarkStored = 0x49DE;
inline constexpr std::uint16_t kMarkPacked = 0x49E0;

inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kIndexEntrySize = 12;
inline constexpr std::size_t kRecordHeaderSize = 11;
inline constexpr std::size_t kCrossRefSize = 11;
inline constexpr std::size_t kNameSize = 8;

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;
inline constexpr int kFixedBit = 0x80;

// A help window name as the index holds it: cut to 8 characters, upper case, blank padded.
std::string normalize_name(std::string_view name);

struct IndexEntry {
    std::string name;  // 8 characters
    std::uint32_t offset = 0;
};

struct Index {
    std::uint16_t mark = kMarkPacked;
    std::vector<IndexEntry> entries;  // in file order

    // The record offset of the first entry with this (normalized) name.
    std::optional<std::uint32_t> find(std::string_view name) const;
};

struct CrossRef {
    int row = 1;  // window row and column of its first character, 1-based
    int col = 1;
    int length = 1;
    std::string target;  // 8 characters
    friend bool operator==(const CrossRef&, const CrossRef&) = default;
};

struct Window {
    int height = 0;
    int width = 0;
    bool fixed = false;
    int top = 0;  // screen row and column when fixed
    int left = 0;
    std::vector<CrossRef> xrefs;
    std::vector<std::uint8_t> chars;  // height x width, row by row
    std::vector<std::uint8_t> attrs;
    friend bool operator==(const Window&, const Window&) = default;
};

// The header and the index; nothing when the file is unusable (too short, another mark, an index offset of
// 6 or less).  An index offset past the end gives an index without entries.
std::optional<Index> parse_index(std::span<const std::uint8_t> file);

// The window record at `offset`, read with the blocks of format `mark`; nothing when the record is damaged.
std::optional<Window> parse_window(std::span<const std::uint8_t> file, std::uint16_t mark,
                                   std::uint32_t offset);

// Run-length packing of one block (mark 0x49E0), and its inverse: nothing unless `packed` gives exactly
// `expected` bytes and ends with its last run.
std::vector<std::uint8_t> pack(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> unpack(std::span<const std::uint8_t> packed, std::size_t expected);

// A whole help file: the windows in order, each under its name.  Every window must obey the rules above (the
// compiler checks them; this asserts nothing and writes what it is given, cutting counts to their fields).
struct NamedWindow {
    std::string name;
    Window window;
};
std::vector<std::uint8_t> write_file(const std::vector<NamedWindow>& windows,
                                     std::uint16_t mark = kMarkPacked);

}  // namespace homeinv::help
