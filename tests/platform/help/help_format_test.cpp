/*
 * Checks the help file format from single names and packed blocks up to whole files, which go
 * through write_file, then parse_index, then parse_window at an offset taken from the index.
 * make_window and sample_windows supply the input, while put_u32 and get_u32 reach into the bytes
 * to change or read the index offset. The later tests damage a well-formed file and expect a
 * refusal, a shorter index or a window that agrees with itself. No state is shared between tests.
 */
#include "platform/help/help_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace homeinv::help {
namespace {

using Bytes = std::vector<std::uint8_t>;

// No two neighbouring characters are equal, so packing finds no run in them, while the attributes
// form one run for the first row and another for the rest. One window thus exercises both literals
// and runs.
Window make_window(int h, int w, std::vector<CrossRef> xrefs = {}, bool fixed = false, int top = 0,
                   int left = 0) {
    Window win;
    win.height = h;
    win.width = w;
    win.fixed = fixed;
    win.top = top;
    win.left = left;
    win.xrefs = std::move(xrefs);
    for (int i = 0; i < h * w; ++i) {
        win.chars.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? ' ' : 'A' + i % 26));
        win.attrs.push_back(static_cast<std::uint8_t>(i < w ? 0x70 : 0x71));
    }
    return win;
}

// THIRD sits at the limits that must still be accepted: 25 by 80, with a reference on row 25
// covering columns 1 to 80. TheIndexStopsAtAShortEntry depends on THIRD being the last of three.
std::vector<NamedWindow> sample_windows() {
    return {
        {"MAIN.HLP", make_window(6, 30, {{2, 3, 5, "SECOND  "}, {4, 10, 8, "THIRD   "}}, true, 3, 10)},
        {"SECOND", make_window(4, 20)},
        {"THIRD", make_window(25, 80, {{25, 1, 80, "MAIN.HLP"}})},
    };
}

// Lowest byte first, so 5 becomes 05 00 00 00. The four bytes must already exist, as nothing here
// grows the vector.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    // Each byte is widened to unsigned before shifting; left as a promoted int, a top byte of 0x80
    // or more would reach the sign bit.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(HelpFormat, NamesAreCutUpperCasedAndPadded) {
    EXPECT_EQ(normalize_name("main.hlp"), "MAIN.HLP");
    EXPECT_EQ(normalize_name("room"), "ROOM    ");
    EXPECT_EQ(normalize_name("displaying"), "DISPLAYI");
    EXPECT_EQ(normalize_name(""), "        ");
}

TEST(HelpFormat, PackRoundTripsRunsLiteralsAndTheirLimits) {
    // A fixed seed gives the same noisy case on every run.
    std::mt19937 rng(7);
    // The shortest run is three bytes (control 0x80), so the pair {1, 1} has to travel as a
    // literal. The longest is 0xFF, 127 + 3 = 130.
    std::vector<Bytes> cases = {
        {},
        {1},
        {1, 1},
        {1, 1, 1},
        Bytes(130, 'x'),  // one longest run
        Bytes(131, 'x'),  // a run and a literal
        Bytes(2000, ' '),
    };
    Bytes literal;
    for (int i = 0; i < 300; ++i) literal.push_back(static_cast<std::uint8_t>(i));  // longer than one literal
    cases.push_back(literal);
    Bytes noisy;
    // About two bytes in three are 0xCD, which gives runs of many lengths broken up by literals.
    for (int i = 0; i < 4000; ++i) noisy.push_back(static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0xCD));
    cases.push_back(noisy);
    for (const auto& c : cases) {
        const Bytes packed = pack(c);
        const auto back = unpack(packed, c.size());
        ASSERT_TRUE(back.has_value()) << "size " << c.size();
        EXPECT_EQ(*back, c);
    }
    // The division is a whole-number one: 2000 / 130 = 15 runs at two bytes each, plus two bytes
    // for the remaining 50, makes 32.
    EXPECT_EQ(pack(Bytes(2000, ' ')).size(), 2000u / 130u * 2u + 2u);  // 15 runs of 130 and one of 50
}

// A block must give exactly the expected number of bytes and use up all its input; either mismatch
// is a refusal, not a partial result.
TEST(HelpFormat, UnpackRefusesBlocksOfTheWrongSize) {
    const Bytes run = {0x80, 'a'};  // three a's
    EXPECT_TRUE(unpack(run, 3));
    EXPECT_FALSE(unpack(run, 2));                      // overshoots
    EXPECT_FALSE(unpack(run, 4));                      // falls short
    EXPECT_FALSE(unpack(Bytes{0x80}, 3));              // a run without its byte
    EXPECT_FALSE(unpack(Bytes{0x02, 0x61}, 3));        // a literal cut short
    // Control 0x00 is a literal of one byte, so 0x61 already completes the block and the last 0x00
    // is surplus.
    EXPECT_FALSE(unpack(Bytes{0x00, 0x61, 0x00}, 1));  // bytes left over
}

TEST(HelpFormat, WrittenFileParsesBackInBothMarks) {
    for (std::uint16_t mark : {kMarkPacked, kMarkStored}) {
        const auto windows = sample_windows();
        const Bytes file = write_file(windows, mark);
        const auto index = parse_index(file);
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(index->mark, mark);
        ASSERT_EQ(index->entries.size(), windows.size());
        for (const auto& nw : windows) {
            const auto at = index->find(nw.name);
            ASSERT_TRUE(at.has_value()) << nw.name;
            const auto w = parse_window(file, mark, *at);
            ASSERT_TRUE(w.has_value()) << nw.name;
            Window expected = nw.window;
            // Targets come back from the file in normalized form, so the expectation is brought to
            // the same form before comparing.
            for (auto& x : expected.xrefs) x.target = normalize_name(x.target);
            EXPECT_EQ(*w, expected) << nw.name;
        }
        EXPECT_TRUE(index->find("second"));  // looked up as the index holds names
        EXPECT_FALSE(index->find("NOSUCH"));
    }
}

TEST(HelpFormat, TheHeaderBytesAreAsDocumented) {
    // Stored blocks keep their plain size, one byte per cell, which makes every offset below
    // predictable by hand.
    const Bytes file = write_file({{"ab", make_window(1, 3)}}, kMarkStored);
    // mark DE 49, index offset 6 + 11 + 3 + 3 = 23
    ASSERT_GE(file.size(), 6u);
    EXPECT_EQ(file[0], 0xDE);
    EXPECT_EQ(file[1], 0x49);
    EXPECT_EQ(get_u32(file, 2), 23u);
    // The eleven bytes include both block lengths (3 and 3, low byte first), height 1 and width 3
    // at bytes 6 and 7, and the number of cross-references in byte 10.
    const Bytes record(file.begin() + 6, file.begin() + 17);
    EXPECT_EQ(record, (Bytes{3, 0, 3, 0, 0, 0, 1, 3, 0, 0, 0}));
    // An entry is eight name bytes and a four-byte record offset, here 6. Comparing up to the end
    // of the file also shows that nothing follows the index.
    const Bytes entry(file.begin() + 23, file.end());
    EXPECT_EQ(entry, (Bytes{'A', 'B', ' ', ' ', ' ', ' ', ' ', ' ', 6, 0, 0, 0}));
}

TEST(HelpFormat, AnUnusableHeaderIsRefused) {
    const Bytes good = write_file(sample_windows());
    // The undamaged file must be accepted first, or the refusals below would prove nothing.
    ASSERT_TRUE(parse_index(good));
    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"shorter than the header", Bytes(good.begin(), good.begin() + 5)});
    Bytes other_mark = good;
    other_mark[0] = 0xDF;
    cases.push_back({"another mark", other_mark});
    for (std::uint32_t at : {0u, 5u, 6u}) {
        Bytes low = good;
        put_u32(low, 2, at);
        cases.push_back({"index offset of 6 or less", low});
    }
    for (const auto& c : cases) EXPECT_FALSE(parse_index(c.file)) << c.what;
}

// An index offset past the end of the file leaves no room for an entry: the index is empty, and every
// name is then missing from it (the file itself is usable).
TEST(HelpFormat, AnIndexOffsetPastTheEndGivesAnEmptyIndex) {
    const Bytes good = write_file(sample_windows());
    // The first value is just past the end; the second would wrap round if an entry's 12 bytes
    // were added in 32 bits, giving 11.
    for (std::uint32_t at : {static_cast<std::uint32_t>(good.size() + 1), 0xFFFFFFFFu}) {
        Bytes past = good;
        put_u32(past, 2, at);
        const auto index = parse_index(past);
        ASSERT_TRUE(index) << at;
        EXPECT_TRUE(index->entries.empty()) << at;
        EXPECT_FALSE(index->find("MAIN.HLP")) << at;
    }
}

TEST(HelpFormat, TheIndexStopsAtAShortEntry) {
    Bytes file = write_file(sample_windows());
    // Entries are 12 bytes and come last, so 11 remain of THIRD's and the two before it stay
    // usable.
    file.resize(file.size() - 1);  // the last entry loses a byte
    const auto index = parse_index(file);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->entries.size(), 2u);
    EXPECT_FALSE(index->find("THIRD"));

    Bytes cut = write_file(sample_windows());
    cut.resize(get_u32(cut, 2));  // the index offset is now the end: an index without entries
    const auto empty = parse_index(cut);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_FALSE(parse_index(write_file({}))) << "a file without windows has its index at 6: unusable";
}

TEST(HelpFormat, DamagedWindowRecordsAreRefused) {
    const Bytes good = write_file({{"W", make_window(3, 10, {{2, 2, 3, "W"}})}}, kMarkStored);
    const std::uint32_t rec = 6;
    ASSERT_TRUE(parse_window(good, kMarkStored, rec));
    struct Case {
        const char* what;
        std::size_t at;  // byte of the record to change
        std::uint8_t value;
    };
    // Offsets count from the start of the record. Byte 8 holds 0x80 for a fixed window plus its
    // top row: 24 with height 3 would end on row 26. Byte 13 is the reference's length: 10 from
    // column 2 would end in column 11 of 10.
    const Case cases[] = {
        {"height 0", 6, 0},
        {"height 26", 6, 26},
        {"width 0", 7, 0},
        {"width 81", 7, 81},
        {"fixed at row 0", 8, 0x80},
        {"fixed, running off the bottom", 8, 0x80 + 24},
        {"fixed, column 0", 8, 0x80 + 1},  // the left column byte is 0 in this record
        {"more cross-references than the file holds", 10, 200},
        {"character block length too short", 0, 29},
        {"character block length too long", 0, 31},
        {"attribute block length past the end", 2, 200},
        {"cross-reference on row 0", 11, 0},
        {"cross-reference below the window", 11, 4},
        {"cross-reference of length 0", 13, 0},
        {"cross-reference past the right edge", 13, 10},
    };
    for (const auto& c : cases) {
        // A fresh copy each time, so that one changed byte alone accounts for the refusal.
        Bytes bad = good;
        bad[rec + c.at] = c.value;
        EXPECT_FALSE(parse_window(bad, kMarkStored, rec)) << c.what;
    }
    EXPECT_FALSE(parse_window(good, kMarkStored, 2)) << "a record inside the header";
    EXPECT_FALSE(parse_window(good, kMarkStored, static_cast<std::uint32_t>(good.size() - 5)))
        << "a record header past the end";
    EXPECT_FALSE(parse_window(good, kMarkStored, 0xFFFFFFF0u)) << "an offset far past the end";
    // The first stored character is a blank, 0x20, which read as a control byte announces a
    // literal of 33 bytes where 29 are left.
    EXPECT_FALSE(parse_window(good, kMarkPacked, rec)) << "stored blocks read as packed";
    EXPECT_FALSE(parse_window(good, 0x1234, rec)) << "an unknown mark";
}

// Random damage of every kind: the parser either refuses or returns a window whose parts agree with
// each other; under AddressSanitizer any read outside the buffer fails the test.
TEST(HelpFormat, RandomDamageNeverReadsOutsideTheFile) {
    const unsigned seed = 20240601;
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int windows_seen = 0;
    for (std::uint16_t mark : {kMarkPacked, kMarkStored}) {
        const Bytes good = write_file(sample_windows(), mark);
        for (int round = 0; round < 20000; ++round) {
            Bytes bad = good;
            // Kind 0 cuts the file, kind 2 changes bytes and then cuts, and kinds 1 and 3 change
            // bytes without cutting.
            const int kind = static_cast<int>(rng() % 4);
            if (kind == 0) {
                bad.resize(rng() % bad.size());
            } else {
                const int flips = 1 + static_cast<int>(rng() % 4);
                // Bytes are changed before any cut, because a cut may leave an empty file and the
                // remainder by its size would then divide by zero.
                for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
                if (kind == 2) bad.resize(rng() % (bad.size() + 1));
            }
            // A copy of exactly the right size, so that ASan sees any read past the end.
            const auto heap = std::make_unique<std::uint8_t[]>(bad.size());
            // Shrinking a vector keeps its allocation, so the cut-off bytes would still lie in
            // memory the program owns.
            std::copy(bad.begin(), bad.end(), heap.get());
            const std::span<const std::uint8_t> file(heap.get(), bad.size());
            const auto index = parse_index(file);
            if (!index) continue;
            for (const auto& e : index->entries) {
                // The mark comes from the damaged file itself, as a changed byte may have altered
                // it.
                const auto w = parse_window(file, index->mark, e.offset);
                if (!w) continue;
                ++windows_seen;
                const std::size_t cells = static_cast<std::size_t>(w->height * w->width);
                ASSERT_EQ(w->chars.size(), cells);
                ASSERT_EQ(w->attrs.size(), cells);
                for (const auto& x : w->xrefs) {
                    ASSERT_GE(x.row, 1);
                    ASSERT_LE(x.row, w->height);
                    ASSERT_GE(x.col, 1);
                    // Both ends are inclusive: column 1 with length 80 ends in column 80.
                    ASSERT_LE(x.col + x.length - 1, w->width);
                }
                if (w->fixed) {
                    ASSERT_LE(w->top + w->height - 1, kScreenRows);
                    ASSERT_LE(w->left + w->width - 1, kScreenCols);
                }
            }
        }
    }
    // Without this, a parser that refused everything would pass.
    EXPECT_GT(windows_seen, 0);
}

}  // namespace
}  // namespace homeinv::help
