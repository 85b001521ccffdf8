// The key tree byte for byte: growth by appending, the split of a full first leaf, removal down to an
// empty root, BUILD's packed shape, and the runs BUILD sorts in its work file.
#include "data/keyfile.h"

#include <gtest/gtest.h>

#include "data/check.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

Bytes key_bytes(const std::filesystem::path& dir) {
    return file_bytes(dir / "ITEM.K01");
}

std::string key_of(const std::string& room, const std::string& item) {
    Str<25> r;
    r = room;
    Str<35> i;
    i = item;
    std::string k = r.str() + i.str();
    for (char& c : k) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return k;
}

TEST(KeyTree, EightAscendingItemsMakeANewRoot) {
    TempDir dir;
    Database db(options_in(dir.path()));
    db.CREATE(FileId::ITEM);
    for (int i = 1; i <= 8; ++i) add_item(db, "Room", "item " + std::to_string(i));
    Bytes k = key_bytes(dir.path());
    KeyFileBytes key(k);
    ASSERT_EQ(k.size(), 4 * kBlockSize);
    EXPECT_EQ(key.header.root, 3u);
    EXPECT_EQ(key.header.entries, 8u);
    EXPECT_EQ(key.header.nodes, 3u);
    EXPECT_EQ(key.header.last_leaf, 2u);
    EXPECT_EQ(key.header.depth, 2);
    EXPECT_EQ(key.header.first_record, 1u);
    EXPECT_EQ(key.header.last_record, 8u);
    auto n1 = key.node(1), n2 = key.node(2), n3 = key.node(3);
    EXPECT_EQ(n1.count, 7);
    EXPECT_EQ(n1.right, 2u);
    EXPECT_EQ(n1.parent, 3u);
    EXPECT_EQ(n2.count, 1);
    EXPECT_EQ(n2.left, 1u);
    EXPECT_EQ(n2.number(0), 8u);
    EXPECT_EQ(n3.count, 2);
    EXPECT_EQ(n3.number(0), 1u);
    EXPECT_EQ(n3.key(0), key_of("Room", "item 7"));
    EXPECT_EQ(n3.number(1), 2u);
    EXPECT_EQ(n3.key(1), key_of("Room", "item 8"));
    EXPECT_EQ(n3.parent, 0u);
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
}

TEST(KeyTree, FullFirstLeafSplits) {
    TempDir dir;
    Database db(options_in(dir.path()));
    db.CREATE(FileId::ITEM);
    for (int i = 1; i <= 7; ++i) add_item(db, "Room", "item " + std::to_string(i));
    add_item(db, "Attic", "first of all");  // sorts before every other: position 0 of a full leaf
    Bytes k = key_bytes(dir.path());
    KeyFileBytes key(k);
    EXPECT_EQ(key.header.nodes, 3u);
    EXPECT_EQ(key.header.root, 3u);
    auto left = key.node(2), old = key.node(1), root = key.node(3);
    EXPECT_EQ(left.count, 4);  // the new left node: the new entry and 3 old ones
    EXPECT_EQ(left.number(0), 8u);
    EXPECT_EQ(left.right, 1u);
    EXPECT_EQ(old.count, 4);
    EXPECT_EQ(old.left, 2u);
    EXPECT_EQ(root.number(0), 2u);
    EXPECT_EQ(root.number(1), 1u);
    EXPECT_EQ(key.header.first_record, 8u);
    EXPECT_EQ(key.header.last_leaf, 1u);
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
}

// Deletes, inserts into a leaf with room, appends and a split beside a full left sibling: the walks
// forward and backward agree.  (The shapes these make are pinned node for node in key_shape_test.cpp.)
TEST(KeyTree, WalksAgreeAfterMixedChanges) {
    TempDir dir;
    Database db(options_in(dir.path()));
    db.CREATE(FileId::ITEM);
    for (int i = 10; i <= 17; ++i) add_item(db, "Room", "item " + std::to_string(i));  // leaves 7 + 1
    db.GET(FileId::ITEM, 1);
    db.DELETE(FileId::ITEM);           // the first leaf has room now
    add_item(db, "Room", "item 165");  // into the first leaf, which has room: a plain insert
    for (int i = 0; i < 6; ++i) add_item(db, "Room", "item 170" + std::to_string(i));  // fill the last leaf
    add_item(db, "Room", "item 1705");  // inside the full last leaf; its left sibling is full too: split
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
    auto forward = walk(db, FileId::ITEM, true);
    auto backward = walk(db, FileId::ITEM, false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), 15u);
}

TEST(KeyTree, DeletingEverythingLeavesAnEmptyRoot) {
    TempDir dir;
    FaultFs fast;
    Database db(options_in(dir.path(), fast));
    db.CREATE(FileId::ITEM);
    for (int i = 0; i < 60; ++i) add_item(db, "Room " + std::to_string(i % 7), "item " + std::to_string(i));
    Bytes full = key_bytes(dir.path());
    const std::uint32_t nodes = KeyFileBytes(full).header.nodes;
    ASSERT_GT(KeyFileBytes(full).header.depth, 1);
    for (int n = 1; n <= 60; ++n) {
        db.GET(FileId::ITEM, (n * 37) % 60 + 1);
        db.DELETE(FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        if (n % 10 == 0) {
            ASSERT_TRUE(check_files(dir.path(), FileId::ITEM).empty()) << n;
        }
    }
    Bytes k = key_bytes(dir.path());
    KeyFileBytes key(k);
    EXPECT_EQ(key.header.entries, 0u);
    EXPECT_EQ(key.header.depth, 1);
    EXPECT_EQ(key.header.nodes, nodes);
    EXPECT_EQ(key.header.first_record, 0u);
    EXPECT_EQ(key.header.last_record, 0u);
    std::uint32_t root = key.header.root;
    EXPECT_EQ(key.header.last_leaf, root);
    // Every node, the root leaf included, is zero.
    const Bytes all_nodes = key.nodes_bytes();
    EXPECT_TRUE(std::all_of(all_nodes.begin(), all_nodes.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
    EXPECT_TRUE(walk(db, FileId::ITEM, true).empty());
}

TEST(KeyTree, BlankKeysAndCaseFolding) {
    TempDir dir;
    Database db(options_in(dir.path()));
    db.CREATE(FileId::LOCATION);
    db.LOC.ROOM = "";
    db.ADD(FileId::LOCATION);  // stored, but no key entry
    ASSERT_EQ(db.ERROR_CODE(), 0);
    db.LOC.ROOM = "Kitchen";
    db.ADD(FileId::LOCATION);
    db.LOC.ROOM = "KITCHEN";
    db.ADD(FileId::LOCATION);
    Bytes location_key = file_bytes(dir / "LOCATION.K01");
    EXPECT_EQ(KeyFileBytes(location_key).header.entries, 2u);
    EXPECT_EQ(walk(db, FileId::LOCATION, true), (std::vector<std::int64_t>{2, 3}));
    db.LOC.ROOM = "kitchen";
    db.GET(LocationRecord::ROOM_KEY);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    EXPECT_EQ(db.POINTER(FileId::LOCATION), 2);  // the first of the equal values: the lower record number
    EXPECT_EQ(db.LOC.ROOM.trimmed(), "Kitchen");
    db.LOC.ROOM = "";
    db.GET(LocationRecord::ROOM_KEY);
    EXPECT_EQ(db.ERROR_CODE(), 35);
    db.GET(FileId::LOCATION, 1);
    db.DELETE(FileId::LOCATION);  // a blank record removes no entry and does not stop anything
    EXPECT_EQ(db.ERROR_CODE(), 0);
    EXPECT_TRUE(check_files(dir.path(), FileId::LOCATION).empty());
}

// The shape BUILD makes for N entries (maximum 7): level sizes, numbering from the top, full nodes.
TEST(KeyBuild, PackedShape) {
    struct Case {
        int n;
        std::uint32_t nodes;
        int depth;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {7, 1, 1}, {8, 3, 2}, {49, 8, 2}, {50, 11, 3}, {400, 70, 4}};
    for (const Case& c : cases) {
        TempDir dir;
        FaultFs fast;
        Database db(options_in(dir.path(), fast));
        db.CREATE(FileId::ITEM);
        for (int i = 0; i < c.n; ++i) add_item(db, "R", "item " + std::to_string(1000 + (i * 7919) % c.n));
        db.BUILD(FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        Bytes k = key_bytes(dir.path());
        KeyFileBytes key(k);
        EXPECT_EQ(k.size(), kBlockSize * (c.nodes + 1)) << c.n;
        EXPECT_EQ(key.header.root, 1u) << c.n;
        EXPECT_EQ(key.header.nodes, c.nodes) << c.n;
        EXPECT_EQ(key.header.depth, c.depth) << c.n;
        EXPECT_EQ(key.header.last_leaf, c.nodes) << c.n;
        EXPECT_EQ(key.header.entries, static_cast<std::uint32_t>(c.n));
        if (c.n > 7) {
            // The first leaf is full; the leaves come last in the numbering.
            std::uint32_t leaves = static_cast<std::uint32_t>((c.n + 6) / 7);
            EXPECT_EQ(key.node(c.nodes - leaves + 1).count, 7) << c.n;
            EXPECT_EQ(key.node(c.nodes).count, (c.n - 1) % 7 + 1) << c.n;
        }
        EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty()) << c.n;
        EXPECT_EQ(walk(db, FileId::ITEM, true).size(), static_cast<std::size_t>(c.n));
    }
}

TEST(KeyBuild, EmptyBuildEqualsCreate) {
    TempDir a, b;
    Database da(options_in(a.path())), dbb(options_in(b.path()));
    da.CREATE(FileId::ITEM);
    dbb.CREATE(FileId::ITEM);
    dbb.BUILD(FileId::ITEM);
    EXPECT_EQ(key_bytes(a.path()), key_bytes(b.path()));
}

// Sorting through the work file in small runs gives the same key file as sorting in memory.
TEST(KeyBuild, RunsInTheWorkFileEqualMemory) {
    TempDir dir;
    FaultFs fast;
    {
        Database db(options_in(dir.path(), fast));
        db.CREATE(FileId::ITEM);
        for (int i = 0; i < 3000; ++i) {
            add_item(db, "Room " + std::to_string((i * 31) % 17),
                     "thing " + std::to_string((i * 7919) % 1000));
        }
        for (int i = 1; i <= 3000; i += 13) {
            db.GET(FileId::ITEM, i);
            db.DELETE(FileId::ITEM);
        }
        db.BUILD(FileId::ITEM);
    }
    auto in_memory = key_bytes(dir.path());
    DatabaseOptions o = options_in(dir.path());
    o.build_run_entries = 100;  // 30 runs
    Database db(o);
    db.OPEN(FileId::ITEM);
    ASSERT_EQ(db.ERROR_CODE(), 0);
    db.BUILD(FileId::ITEM);
    EXPECT_EQ(key_bytes(dir.path()), in_memory);
    EXPECT_FALSE(std::filesystem::exists(dir / "ITEM.KTP"));
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
}

TEST(KeyOpen, MissingKeyFileAskedToRebuild) {
    TempDir dir;
    {
        Database db(options_in(dir.path()));
        db.CREATE(FileId::ITEM);
        add_item(db, "Kitchen", "Kettle");
        db.ITE.ROOM = "";
        db.ITE.ITEM = "";
        db.ADD(FileId::ITEM);
        add_item(db, "Hall", "Coat");
    }
    std::filesystem::remove(dir / "ITEM.K01");
    Database db(options_in(dir.path()));
    db.OPEN(FileId::ITEM);
    EXPECT_EQ(db.ERROR_CODE(), 46);
    EXPECT_EQ(db.ERROR_TEXT(), "KEY FILE MUST BE REBUILT");
    EXPECT_FALSE(db.is_open(FileId::ITEM));
    db.BUILD(FileId::ITEM);
    EXPECT_EQ(db.ERROR_CODE(), 0);
    EXPECT_TRUE(db.is_open(FileId::ITEM));
    EXPECT_EQ(walk(db, FileId::ITEM, true), (std::vector<std::int64_t>{3, 1}));
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
}

}  // namespace
}  // namespace homeinv::data::test
