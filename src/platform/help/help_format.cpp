/*
 * Turns the bytes of a help file into an index and windows, and windows back into a file. A reader
 * calls parse_index first, looks a name up with Index::find, and hands the mark and the offset
 * found to parse_window, which checks the record and unpacks its blocks. The results hold their
 * own copies, so the file buffer need not outlive them. write_file goes the other way, laying down
 * the records before the index that points to them.
 */
#include "platform/help/help_format.h"

#include <algorithm>

namespace homeinv::help {
namespace {

// Bounds-checked little-endian reads: nothing when the field does not lie wholly inside the file.
std::optional<std::uint32_t> read_u16(std::span<const std::uint8_t> f, std::size_t at) {
    // Testing at first keeps the subtraction from wrapping, and at + 2 is never formed, as it
    // could overflow. In a 10-byte file, at = 8 passes and at = 9 does not.
    if (at > f.size() || f.size() - at < 2) return std::nullopt;
    return static_cast<std::uint32_t>(f[at]) | (static_cast<std::uint32_t>(f[at + 1]) << 8);
}
std::optional<std::uint32_t> read_u32(std::span<const std::uint8_t> f, std::size_t at) {
    if (at > f.size() || f.size() - at < 4) return std::nullopt;
    return static_cast<std::uint32_t>(f[at]) | (static_cast<std::uint32_t>(f[at + 1]) << 8) |
           (static_cast<std::uint32_t>(f[at + 2]) << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
}
// `length` bytes at `at`, or nothing when they run past the end.
std::optional<std::span<const std::uint8_t>> slice(std::span<const std::uint8_t> f, std::size_t at,
                                                   std::size_t length) {
    if (at > f.size() || f.size() - at < length) return std::nullopt;
    return f.subspan(at, length);
}

void put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put_u32(std::vector<std::uint8_t>& out, std::size_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, (v >> 16) & 0xFFFF);
}
// Overwrites bytes already written, so out must hold at least at + 4 of them.
void put_u32_at(std::vector<std::uint8_t>& out, std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
void put_name(std::vector<std::uint8_t>& out, std::string_view name) {
    const std::string n = normalize_name(name);
    out.insert(out.end(), n.begin(), n.end());
}

constexpr int kMaxLiteral = 128;
// A run costs two bytes whatever its length, so 3 equal bytes are the fewest that get shorter.
constexpr int kMinRun = 3;
// The control byte for 130 is 0x80 + 130 - 3 = 0xFF; one more would not fit the byte.
constexpr int kMaxRun = 130;

}  // namespace

std::string normalize_name(std::string_view name) {
    std::string n(kNameSize, ' ');
    for (std::size_t i = 0; i < kNameSize && i < name.size(); ++i) {
        const char c = name[i];
        n[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return n;
}

// Only the key is normalized, not the entries, so an entry stored in lower case is never found. Of
// duplicate names the first wins.
std::optional<std::uint32_t> Index::find(std::string_view name) const {
    const std::string key = normalize_name(name);
    for (const auto& e : entries) {
        if (e.name == key) return e.offset;
    }
    return std::nullopt;
}

std::optional<Index> parse_index(std::span<const std::uint8_t> file) {
    const auto mark = read_u16(file, 0);
    const auto index_at = read_u32(file, 2);
    if (!mark || !index_at) return std::nullopt;
    if (*mark != kMarkStored && *mark != kMarkPacked) return std::nullopt;
    if (*index_at <= kHeaderSize) return std::nullopt;

    // An index that starts at or past the end of the file holds no entries: every name is missing from it.
    Index index;
    index.mark = static_cast<std::uint16_t>(*mark);
    const std::size_t start = std::min<std::size_t>(*index_at, file.size());
    // Since at never passes the end, the subtraction cannot wrap. An index at 100 in a 130-byte
    // file gives entries at 100 and 112, and the last 6 bytes are ignored. Record offsets are not
    // checked until parse_window uses them.
    for (std::size_t at = start; file.size() - at >= kIndexEntrySize; at += kIndexEntrySize) {
        IndexEntry e;
        e.name.assign(reinterpret_cast<const char*>(file.data() + at), kNameSize);
        e.offset = *read_u32(file, at + kNameSize);
        index.entries.push_back(std::move(e));
    }
    return index;
}

std::optional<Window> parse_window(std::span<const std::uint8_t> file, std::uint16_t mark,
                                   std::uint32_t offset) {
    if (offset < kHeaderSize) return std::nullopt;
    const auto header = slice(file, offset, kRecordHeaderSize);
    if (!header) return std::nullopt;
    const std::size_t char_len = *read_u16(*header, 0);
    const std::size_t attr_len = *read_u16(*header, 2);
    Window w;
    w.height = (*header)[6];
    w.width = (*header)[7];
    const int top = (*header)[8];
    const int left = (*header)[9];
    const std::size_t count = (*header)[10];
    // Checked before the size is used below, so a block never unpacks to more than 25 x 80 = 2000
    // bytes.
    if (w.height < 1 || w.height > kScreenRows || w.width < 1 || w.width > kScreenCols) return std::nullopt;
    // A top byte of 0x85 means fixed at row 5. With the bit clear, both position bytes are ignored
    // and top and left stay 0.
    if (top & kFixedBit) {
        w.fixed = true;
        w.top = top - kFixedBit;
        w.left = left;
        if (w.top < 1 || w.top + w.height - 1 > kScreenRows) return std::nullopt;
        if (w.left < 1 || w.left + w.width - 1 > kScreenCols) return std::nullopt;
    }

    std::size_t at = offset + kRecordHeaderSize;
    const auto refs = slice(file, at, count * kCrossRefSize);
    if (!refs) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const auto r = refs->subspan(i * kCrossRefSize, kCrossRefSize);
        CrossRef x;
        x.row = r[0];
        x.col = r[1];
        x.length = r[2];
        x.target.assign(reinterpret_cast<const char*>(r.data() + 3), kNameSize);
        // One bad reference rejects the whole window, because the reader indexes cells by these
        // numbers without further checks. In a window 40 wide, column 35 with length 6 ends at 40
        // and passes; length 7 does not.
        if (x.row < 1 || x.row > w.height || x.col < 1 || x.length < 1 || x.col + x.length - 1 > w.width) {
            return std::nullopt;
        }
        w.xrefs.push_back(std::move(x));
    }
    at += count * kCrossRefSize;

    const std::size_t cells = static_cast<std::size_t>(w.height) * static_cast<std::size_t>(w.width);
    const auto char_block = slice(file, at, char_len);
    if (!char_block) return std::nullopt;
    const auto attr_block = slice(file, at + char_len, attr_len);
    if (!attr_block) return std::nullopt;

    if (mark == kMarkStored) {
        if (char_len != cells || attr_len != cells) return std::nullopt;
        w.chars.assign(char_block->begin(), char_block->end());
        w.attrs.assign(attr_block->begin(), attr_block->end());
    } else if (mark == kMarkPacked) {
        auto chars = unpack(*char_block, cells);
        auto attrs = unpack(*attr_block, cells);
        if (!chars || !attrs) return std::nullopt;
        w.chars = std::move(*chars);
        w.attrs = std::move(*attrs);
    } else {
        return std::nullopt;
    }
    return w;
}

// Scans for runs while literal_start marks the first byte not yet written. For A A A A B C the run
// of 4 gives 0x81 A, and the final flush gives 0x01 B C. 200 equal bytes split into runs of 130
// and 70.
std::vector<std::uint8_t> pack(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    std::size_t literal_start = 0;
    // Writes the pending bytes up to end in pieces of at most 128: 300 of them become 128, 128 and
    // 44, with control bytes 0x7F, 0x7F and 0x2B.
    auto flush_literals = [&](std::size_t end) {
        while (literal_start < end) {
            const std::size_t n = std::min<std::size_t>(end - literal_start, kMaxLiteral);
            out.push_back(static_cast<std::uint8_t>(n - 1));
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(literal_start),
                       bytes.begin() + static_cast<std::ptrdiff_t>(literal_start + n));
            literal_start += n;
        }
    };
    while (i < bytes.size()) {
        std::size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == bytes[i] && run < kMaxRun) ++run;
        if (run >= kMinRun) {
            // The literals before the run must go out first, or unpacking would give the bytes in
            // another order.
            flush_literals(i);
            out.push_back(static_cast<std::uint8_t>(0x80 + run - kMinRun));
            out.push_back(bytes[i]);
            i += run;
            literal_start = i;
        } else {
            // A run of 1 or 2 moves only i, so its bytes join the pending literals.
            i += run;
        }
    }
    flush_literals(bytes.size());
    return out;
}

std::optional<std::vector<std::uint8_t>> unpack(std::span<const std::uint8_t> packed, std::size_t expected) {
    std::vector<std::uint8_t> out;
    out.reserve(expected);
    std::size_t i = 0;
    while (i < packed.size()) {
        const std::uint8_t c = packed[i++];
        if (c < 0x80) {
            const std::size_t n = static_cast<std::size_t>(c) + 1;
            // Checked before copying, so out never outgrows expected and the subtraction cannot
            // wrap.
            if (packed.size() - i < n || expected - out.size() < n) return std::nullopt;
            out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
                       packed.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
        } else {
            const std::size_t n = static_cast<std::size_t>(c - 0x80) + kMinRun;
            if (i >= packed.size() || expected - out.size() < n) return std::nullopt;
            out.insert(out.end(), n, packed[i]);
            ++i;
        }
    }
    // Too many bytes were refused above; this catches a block that ends early.
    if (out.size() != expected) return std::nullopt;
    return out;
}

std::vector<std::uint8_t> write_file(const std::vector<NamedWindow>& windows, std::uint16_t mark) {
    std::vector<std::uint8_t> out;
    put_u16(out, mark);
    put_u32(out, 0);  // the index offset, filled in below
    std::vector<std::size_t> offsets;
    for (const auto& nw : windows) {
        const Window& w = nw.window;
        offsets.push_back(out.size());
        std::vector<std::uint8_t> chars(w.chars.begin(), w.chars.end());
        std::vector<std::uint8_t> attrs(w.attrs.begin(), w.attrs.end());
        if (mark == kMarkPacked) {
            chars = pack(chars);
            attrs = pack(attrs);
        }
        // These are the lengths after packing, which parse_window needs to find where each block
        // ends.
        put_u16(out, chars.size());
        put_u16(out, attrs.size());
        put_u16(out, 0);
        out.push_back(static_cast<std::uint8_t>(w.height));
        out.push_back(static_cast<std::uint8_t>(w.width));
        out.push_back(static_cast<std::uint8_t>(w.fixed ? kFixedBit + w.top : 0));
        out.push_back(static_cast<std::uint8_t>(w.fixed ? w.left : 0));
        // The field is one byte, so references past 255 are dropped; the loop uses the same count,
        // which keeps the blocks where a reader expects them.
        const std::size_t count = std::min<std::size_t>(w.xrefs.size(), 255);
        out.push_back(static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            const CrossRef& x = w.xrefs[i];
            out.push_back(static_cast<std::uint8_t>(x.row));
            out.push_back(static_cast<std::uint8_t>(x.col));
            out.push_back(static_cast<std::uint8_t>(x.length));
            put_name(out, x.target);
        }
        out.insert(out.end(), chars.begin(), chars.end());
        out.insert(out.end(), attrs.begin(), attrs.end());
    }
    // Must run before the names are added, while out.size() is still where the index begins. At
    // least one window is needed: with none the offset would be 6, which parse_index refuses.
    put_u32_at(out, 2, out.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        put_name(out, windows[i].name);
        put_u32(out, offsets[i]);
    }
    return out;
}

}  // namespace homeinv::help
