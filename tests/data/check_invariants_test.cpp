// The integrity check names each broken tree invariant: one damaged byte pattern per invariant (and per
// header mark), each with the line the check must print.  The other tests see only sound files or
// faults that every invariant would notice.
#include <gtest/gtest.h>

#include <functional>

#include "data/check.h"
#include "data/keyfile.h"
#include "helpers.h"
#include "support/fault_fs.h"
#include "support/file_bytes.h"

namespace homeinv::data::test {
namespace {

using homeinv::test::Bytes;
using homeinv::test::KeyFileBytes;

// With 2 more added, this reaches the third digit of the item: the high key case turns the root's
// first key from R/070 into R/079, which no longer equals leaf 2's last key but still sorts below
// R/140, so the root's own entries stay in order.
constexpr std::size_t kItemInKey = 25;  // ITE:ITEM after the 25 bytes of ITE:ROOM

// Items R/010 .. R/150 as records 1..15, BUILD, then record 15 deleted: root 1 over leaves 2 (records
// 1..7) and 3 (8..14); node 4, the old third leaf, is out of the tree and zero.
void make_files(const std::filesystem::path& dir) {
    // Declared before the database that holds a pointer to it, so it is destroyed after it.
    homeinv::test::FaultFs fast;
    DatabaseOptions o = options_in(dir);
    o.fs = &fast;
    Database db(o);
    db.CREATE(FileId::ITEM);
    // Adding 1000 and dropping the leading 1 pads to three digits (i = 1 gives 1010, then 010), so
    // text order in the key is also record order.
    for (int i = 1; i <= 15; ++i) add_item(db, "R", std::to_string(1000 + 10 * i).substr(1));
    // The cases address nodes by number and so depend on the layout this leaves: 15 entries at 7
    // to a leaf make leaves of 7, 7 and 1.
    db.BUILD(FileId::ITEM);
    // DELETE acts on the record last read, so the GET picks the victim: the only entry of the
    // third leaf.
    db.GET(FileId::ITEM, 15);
    db.DELETE(FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
}

// Patches count entries from 0 while the printed lines count from 1, so number(1) of the root is
// reported as entry 2. One patch may serve two cases: putting 15 over index 5 of leaf 3, which
// held record 13, both names a deleted slot and leaves record 13 without an entry.
TEST(CheckInvariants, EachBrokenInvariantIsNamed) {
    using Patch = std::function<void(KeyFileBytes&)>;
    struct Case {
        const char* invariant;
        Patch patch;
        const char* line;
    } cases[] = {
        {"each node reached once", [](KeyFileBytes& k) { k.node(1).number(1) = 2; },
         "ITEM.K01: node 1, entry 2: child node 2 is reached twice"},
        {"children exist", [](KeyFileBytes& k) { k.node(1).number(1) = 9; },
         "ITEM.K01: node 1, entry 2: child node 9 out of range"},
        {"right links run along the level", [](KeyFileBytes& k) { k.node(2).right = 0; },
         "ITEM.K01: node 2: right link 0, should be 3"},
        {"left links run along the level", [](KeyFileBytes& k) { k.node(3).left = 4; },
         "ITEM.K01: node 3: left link 4, should be 2"},
        {"parent links name the parent", [](KeyFileBytes& k) { k.node(3).parent = 2; },
         "ITEM.K01: node 3: parent link 2, should be 1"},
        {"a higher entry's key is its child's last key",
         [](KeyFileBytes& k) { k.bytes[k.node(1).key_at(0) + kItemInKey + 2] = '9'; },
         "ITEM.K01: node 2: high key in the parent differs from the last entry"},
        {"leaf entries ascend",
         [](KeyFileBytes& k) {
             auto at = [&](int i) {
                 return k.bytes.begin() + static_cast<std::ptrdiff_t>(k.node(2).entry(i));
             };
             // Swaps whole entries, R/030 with R/040, so the fault shows at the second of the
             // pair, printed as entry 4. Both lie inside the leaf, so its last key still matches
             // the parent's.
             std::swap_ranges(at(2), at(3), at(3));
         },
         "ITEM.K01: node 2, entry 4: out of key order"},
        {"at most the maximum of entries", [](KeyFileBytes& k) { k.node(3).count = 8; },
         "ITEM.K01: node 3: 8 entries, more than 7"},
        {"no empty node in a tree with entries",
         [](KeyFileBytes& k) {
             k.node(3).count = 0;
             // Clears up to the start of node 4, since entries left behind a count of 0 would also
             // break the rule that bytes after the entries are zero.
             std::fill(k.bytes.begin() + static_cast<std::ptrdiff_t>(k.node(3).entry(0)),
                       k.bytes.begin() + static_cast<std::ptrdiff_t>(k.node(4).at), 0);
         },
         "ITEM.K01: node 3: empty node in the tree"},
        {"the header counts the entries", [](KeyFileBytes& k) { k.header.entries = 99; },
         "ITEM.K01: header: entry count 99, the leaves hold 14"},
        {"the header names the last leaf", [](KeyFileBytes& k) { k.header.last_leaf = 2; },
         "ITEM.K01: header: last leaf 2, should be 3"},
        {"the header marks the first record", [](KeyFileBytes& k) { k.header.first_record = 5; },
         "ITEM.K01: header: first record (offset 20) 5, should be 1"},
        {"the header marks the last record", [](KeyFileBytes& k) { k.header.last_record = 5; },
         "ITEM.K01: header: last record (offset 16) 5, should be 14"},
        {"nodes out of the tree are zero", [](KeyFileBytes& k) { k.bytes[k.node(4).at + 100] = 1; },
         "ITEM.K01: node 4: not in the tree but not zero"},
        {"bytes after a node's entries are zero", [](KeyFileBytes& k) { k.bytes[k.node(3).at + 511] = 1; },
         "ITEM.K01: node 3: bytes after the entries are not zero"},
        {"entries name active records", [](KeyFileBytes& k) { k.node(3).number(5) = 15; },
         "ITEM.K01: entry for record 15: names a deleted slot"},
        {"every active record has its entry", [](KeyFileBytes& k) { k.node(3).number(5) = 15; },
         "ITEM.K01: record 13: has no key entry"},
    };
    TempDir clean;
    make_files(clean.path());
    // The undamaged files must give no fault at all; otherwise a line found below might not come
    // from the patch.
    ASSERT_TRUE(check_files(clean.path(), FileId::ITEM).empty());
    const auto k01 = file_bytes(clean / "ITEM.K01");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invariant);
        TempDir dir;
        for (const char* name : {"ITEM.DAT", "ITEM.K01"})
            std::filesystem::copy_file(clean / name, dir / name);
        // A fresh copy for each case, so damage never adds up. The patches write through k into
        // these bytes, which then replace the copied key file.
        Bytes bytes = k01;
        KeyFileBytes k(bytes);
        c.patch(k);
        write_bytes(dir / "ITEM.K01", bytes);
        const auto faults = check_files(dir.path(), FileId::ITEM);
        // Looks for the exact line among all faults instead of expecting it alone, because one
        // damaged spot can break several invariants: an emptied leaf 3 also makes the header's
        // entry count wrong.
        EXPECT_NE(std::find(faults.begin(), faults.end(), c.line), faults.end())
            << "got:\n"
            << ::testing::PrintToString(faults);
    }
}

}  // namespace
}  // namespace homeinv::data::test
