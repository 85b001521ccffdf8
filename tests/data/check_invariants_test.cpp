// The integrity check names each broken tree invariant: one damaged byte pattern per invariant (and per
// header mark), each with the line the check must print.  The other tests see only sound files or
// faults that every invariant would notice.
#include <gtest/gtest.h>

#include <functional>

#include "data/check.h"
#include "data/keyfile.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

constexpr std::size_t kLen = 64;  // entry length of ITE:ITEM_KEY

// Offsets within ITEM.K01.
std::size_t node_at(std::uint32_t n) {
    return kBlockSize * n;
}
std::size_t entry_at(std::uint32_t n, int i) {
    return node_at(n) + kNodeHeaderSize + kLen * static_cast<std::size_t>(i);
}
constexpr std::size_t kRightLink = 1, kLeftLink = 5, kParentLink = 9;
constexpr std::size_t kItemInEntry = 4 + 25;

// Items R/010 .. R/150 as records 1..15, BUILD, then record 15 deleted: root 1 over leaves 2 (records
// 1..7) and 3 (8..14); node 4, the old third leaf, is out of the tree and zero.
void make_files(const std::filesystem::path& dir) {
    CountingFs fast;
    DatabaseOptions o = options_in(dir);
    o.fs = &fast;
    Database db(o);
    db.CREATE(FileId::ITEM);
    for (int i = 1; i <= 15; ++i) add_item(db, "R", std::to_string(1000 + 10 * i).substr(1));
    db.BUILD(FileId::ITEM);
    db.GET(FileId::ITEM, 15);
    db.DELETE(FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
}

TEST(CheckInvariants, EachBrokenInvariantIsNamed) {
    using Patch = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* invariant;
        Patch patch;
        const char* line;
    } cases[] = {
        {"each node reached once", [](auto& k) { put_u32(&k[entry_at(1, 1)], 2); },
         "ITEM.K01: node 1, entry 2: child node 2 is reached twice"},
        {"children exist", [](auto& k) { put_u32(&k[entry_at(1, 1)], 9); },
         "ITEM.K01: node 1, entry 2: child node 9 out of range"},
        {"right links run along the level", [](auto& k) { put_u32(&k[node_at(2) + kRightLink], 0); },
         "ITEM.K01: node 2: right link 0, should be 3"},
        {"left links run along the level", [](auto& k) { put_u32(&k[node_at(3) + kLeftLink], 4); },
         "ITEM.K01: node 3: left link 4, should be 2"},
        {"parent links name the parent", [](auto& k) { put_u32(&k[node_at(3) + kParentLink], 2); },
         "ITEM.K01: node 3: parent link 2, should be 1"},
        {"a higher entry's key is its child's last key",
         [](auto& k) { k[entry_at(1, 0) + kItemInEntry + 2] = '9'; },
         "ITEM.K01: node 2: high key in the parent differs from the last entry"},
        {"leaf entries ascend",
         [](auto& k) {
             std::swap_ranges(k.begin() + static_cast<std::ptrdiff_t>(entry_at(2, 2)),
                              k.begin() + static_cast<std::ptrdiff_t>(entry_at(2, 3)),
                              k.begin() + static_cast<std::ptrdiff_t>(entry_at(2, 3)));
         },
         "ITEM.K01: node 2, entry 4: out of key order"},
        {"at most the maximum of entries", [](auto& k) { k[node_at(3)] = 8; },
         "ITEM.K01: node 3: 8 entries, more than 7"},
        {"no empty node in a tree with entries",
         [](auto& k) {
             k[node_at(3)] = 0;
             std::fill(k.begin() + static_cast<std::ptrdiff_t>(entry_at(3, 0)),
                       k.begin() + static_cast<std::ptrdiff_t>(node_at(4)), 0);
         },
         "ITEM.K01: node 3: empty node in the tree"},
        {"the header counts the entries", [](auto& k) { put_u32(&k[khdr::kEntries], 99); },
         "ITEM.K01: header: entry count 99, the leaves hold 14"},
        {"the header names the last leaf", [](auto& k) { put_u32(&k[khdr::kLastLeaf], 2); },
         "ITEM.K01: header: last leaf 2, should be 3"},
        {"the header marks the first record", [](auto& k) { put_u32(&k[khdr::kFirstRecord], 5); },
         "ITEM.K01: header: first record (offset 20) 5, should be 1"},
        {"the header marks the last record", [](auto& k) { put_u32(&k[khdr::kLastRecord], 5); },
         "ITEM.K01: header: last record (offset 16) 5, should be 14"},
        {"nodes out of the tree are zero", [](auto& k) { k[node_at(4) + 100] = 1; },
         "ITEM.K01: node 4: not in the tree but not zero"},
        {"bytes after a node's entries are zero", [](auto& k) { k[node_at(3) + 511] = 1; },
         "ITEM.K01: node 3: bytes after the entries are not zero"},
        {"entries name active records", [](auto& k) { put_u32(&k[entry_at(3, 5)], 15); },
         "ITEM.K01: entry for record 15: names a deleted slot"},
        {"every active record has its entry", [](auto& k) { put_u32(&k[entry_at(3, 5)], 15); },
         "ITEM.K01: record 13: has no key entry"},
    };
    TempDir clean;
    make_files(clean.path());
    ASSERT_TRUE(check_files(clean.path(), FileId::ITEM).empty());
    const auto k01 = file_bytes(clean / "ITEM.K01");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invariant);
        TempDir dir;
        for (const char* name : {"ITEM.DAT", "ITEM.K01"})
            std::filesystem::copy_file(clean / name, dir / name);
        auto k = k01;
        c.patch(k);
        write_bytes(dir / "ITEM.K01", k);
        const auto faults = check_files(dir.path(), FileId::ITEM);
        EXPECT_NE(std::find(faults.begin(), faults.end(), c.line), faults.end())
            << "got:\n"
            << ::testing::PrintToString(faults);
    }
}

}  // namespace
}  // namespace homeinv::data::test
