// The key file: a balanced tree of 512-byte nodes whose leaves hold one entry per record, in key order.
//
// Block 0 is the key header (35 bytes, the rest of the block zero); block n >= 1 is node n at byte n x 512.
//
// Key header
//   OFFSET SIZE  CONTENT
//   0      4     root node number
//   4      4     number of entries (records in the key)
//   8      4     number of nodes: the highest node number allocated (nodes are never reused)
//   12     4     last leaf: the rightmost leaf
//   16     4     record number of the last entry in key order, 0 when none  (the EOF mark)
//   20     4     record number of the first entry in key order, 0 when none (the BOF mark)
//   24     4     0
//   28     1     key attributes (KEY_DUP, KEY_NOCASE, KEY_BLANKS)
//   29     1     maximum entries per node = 499 / entry length
//   30     1     number of key components
//   31     2     entry length = key length + 4
//   33     2     depth: number of node levels, 1 when the root is a leaf
//
// Nodes and their entries: see key_node.h.
//
// Tree invariants (the integrity check tests each one):
//   1. every leaf is at the header's depth; every node reached from the root is reached once;
//   2. along a level the sibling links run both ways, first left link 0, last right link 0;
//   3. every child's parent link names the node holding its entry;
//   4. the key of a higher node's entry equals the last key of its child;
//   5. along the leaves, entries ascend in (key value, record number);
//   6. entry counts are at most the maximum, and only an empty tree has an empty node (its root leaf);
//   7. the header's entry count, last leaf and first/last record marks describe the tree;
//   8. nodes not in the tree are all zero, as are the bytes after a node's entries.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/bytes.h"
#include "data/declarations.h"
#include "data/errors.h"
#include "data/fs.h"
#include "data/key_node.h"
#include "data/node_cache.h"

namespace homeinv::data {

inline constexpr int kMaxDepth = 64;

namespace khdr {
inline constexpr std::size_t kRoot = 0;
inline constexpr std::size_t kEntries = 4;
inline constexpr std::size_t kNodes = 8;
inline constexpr std::size_t kLastLeaf = 12;
inline constexpr std::size_t kLastRecord = 16;
inline constexpr std::size_t kFirstRecord = 20;
inline constexpr std::size_t kReserved = 24;
inline constexpr std::size_t kAttributes = 28;
inline constexpr std::size_t kMaxEntries = 29;
inline constexpr std::size_t kComponents = 30;
inline constexpr std::size_t kEntryLength = 31;
inline constexpr std::size_t kDepth = 33;
inline constexpr std::size_t kSize = 35;
}  // namespace khdr

struct KeyHeader {
    std::array<std::uint8_t, khdr::kSize> bytes{};

    std::uint32_t root() const { return get_u32(&bytes[khdr::kRoot]); }
    std::uint32_t entries() const { return get_u32(&bytes[khdr::kEntries]); }
    std::uint32_t nodes() const { return get_u32(&bytes[khdr::kNodes]); }
    std::uint32_t last_leaf() const { return get_u32(&bytes[khdr::kLastLeaf]); }
    std::uint32_t last_record() const { return get_u32(&bytes[khdr::kLastRecord]); }
    std::uint32_t first_record() const { return get_u32(&bytes[khdr::kFirstRecord]); }
    std::uint32_t reserved() const { return get_u32(&bytes[khdr::kReserved]); }
    std::uint8_t attributes() const { return bytes[khdr::kAttributes]; }
    std::uint8_t max_entries() const { return bytes[khdr::kMaxEntries]; }
    std::uint8_t components() const { return bytes[khdr::kComponents]; }
    std::uint16_t entry_length() const { return get_u16(&bytes[khdr::kEntryLength]); }
    std::uint16_t depth() const { return get_u16(&bytes[khdr::kDepth]); }

    void set_root(std::uint32_t v) { put_u32(&bytes[khdr::kRoot], v); }
    void set_entries(std::uint32_t v) { put_u32(&bytes[khdr::kEntries], v); }
    void set_nodes(std::uint32_t v) { put_u32(&bytes[khdr::kNodes], v); }
    void set_last_leaf(std::uint32_t v) { put_u32(&bytes[khdr::kLastLeaf], v); }
    void set_last_record(std::uint32_t v) { put_u32(&bytes[khdr::kLastRecord], v); }
    void set_first_record(std::uint32_t v) { put_u32(&bytes[khdr::kFirstRecord], v); }
    void set_attributes(std::uint8_t v) { bytes[khdr::kAttributes] = v; }
    void set_max_entries(std::uint8_t v) { bytes[khdr::kMaxEntries] = v; }
    void set_components(std::uint8_t v) { bytes[khdr::kComponents] = v; }
    void set_entry_length(std::uint16_t v) { put_u16(&bytes[khdr::kEntryLength], v); }
    void set_depth(std::uint16_t v) { put_u16(&bytes[khdr::kDepth], v); }
};

// The header of an empty key of this declaration.
KeyHeader empty_key_header(const KeyDecl& key);

// OPEN's checks of a key file, in OPEN's order, on the file open in `f`: every check that fails, up to
// the first that leaves nothing further to check.  *header receives the header read.  The integrity
// check reports them all; KeyFile::open acts on the first.
std::vector<OpenFault> key_open_checks(const KeyDecl& key, File& f, KeyHeader* header);
// The part of them that checks the header's counts against the file's size.
std::vector<OpenFault> key_header_checks(const KeyDecl& key, const KeyHeader& h, std::uint64_t size);
// What makes a node unusable as read (more entries than a node holds, links past the last node), in
// the words of the fatal message; empty when nothing does.
std::string node_fault(const Node& node, int max_entries, std::uint32_t nodes);

// A place in the leaves: entry `index` of leaf `node`; node 0 is no place.
struct Loc {
    std::uint32_t node = 0;
    int index = 0;
    bool valid() const { return node != 0; }
};

class KeyFile {
  public:
    KeyFile(const KeyDecl& key, FileSystem& fs, std::filesystem::path path);

    const KeyDecl& decl() const { return key_; }
    const std::filesystem::path& path() const { return path_; }
    bool is_open() const { return file_ != nullptr; }
    const KeyHeader& header() const { return header_; }
    std::size_t key_length() const { return key_.length; }
    std::size_t entry_length() const { return key_.entry_length(); }

    // The key file's checks at OPEN: 0, or a returned code (46 missing, 38 header cut short, 27 entry
    // length, a DOS code) with the file closed; the attribute and root checks are fatal.
    int open(bool read_only);
    void close();
    // Writes a new empty key file (1024 bytes) and leaves it open; failure is fatal ("ERROR IN CREATE").
    void create_empty();

    // Changes.  Each changes nodes on disk at once; commit() then writes the header and syncs the file.
    void insert(const std::uint8_t* key, std::uint32_t recno);
    void remove(const std::uint8_t* key, std::uint32_t recno);  // fatal 46 when the entry is missing
    void commit();

    // Reading in key order.
    Loc lower_bound(const std::uint8_t* key, std::uint32_t recno);  // first entry >= (key, recno)
    Loc first();
    Loc last();
    Loc next(Loc at);
    Loc prev(Loc at);
    void entry_at(Loc at, std::uint8_t* key_out, std::uint32_t* recno);
    // Counts changes to the tree, so that a reader can tell whether a remembered place still holds.
    std::uint64_t version() const { return version_; }

    // Rebuilds the key from the pairs that `scan` hands over (in any order), sorting in runs of
    // `run_entries` (0: as many as fit in BUILD's 32 MiB sort budget) in a .KTP work file when they do
    // not fit in one run; `expected_entries` (0: unknown) sizes the first run.  Syncs the file once, at
    // the end, and leaves it open.  In key_build.cpp, with its sort.
    using EntrySink = std::function<void(const std::uint8_t* key, std::uint32_t recno)>;
    void build(const std::function<void(const EntrySink&)>& scan, std::size_t run_entries,
               std::size_t expected_entries = 0);

    // Keeps up to this many nodes in memory (at least 8; the root is always kept).  Nodes above the
    // leaves, which every search passes, are kept before leaves.
    void set_cache_nodes(std::size_t n);
    std::size_t cache_nodes() const { return cache_.capacity(); }

    Node get_node(std::uint32_t n);

  private:
    struct Position {
        Loc loc;  // index may equal the leaf's count: after its last entry
    };
    Position search(const std::uint8_t* key, std::uint32_t recno);
    int upper_index(const Node& n, const std::uint8_t* key) const;
    int leaf_index(const Node& n, const std::uint8_t* key, std::uint32_t recno) const;
    // The node from the cache (read and checked when missing), valid until the next cache look-up or
    // change; `upper` says that the node lies above the leaves.
    const Node& cached_node(std::uint32_t n, bool upper);
    void put_node(const Node& node);
    std::uint32_t allocate();
    void insert_entry(Node node, int level, int pos, const std::uint8_t* e);
    void remove_entry(Node node, int level, int pos);
    void update_high_key(std::uint32_t child);
    void new_root(std::uint32_t left, std::uint32_t right);
    void adopt(std::uint32_t child, std::uint32_t parent);
    int index_of_child(const Node& parent, std::uint32_t child);
    void collapse_root();
    int compare(const std::uint8_t* entry, const std::uint8_t* key, std::uint32_t recno) const;
    // Truncates the file and writes the empty key (synced only when `sync`); failure is fatal.
    void start_empty(bool sync);
    void load_header_and_root(bool fresh);
    void write_block0();
    Loc no_entry() const;
    void check_end(const Node& at, int index, std::uint32_t mark, const char* which) const;
    std::size_t walk_limit() const { return static_cast<std::size_t>(header_.nodes()) + 2; }
    [[noreturn]] void fatal(int code, const std::string& message) const;
    [[noreturn]] void fatal_io(int e, IoKind kind) const;
    [[noreturn]] void damaged(const std::string& what) const;
    void drop_cache();

    const KeyDecl& key_;
    FileSystem& fs_;
    std::filesystem::path path_;
    std::unique_ptr<File> file_;
    bool read_only_ = false;
    KeyHeader header_;
    std::uint64_t version_ = 0;

    // Node cache: write-through, so it never holds a change the disk lacks; emptied when a write fails.
    // Nodes whose level is not known (those the changes write) count as leaves.
    NodeCache cache_{32};
};

}  // namespace homeinv::data
