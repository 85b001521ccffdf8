// The key tree's shape, node by node, after small scripts of adds and deletes on ITE:ITEM_KEY (at most 7
// entries a node, so a split moves 3).  Each expected dump was worked out by hand from the insert and
// remove rules, not by running the code: a tree that keeps its order and invariants but moves entries
// another way is still someone else's file format.
//
// Dump notation, one line for the header and one per node 1..nodes:
//   root R entries N nodes M last-leaf L first F last T depth D
//   n: L<left> R<right> P<parent> | entries        a node in the tree
//   n: zero                                        a node out of the tree, all zero bytes
// A leaf entry is item#record (the room is always "R"); a higher entry is child>high key.  Three or more
// leaf entries whose items step by 10 and records by 1 are written first..last ("010#1..070#7").
#include <gtest/gtest.h>

#include <sstream>

#include "data/keyfile.h"
#include "helpers.h"
#include "support/fault_fs.h"
#include "support/file_bytes.h"

namespace homeinv::data::test {
namespace {

constexpr std::size_t kLen = 64;  // entry length of ITE:ITEM_KEY: 4 + 25 + 35
constexpr std::size_t kRoomLen = 25;

// Cuts the space padding off a fixed-width field. For a field of spaces alone find_last_not_of
// gives npos, and npos + 1 wraps to 0, so the whole string is erased and the result is empty.
std::string trimmed(const std::uint8_t* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The key's text: the item alone when the room is "R".
std::string key_text(const std::uint8_t* key) {
    std::string room = trimmed(key, kRoomLen);
    // The key starts after the entry's 4-byte number, so the item's width is 64 - 4 - 25 = 35
    // bytes, directly behind the room.
    std::string item = trimmed(key + kRoomLen, kLen - 4 - kRoomLen);
    return room == "R" ? item : room + "/" + item;
}

// Gives the value of an item of exactly three digits and -1 for anything else, which keeps other
// items out of the shortened runs. "070" gives 70, since stoi reads base 10 despite the leading
// zero.
int numeric(const std::string& item) {
    if (item.size() != 3 || item.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(item);
}

// Writes a leaf's entries in order, shortening runs. From i, j moves on while the item grows by 10
// and the record by 1. For 810#9 820#10 830#11 835#3 840#12 850#13 860#14 the first run stops at
// 835, which is written alone, and the rest forms a second run: "810#9..830#11 835#3
// 840#12..860#14".
std::string leaf_entries(const std::vector<std::pair<std::string, std::uint32_t>>& e) {
    std::ostringstream out;
    for (std::size_t i = 0; i < e.size();) {
        std::size_t j = i + 1;
        while (j < e.size() && numeric(e[j].first) >= 0 && numeric(e[j - 1].first) >= 0 &&
               numeric(e[j].first) == numeric(e[j - 1].first) + 10 && e[j].second == e[j - 1].second + 1)
            ++j;
        if (i > 0) out << ' ';
        if (j - i >= 3) {
            out << e[i].first << '#' << e[i].second << ".." << e[j - 1].first << '#' << e[j - 1].second;
        } else {
            // A run of two is not shortened. Stepping back to i + 1 writes just the first of them
            // and leaves the second for the next pass, as in "160#16 170#17".
            j = i + 1;
            out << e[i].first << '#' << e[i].second;
        }
        i = j;
    }
    return out.str();
}

// Turns the key file's bytes into the notation above. It first walks down from the root to learn
// which nodes are in the tree and at what level, then prints the nodes by number, so a wrong link,
// a lost node or leftover bytes all show up as a difference in the text.
std::string dump(homeinv::test::Bytes bytes) {
    homeinv::test::KeyFileBytes k(bytes);
    std::ostringstream out;
    const std::uint32_t nodes = k.header.nodes;
    const int depth = k.header.depth;
    out << "root " << k.header.root << " entries " << k.header.entries << " nodes " << nodes << " last-leaf "
        << k.header.last_leaf << " first " << k.header.first_record << " last " << k.header.last_record
        << " depth " << depth << "\n";
    // Block 0 is the header and node n is block n, so 3 nodes make 4 blocks. The line appears only
    // when the size is wrong, and no expected dump contains it.
    if (bytes.size() != (std::size_t{nodes} + 1) * kBlockSize) out << "file size " << bytes.size() << "\n";
    // Each node's level, from the root down.
    std::vector<int> level(std::size_t{nodes} + 1, 0);
    std::vector<std::uint32_t> at_level{k.header.root};
    // The root is level 1 and the leaves are level depth. The walk goes one level at a time and
    // stops at the header's depth, even if the links lead further.
    for (int lv = 1; lv <= depth && !at_level.empty(); ++lv) {
        std::vector<std::uint32_t> below;
        for (std::uint32_t n : at_level) {
            // A child number of 0 or past the last node would index outside level, and a node
            // already reached is not entered again, so a loop in the links cannot repeat it.
            if (n == 0 || n > nodes || level[n] != 0) continue;
            level[n] = lv;
            // Only nodes above the leaves hold child numbers. In a leaf the same field is a record
            // number, and following it would mark unrelated nodes as part of the tree.
            if (lv < depth) {
                for (int i = 0; i < k.node(n).count; ++i) below.push_back(k.node(n).number(i));
            }
        }
        at_level = std::move(below);
    }
    // The second condition stops at the last whole block, so a file shorter than its header claims
    // is dumped as far as it goes instead of being read past its end.
    for (std::uint32_t n = 1; n <= nodes && (std::size_t{n} + 1) * kBlockSize <= bytes.size(); ++n) {
        homeinv::test::NodeFields node = k.node(n);
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(node.at);
        out << n << ": ";
        // Both conditions are needed for "zero". A node still linked from the tree prints its
        // fields even if its bytes are all zero, and an unlinked node with bytes left in it is
        // marked as not in the tree below.
        if (level[n] == 0 && std::all_of(begin, begin + kBlockSize, [](std::uint8_t x) { return x == 0; })) {
            out << "zero\n";
            continue;
        }
        if (level[n] == 0) out << "(not in the tree) ";
        const int count = node.count;
        out << 'L' << node.left << " R" << node.right << " P" << node.parent << " |";
        if (level[n] == depth) {
            std::vector<std::pair<std::string, std::uint32_t>> e;
            for (int i = 0; i < count; ++i) e.push_back({key_text(&bytes[node.key_at(i)]), node.number(i)});
            // The check on count leaves out the space for an empty root leaf, whose line has to
            // end in "P0 |" to match.
            if (count > 0) out << ' ' << leaf_entries(e);
        } else {
            for (int i = 0; i < count; ++i)
                out << ' ' << node.number(i) << '>' << key_text(&bytes[node.key_at(i)]);
        }
        // This is the offset just past the last entry. Entries that a split or a removal took out
        // must not leave their bytes behind, so the rest of the block has to be zero. The
        // comparison with the block's end keeps any_of from getting a reversed range when count is
        // too large.
        const auto used = bytes.begin() + static_cast<std::ptrdiff_t>(node.entry(count));
        if (used < begin + kBlockSize &&
            std::any_of(used, begin + kBlockSize, [](std::uint8_t x) { return x != 0; }))
            out << " +bytes after the entries";
        out << "\n";
    }
    return out.str();
}

struct Script {
    const char* name;
    int build;          // before the steps: this many items "010", "020", ... (records 1..n), then BUILD
    const char* steps;  // "+835" adds item 835; "-3" deletes record 3; "-1..7" deletes records 1 to 7
    const char* expected;
};

// Plays the steps from left to right. The order matters, because each add may take the slot the
// last delete freed and the tree's shape depends on the sequence. A failed ASSERT leaves this
// function only; the caller still goes on to compare the dump.
void run(Database& db, const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
        if (step[0] == '+') {
            add_item(db, "R", step.substr(1));
            continue;
        }
        ASSERT_EQ(step[0], '-') << step;
        std::size_t dots = step.find("..");
        // For "-8..14" dots is 2, so substr(1, 2) is "8." and stoi stops at the point, giving 8;
        // the text after the two points gives 14. For "-3" dots is npos, the substring runs to the
        // end, and to equals from.
        int from = std::stoi(step.substr(1, dots));
        int to = dots == std::string::npos ? from : std::stoi(step.substr(dots + 2));
        // Steps name record numbers, not items. Records go in rising order, which settles which
        // leaf empties first.
        for (int r = from; r <= to; ++r) {
            db.GET(FileId::ITEM, r);
            db.DELETE(FileId::ITEM);
            ASSERT_EQ(db.ERROR_CODE(), 0) << step;
        }
    }
}

// Items "010", "020", ... as records 1..n, then BUILD.
void add_and_build(Database& db, int n) {
    for (int i = 1; i <= n; ++i) {
        std::string item = std::to_string(10 * i);
        // Zeros in front make text order match number order: 10 becomes "010" and sorts before
        // "100". The min keeps the unsigned subtraction from wrapping for longer numbers. From 100
        // items on the names have four digits and would no longer sort by value.
        add_item(db, "R", std::string(3 - std::min<std::size_t>(3, item.size()), '0') + item);
    }
    // BUILD numbers the nodes anew: the root is node 1 and the leaves follow from node 2. Adds
    // alone give other numbers, as in the first script, where the root ends up as node 3.
    db.BUILD(FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
}

// The leaves of a full first leaf and a full last leaf: 100..700 (records 1..7) and 800..860 (8..14),
// under root 3.
constexpr const char* kTwoFullLeaves =
    "+100 +200 +300 +400 +500 +600 +700 +800 +810 +820 +830 +840 +850 +860";

// BUILD of 49 items: root 1 over seven full leaves 2..8 (010#1..070#7, 080#8..140#14, ..., 430#43..490#49).
// BUILD of 15: root 1 over leaves 2 (010..070), 3 (080..140) and 4 (150 alone).
const Script kScripts[] = {
    {"append fills the first leaf, the eighth makes a new leaf and a new root", 0,
     "+100 +200 +300 +400 +500 +600 +700 +800",
     "root 3 entries 8 nodes 3 last-leaf 2 first 1 last 8 depth 2\n"
     "1: L0 R2 P3 | 100#1 200#2 300#3 400#4 500#5 600#6 700#7\n"
     "2: L1 R0 P3 | 800#8\n"
     "3: L0 R0 P0 | 1>700 2>800\n"},
    {"appends to the last leaf carry its high key up", 0, kTwoFullLeaves,
     "root 3 entries 14 nodes 3 last-leaf 2 first 1 last 14 depth 2\n"
     "1: L0 R2 P3 | 100#1 200#2 300#3 400#4 500#5 600#6 700#7\n"
     "2: L1 R0 P3 | 800#8..860#14\n"
     "3: L0 R0 P0 | 1>700 2>860\n"},
    {"a full leaf passes its first entry to a left sibling with room", 0,
     // Deleting 300 frees slot 3, which the next add takes.
     "+100 +200 +300 +400 +500 +600 +700 +800 +810 +820 +830 +840 +850 +860 -3 +835",
     "root 3 entries 14 nodes 3 last-leaf 2 first 1 last 14 depth 2\n"
     "1: L0 R2 P3 | 100#1 200#2 400#4 500#5 600#6 700#7 800#8\n"
     "2: L1 R0 P3 | 810#9..830#11 835#3 840#12..860#14\n"
     "3: L0 R0 P0 | 1>800 2>860\n"},
    {"a new entry at the front of a full leaf goes itself to the left sibling", 0,
     "+100 +200 +300 +400 +500 +600 +700 +800 +810 +820 +830 +840 +850 +860 -3 +790",
     "root 3 entries 14 nodes 3 last-leaf 2 first 1 last 14 depth 2\n"
     "1: L0 R2 P3 | 100#1 200#2 400#4 500#5 600#6 700#7 790#3\n"
     "2: L1 R0 P3 | 800#8..860#14\n"
     "3: L0 R0 P0 | 1>790 2>860\n"},
    {"a full left sibling: the leaf splits, the new entry in the right half (position 4)", 0,
     "+100 +200 +300 +400 +500 +600 +700 +800 +810 +820 +830 +840 +850 +860 +835",
     "root 3 entries 15 nodes 4 last-leaf 2 first 1 last 14 depth 2\n"
     "1: L0 R4 P3 | 100#1 200#2 300#3 400#4 500#5 600#6 700#7\n"
     "2: L4 R0 P3 | 830#11 835#15 840#12..860#14\n"
     "3: L0 R0 P0 | 1>700 4>820 2>860\n"
     "4: L1 R2 P3 | 800#8..820#10\n"},
    {"a full left sibling: the leaf splits, the new entry in the left half (position 3)", 0,
     "+100 +200 +300 +400 +500 +600 +700 +800 +810 +820 +830 +840 +850 +860 +825",
     "root 3 entries 15 nodes 4 last-leaf 2 first 1 last 14 depth 2\n"
     "1: L0 R4 P3 | 100#1 200#2 300#3 400#4 500#5 600#6 700#7\n"
     "2: L4 R0 P3 | 830#11..860#14\n"
     "3: L0 R0 P0 | 1>700 4>825 2>860\n"
     "4: L1 R2 P3 | 800#8..820#10 825#15\n"},
    {"a leaf split fills a full root: one entry moves to a new left node, and a new root", 49, "+155",
     "root 11 entries 50 nodes 11 last-leaf 8 first 1 last 49 depth 3\n"
     "1: L10 R0 P11 | 3>140 9>170 4>210 5>280 6>350 7>420 8>490\n"
     "2: L0 R3 P10 | 010#1..070#7\n"
     "3: L2 R9 P1 | 080#8..140#14\n"
     "4: L9 R5 P1 | 180#18..210#21\n"
     "5: L4 R6 P1 | 220#22..280#28\n"
     "6: L5 R7 P1 | 290#29..350#35\n"
     "7: L6 R8 P1 | 360#36..420#42\n"
     "8: L7 R0 P1 | 430#43..490#49\n"
     "9: L3 R4 P1 | 150#15 155#50 160#16 170#17\n"
     "10: L0 R1 P11 | 2>070\n"
     "11: L0 R0 P0 | 10>070 1>490\n"},
    {"a leaf split under a full node whose left sibling has room: the node's first entry rotates", 49,
     "+155 +295",
     "root 11 entries 51 nodes 12 last-leaf 8 first 1 last 49 depth 3\n"
     "1: L10 R0 P11 | 9>170 4>210 5>280 12>310 6>350 7>420 8>490\n"
     "2: L0 R3 P10 | 010#1..070#7\n"
     "3: L2 R9 P10 | 080#8..140#14\n"
     "4: L9 R5 P1 | 180#18..210#21\n"
     "5: L4 R12 P1 | 220#22..280#28\n"
     "6: L12 R7 P1 | 320#32..350#35\n"
     "7: L6 R8 P1 | 360#36..420#42\n"
     "8: L7 R0 P1 | 430#43..490#49\n"
     "9: L3 R4 P1 | 150#15 155#50 160#16 170#17\n"
     "10: L0 R1 P11 | 2>070 3>140\n"
     "11: L0 R0 P0 | 10>140 1>490\n"
     "12: L5 R6 P1 | 290#29 295#51 300#30 310#31\n"},
    {"an append past a full last leaf under a full root: new nodes on both levels and a new root", 49, "+500",
     "root 11 entries 50 nodes 11 last-leaf 9 first 1 last 50 depth 3\n"
     "1: L0 R10 P11 | 2>070 3>140 4>210 5>280 6>350 7>420 8>490\n"
     "2: L0 R3 P1 | 010#1..070#7\n"
     "3: L2 R4 P1 | 080#8..140#14\n"
     "4: L3 R5 P1 | 150#15..210#21\n"
     "5: L4 R6 P1 | 220#22..280#28\n"
     "6: L5 R7 P1 | 290#29..350#35\n"
     "7: L6 R8 P1 | 360#36..420#42\n"
     "8: L7 R9 P1 | 430#43..490#49\n"
     "9: L8 R0 P10 | 500#50\n"
     "10: L1 R0 P11 | 9>500\n"
     "11: L0 R0 P0 | 1>490 10>500\n"},
    {"removing the last leaf's only entry unlinks it; removing a leaf's last entry lowers its high key", 15,
     "-15 -14",
     "root 1 entries 13 nodes 4 last-leaf 3 first 1 last 13 depth 2\n"
     "1: L0 R0 P0 | 2>070 3>130\n"
     "2: L0 R3 P1 | 010#1..070#7\n"
     "3: L2 R0 P1 | 080#8..130#13\n"
     "4: zero\n"},
    {"a middle leaf that loses its only entry is unlinked from both sides", 15, "-8..14",
     "root 1 entries 8 nodes 4 last-leaf 4 first 1 last 15 depth 2\n"
     "1: L0 R0 P0 | 2>070 4>150\n"
     "2: L0 R4 P1 | 010#1..070#7\n"
     "3: zero\n"
     "4: L2 R0 P1 | 150#15\n"},
    {"a root left with one entry gives way to its child, down to a root leaf", 15, "-8..14 -1..7",
     "root 4 entries 1 nodes 4 last-leaf 4 first 15 last 15 depth 1\n"
     "1: zero\n"
     "2: zero\n"
     "3: zero\n"
     "4: L0 R0 P0 | 150#15\n"},
    {"a node that loses its only child leaves in turn, and the root collapses one level", 49, "+155 -1..7",
     "root 1 entries 43 nodes 11 last-leaf 8 first 8 last 49 depth 2\n"
     "1: L0 R0 P0 | 3>140 9>170 4>210 5>280 6>350 7>420 8>490\n"
     "2: zero\n"
     "3: L0 R9 P1 | 080#8..140#14\n"
     "4: L9 R5 P1 | 180#18..210#21\n"
     "5: L4 R6 P1 | 220#22..280#28\n"
     "6: L5 R7 P1 | 290#29..350#35\n"
     "7: L6 R8 P1 | 360#36..420#42\n"
     "8: L7 R0 P1 | 430#43..490#49\n"
     "9: L3 R4 P1 | 150#15 155#50 160#16 170#17\n"
     "10: zero\n"
     "11: zero\n"},
    {"deleting every record leaves an empty root leaf and the node count as it was", 15, "-1..15",
     "root 4 entries 0 nodes 4 last-leaf 4 first 0 last 0 depth 1\n"
     "1: zero\n"
     "2: zero\n"
     "3: zero\n"
     "4: L0 R0 P0 |\n"},
};

TEST(KeyShape, ScriptsGiveTheTreeNodeForNode) {
    for (const Script& s : kScripts) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        // No fault is armed here. The layer is declared before the database, which uses it through
        // a pointer and so has to be destroyed first.
        homeinv::test::FaultFs fast;
        DatabaseOptions o = options_in(dir.path());
        o.fs = &fast;
        Database db(o);
        db.CREATE(FileId::ITEM);
        // A script with build 0 starts from the tree CREATE makes and grows it by its own steps,
        // so its node numbers come from splits and appends alone.
        if (s.build > 0) add_and_build(db, s.build);
        run(db, s.steps);
        // The database is still open here, so the dump shows what the adds and deletes have
        // already put in the file, not something left for closing to write.
        EXPECT_EQ(dump(file_bytes(dir / "ITEM.K01")), s.expected);
    }
}

// The packed shape BUILD starts the scripts from, written out once.
TEST(KeyShape, BuildOfFifteen) {
    TempDir dir;
    Database db(options_in(dir.path()));
    db.CREATE(FileId::ITEM);
    // Fifteen entries at 7 a leaf fill two leaves and leave one entry for a third: 7 + 7 + 1. With
    // the root that makes 4 nodes. If this shape changes, the scripts that build 15 items start
    // from another tree and their expected dumps no longer apply.
    add_and_build(db, 15);
    EXPECT_EQ(dump(file_bytes(dir / "ITEM.K01")),
              "root 1 entries 15 nodes 4 last-leaf 4 first 1 last 15 depth 2\n"
              "1: L0 R0 P0 | 2>070 3>140 4>150\n"
              "2: L0 R3 P1 | 010#1..070#7\n"
              "3: L2 R4 P1 | 080#8..140#14\n"
              "4: L3 R0 P1 | 150#15\n");
}

}  // namespace
}  // namespace homeinv::data::test
