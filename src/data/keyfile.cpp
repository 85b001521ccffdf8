/*
 * Keeps the entries of one key in a B-tree on disk: leaves hold record numbers with their key
 * values in order, higher nodes hold child numbers with each child's highest key, and the nodes of
 * a level are linked left and right. Block 0 is the header and node n lies in block n. Look-ups go
 * from the root through search and cached_node. A change starts from the place search finds and
 * works upward through insert_entry or remove_entry. Nodes are written at once by put_node, but
 * the header's counts stay in memory until commit, which must therefore end a series of changes.
 */
#include "data/keyfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace homeinv::data {

// Describes a tree of a single node: node 1 is at once the root and the last leaf, so the depth is
// 1 although there are no entries yet. start_empty writes a blank block 1 to match.
KeyHeader empty_key_header(const KeyDecl& key) {
    KeyHeader h;
    h.set_root(1);
    h.set_entries(0);
    h.set_nodes(1);
    h.set_last_leaf(1);
    h.set_attributes(key.attributes);
    h.set_max_entries(static_cast<std::uint8_t>(key.max_entries()));
    h.set_components(static_cast<std::uint8_t>(key.components.size()));
    h.set_entry_length(key.entry_length());
    h.set_depth(1);
    return h;
}

KeyFile::KeyFile(const KeyDecl& key, FileSystem& fs, std::filesystem::path path)
    : key_(key), fs_(fs), path_(std::move(path)) {}

void KeyFile::fatal(int code, const std::string& message) const {
    throw FatalError(code, message, path_.string());
}

void KeyFile::fatal_io(int e, IoKind kind) const {
    int code = code_from_errno(e, kind);
    fatal(code, errno_message(code, e));
}

void KeyFile::damaged(const std::string& what) const {
    fatal(err::kInvalidKeyFile, "INVALID KEY FILE (" + what + ")");
}

void KeyFile::drop_cache() {
    cache_.clear();
}

// Does not write the header, so changes made since the last commit must be committed before this.
void KeyFile::close() {
    file_.reset();
    drop_cache();
}

// A missing file and the milder faults come back as a code the caller can act on, such as
// rebuilding the key; fatal faults throw. On either way out no file stays open.
int KeyFile::open(bool read_only) {
    close();
    read_only_ = read_only;
    std::unique_ptr<File> f;
    IoStatus st = fs_.open(path_, read_only ? OpenMode::ReadOnly : OpenMode::ReadWrite, &f);
    if (!st.ok())
        return st.error == ENOENT ? err::kKeyFileMustBeRebuilt : code_from_errno(st.error, IoKind::Open);
    std::vector<OpenFault> faults = key_open_checks(key_, *f, &header_);
    // Only the first fault decides between returning and throwing, so the order of the checks in
    // key_open_checks matters here.
    if (!faults.empty()) {
        const OpenFault& first = faults.front();
        if (first.fatal) fatal(first.code, first.message);
        return first.code;
    }
    // The file is kept only after the checks have passed; load_header_and_root needs it in place,
    // so a throw from there has to close it again.
    file_ = std::move(f);
    try {
        load_header_and_root(false);
    } catch (...) {
        close();
        throw;
    }
    return err::kOk;
}

// Returns an empty string for a usable node. A link of 0 means no such neighbour and passes; with
// 5 nodes in the file a link to 5 passes and one to 6 is a fault. The count is checked because the
// loops over a node's entries run up to it.
std::string node_fault(const Node& node, int max_entries, std::uint32_t nodes) {
    const std::string n = "NODE " + std::to_string(node.no);
    if (node.count() > max_entries) return n + " HOLDS " + std::to_string(node.count()) + " ENTRIES";
    if (node.right() > nodes || node.left() > nodes || node.parent() > nodes)
        return n + " LINKS PAST THE LAST NODE";
    return {};
}

// Gathers the faults rather than stopping at the first, so a caller can list them all or use just
// the front one.
std::vector<OpenFault> key_header_checks(const KeyDecl& key, const KeyHeader& h, std::uint64_t size) {
    std::vector<OpenFault> out;
    auto damaged = [&](const char* what, std::string found) {
        out.push_back(
            {err::kInvalidKeyFile, true, std::string("INVALID KEY FILE (") + what + ")", std::move(found)});
    };
    const std::uint32_t nodes = h.nodes();
    const std::uint64_t blocks = size / kBlockSize;
    if (nodes == 0) damaged("NO NODES", "header: number of nodes 0");
    // The header block comes on top of the nodes: 3 nodes need 4 whole blocks. A longer file
    // passes. The count is widened before 1 is added, since 0xFFFFFFFF would otherwise wrap to 0
    // and pass.
    if ((static_cast<std::uint64_t>(nodes) + 1) * kBlockSize > size)
        damaged("NODES PAST THE END OF THE FILE", "header: number of nodes " + std::to_string(nodes) +
                                                      ", the file holds " +
                                                      std::to_string(blocks > 0 ? blocks - 1 : 0));
    if (h.root() == 0 || h.root() > nodes)
        damaged("ROOT NODE OUT OF RANGE", "header: root node " + std::to_string(h.root()));
    if (h.last_leaf() == 0 || h.last_leaf() > nodes)
        damaged("LAST LEAF OUT OF RANGE", "header: last leaf " + std::to_string(h.last_leaf()));
    // Each level has at least one node, so a tree cannot be deeper than its number of nodes.
    if (h.depth() == 0 || h.depth() > kMaxDepth || h.depth() > nodes)
        damaged("BAD DEPTH", "header: depth " + std::to_string(h.depth()));
    if (h.max_entries() != key.max_entries())
        damaged("BAD MAXIMUM ENTRIES PER NODE", "header: maximum entries " + std::to_string(h.max_entries()) +
                                                    ", not " + std::to_string(key.max_entries()));
    // A loose upper bound: it counts the higher nodes as if they held records too.
    if (h.entries() > static_cast<std::uint64_t>(nodes) * key.max_entries())
        damaged("TOO MANY ENTRIES", "header: entry count " + std::to_string(h.entries()) + " for " +
                                        std::to_string(nodes) + " nodes");
    return out;
}

// Goes from the header to the root, returning early where the next check would rest on something
// already found wrong. The header is filled in for the caller even when faults are returned.
std::vector<OpenFault> key_open_checks(const KeyDecl& key, File& f, KeyHeader* header) {
    std::vector<OpenFault> out;
    // Adds the read fault to those found so far and hands back the whole list, so that a caller
    // can end with one return.
    auto io = [&](int e, const char* what) {
        out.push_back(read_fault(e, what));
        return out;
    };
    KeyHeader& h = *header;
    std::size_t got = 0;
    if (IoStatus rd = f.read_at(0, h.bytes.data(), khdr::kSize, &got); !rd.ok())
        return io(rd.error, "header cannot be read");
    if (got != khdr::kSize) {
        out.push_back(
            {err::kInvalidKeyFile, false, error_text(err::kInvalidKeyFile), "header: shorter than 35 bytes"});
        return out;
    }
    // Stops here, because the later checks work with the declared entry length and would misread
    // nodes laid out with another.
    if (h.entry_length() != key.entry_length()) {
        out.push_back({err::kDataFileMismatch, false, error_text(err::kDataFileMismatch),
                       "header: entry length " + std::to_string(h.entry_length()) + ", not " +
                           std::to_string(key.entry_length())});
        return out;
    }
    // Only these three attributes have to agree with the declaration; a difference in other bits
    // is let through. A mismatch does not end the checks, so faults in the counts are listed as
    // well.
    const std::uint8_t bits = KEY_DUP | KEY_NOCASE | KEY_BLANKS;
    if ((h.attributes() & bits) != (key.attributes & bits))
        out.push_back(
            {err::kInvalidKeyDeclaration, true, error_text(err::kInvalidKeyDeclaration),
             "header: key attributes " + hex_digits(h.attributes(), 2) + " differ in the bits 0x70"});
    std::uint64_t size = 0;
    if (IoStatus sz = f.size(&size); !sz.ok()) return io(sz.error, "size cannot be read");
    std::vector<OpenFault> counts = key_header_checks(key, h, size);
    out.insert(out.end(), counts.begin(), counts.end());
    // The root's number is among the values just checked, so the root is not read when any of them
    // failed.
    if (!counts.empty()) return out;
    // The root is read at once: a root that cannot be used stops the opening.
    Node root;
    root.no = h.root();
    if (IoStatus rd = f.read_at(std::uint64_t{root.no} * kBlockSize, root.b.data(), kBlockSize, &got);
        !rd.ok())
        return io(rd.error, "root node cannot be read");
    if (got != kBlockSize) {
        out.push_back({err::kInvalidKeyFile, true, "ERROR IN GETNODE",
                       "node " + std::to_string(root.no) + ": cut short"});
        return out;
    }
    if (std::string fault = node_fault(root, key.max_entries(), h.nodes()); !fault.empty())
        out.push_back({err::kInvalidKeyFile, true, "INVALID KEY FILE (" + fault + ")",
                       "node " + std::to_string(root.no) + " (the root): " + fault});
    return out;
}

// Checks the header's counts against the file and reads the root; everything later trusts them.
void KeyFile::load_header_and_root(bool fresh) {
    std::uint64_t size = 0;
    IoStatus st = file_->size(&size);
    if (!st.ok()) fatal_io(st.error, IoKind::Read);
    std::vector<OpenFault> faults = key_header_checks(key_, header_, size);
    if (!faults.empty()) fatal(faults.front().code, faults.front().message);
    // Places remembered from before may now name other entries, so the version moves on. For a
    // fresh file start_empty has already raised it.
    if (!fresh) ++version_;
    drop_cache();
    try {
        // The node itself is not needed: the call is made for its checks, and it leaves the root
        // in the cache. Dropping the cache first makes sure the block really comes from the file.
        get_node(header_.root());
    } catch (const FatalError& e) {
        // Whatever the cause, a root that cannot be read is reported as an invalid key file; only
        // the message of the first fault is kept.
        fatal(err::kInvalidKeyFile, e.message());
    }
}

void KeyFile::write_block0() {
    // A whole block is written, with zeros behind the header's bytes.
    std::array<std::uint8_t, kBlockSize> block{};
    std::copy(header_.bytes.begin(), header_.bytes.end(), block.begin());
    IoStatus st = file_->write_at(0, block.data(), block.size());
    if (!st.ok()) fatal_io(st.error, IoKind::Write);
}

void KeyFile::create_empty() {
    start_empty(true);
}

// Throws away any former contents and leaves a valid empty tree that can be used at once. Every
// failure is fatal. Without sync the file is only as durable as the next commit makes it.
void KeyFile::start_empty(bool sync) {
    close();
    std::unique_ptr<File> f;
    IoStatus st = fs_.open(path_, OpenMode::CreateReadWrite, &f);
    auto fail = [&](int e) {
        int code = code_from_errno(e, IoKind::Write);
        fatal(code, "ERROR IN CREATE (" + errno_message(code, e) + ")");
    };
    if (!st.ok()) fail(st.error);
    if (IoStatus t = f->truncate(0); !t.ok()) fail(t.error);
    header_ = empty_key_header(key_);
    // Two blocks in one write: the header and, still all zero, node 1 as the empty root leaf.
    std::array<std::uint8_t, 2 * kBlockSize> image{};
    std::copy(header_.bytes.begin(), header_.bytes.end(), image.begin());
    if (IoStatus w = f->write_at(0, image.data(), image.size()); !w.ok()) fail(w.error);
    if (sync) {
        if (IoStatus s = f->sync(); !s.ok()) fail(s.error);
    }
    file_ = std::move(f);
    read_only_ = false;
    ++version_;
    load_header_and_root(true);
}

void KeyFile::set_cache_nodes(std::size_t n) {
    cache_.resize(n);
}

// The number is checked against the header first, so a damaged link or child number ends in a
// fatal error instead of a read outside the nodes. A caller that needs a node beyond the next
// look-up takes a copy with get_node.
const Node& KeyFile::cached_node(std::uint32_t n, bool upper) {
    if (n == 0 || n > header_.nodes()) fatal(err::kInvalidKeyFile, "ERROR IN GETNODE");
    if (const Node* hit = cache_.find(n, upper)) return *hit;
    // Read straight into the slot; a node that fails to arrive whole, or fails its checks, takes the
    // whole cache with it.
    Node* node = cache_.insert(n, upper, header_.root(), 0);
    try {
        std::size_t got = 0;
        IoStatus st =
            file_->read_at(static_cast<std::uint64_t>(n) * kBlockSize, node->b.data(), kBlockSize, &got);
        if (!st.ok()) fatal_io(st.error, IoKind::Read);
        if (got != kBlockSize) fatal(err::kInvalidKeyFile, "ERROR IN GETNODE");
        if (std::string fault = node_fault(*node, key_.max_entries(), header_.nodes()); !fault.empty())
            damaged(fault);
    } catch (...) {
        // The slot was given to this node number before its bytes arrived; left in place, a later
        // look-up could find it and use a half-read or faulty node.
        cache_.clear();
        throw;
    }
    return *node;
}

// Returns a copy, so that several nodes can be held and altered at the same time. Changes to it
// count only after put_node, and a copy goes stale once another call writes the same node; the
// changing methods therefore read a parent or sibling just before they alter it.
Node KeyFile::get_node(std::uint32_t n) {
    return cached_node(n, false);
}

// Writes through: first the file, then the cache, so later look-ups see the new bytes. The node's
// number must already be within the header's count, which is why allocate comes before the first
// write of a new node.
void KeyFile::put_node(const Node& node) {
    if (node.no == 0 || node.no > header_.nodes()) fatal(err::kInvalidKeyFile, "ERROR IN PUTNODE");
    IoStatus st =
        file_->write_at(static_cast<std::uint64_t>(node.no) * kBlockSize, node.b.data(), kBlockSize);
    if (!st.ok()) {
        // After a failed write the block's contents on disk are uncertain, so nothing cached is
        // relied on any more.
        drop_cache();
        fatal_io(st.error, IoKind::Write);
    }
    Node* slot = cache_.find(node.no, false);
    if (!slot) slot = cache_.insert(node.no, false, header_.root(), 0);
    *slot = node;
}

// Numbers are handed out only at the end of the file; nodes that leave the tree are not used
// again. The limit keeps the byte offset of each node within 31 bits. The block itself appears
// when put_node writes it.
std::uint32_t KeyFile::allocate() {
    if (header_.nodes() >= 0x7FFFFFFFu / kBlockSize) damaged("KEY FILE FULL");
    header_.set_nodes(header_.nodes() + 1);
    return header_.nodes();
}

// The nodes are already written, so only the header is missing; the one sync covers both.
void KeyFile::commit() {
    write_block0();
    IoStatus st = file_->sync();
    if (!st.ok()) fatal_io(st.error, IoKind::Write);
}

// An entry is the record number in 4 bytes followed by the key. Equal keys are ordered by record
// number, which gives duplicates a fixed order: the entry of record 7 comes before that of record
// 12 under the same key.
int KeyFile::compare(const std::uint8_t* entry, const std::uint8_t* key, std::uint32_t recno) const {
    int c = std::memcmp(entry + 4, key, key_.length);
    if (c != 0) return c;
    std::uint32_t r = get_u32(entry);
    return r < recno ? -1 : (r > recno ? 1 : 0);
}

// The first entry of the node not below the key.  A scan from the left: with a handful of entries it
// beats a binary search, whose reads of the node wait on each other.
int KeyFile::upper_index(const Node& n, const std::uint8_t* key) const {
    const std::size_t len = entry_length();
    int i = 0;
    while (i < n.count() && std::memcmp(n.entry(i, len) + 4, key, key_.length) < 0) ++i;
    return i;
}

// Unlike upper_index this also compares record numbers, which only leaf entries carry. The result
// is the node's count when all entries are lower.
int KeyFile::leaf_index(const Node& n, const std::uint8_t* key, std::uint32_t recno) const {
    const std::size_t len = entry_length();
    int i = 0;
    while (i < n.count() && compare(n.entry(i, len), key, recno) < 0) ++i;
    return i;
}

// Finds the first entry not below (key, recno), which is also the place where that entry would be
// inserted. An index equal to the node's count comes back only when no such entry exists, and then
// the node is the last in its chain.
KeyFile::Position KeyFile::search(const std::uint8_t* key, std::uint32_t recno) {
    const std::size_t len = entry_length();
    const int depth = header_.depth();
    std::size_t steps = 0;
    // Each reference is used before the next look-up, which may drop its node from the cache.
    const Node* n = &cached_node(header_.root(), depth > 1);
    int level = 1;
    while (level < depth) {
        // Picks the first child whose highest key is not below the key. With children ending in C,
        // F and F, a search for F enters the second; if its entries of F all have lower record
        // numbers, the walk along the leaves below goes on into the third.
        int i = upper_index(*n, key);
        if (i < n->count()) {
            ++level;
            n = &cached_node(n->number(i, len), level < depth);
        } else if (n->right() != 0) {
            // No child here reaches the key, so the search moves sideways; the level stays the
            // same.
            n = &cached_node(n->right(), true);
        } else {
            // The key is higher than everything on this level: the place is behind the last entry
            // of the last leaf.
            const Node& leaf = cached_node(header_.last_leaf(), false);
            return {{leaf.no, leaf.count()}};
        }
        // Damaged links could lead in a circle, so the number of steps is bounded.
        if (++steps > walk_limit()) damaged("SEARCH DOES NOT END");
    }
    for (;;) {
        int i = leaf_index(*n, key, recno);
        if (i < n->count() || n->right() == 0) return {{n->no, i}};
        n = &cached_node(n->right(), false);
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
}

// Looks for the child's number and not its key, since neighbouring children can end in the same
// key when it has duplicates.
int KeyFile::index_of_child(const Node& parent, std::uint32_t child) {
    const std::size_t len = entry_length();
    for (int i = 0; i < parent.count(); ++i) {
        if (parent.number(i, len) == child) return i;
    }
    damaged("NODE " + std::to_string(child) + " MISSING FROM ITS PARENT " + std::to_string(parent.no));
}

void KeyFile::adopt(std::uint32_t child, std::uint32_t parent) {
    Node c = get_node(child);
    // Saves a write when the link is already right, which is the usual case when a node takes an
    // entry for a child it already had.
    if (c.parent() == parent) return;
    c.set_parent(parent);
    put_node(c);
}

// Carries a node's new last key up into its parent's entry. It goes on only while the changed
// entry is the last of its node: if a leaf's last key turns from F to G and the leaf is the third
// of three children, the grandparent is next; as the second of three, the work ends at the parent.
void KeyFile::update_high_key(std::uint32_t child) {
    const std::size_t len = entry_length();
    std::size_t steps = 0;
    while (child != header_.root()) {
        Node c = get_node(child);
        // An empty node has no highest key to pass on.
        if (c.count() == 0 || c.parent() == 0) return;
        Node p = get_node(c.parent());
        int j = index_of_child(p, child);
        const std::uint8_t* high = c.entry(c.count() - 1, len) + 4;
        std::uint8_t* slot = p.entry(j, len) + 4;
        if (std::memcmp(slot, high, key_.length) == 0) return;
        std::memcpy(slot, high, key_.length);
        put_node(p);
        if (j != p.count() - 1) return;
        child = p.no;
        if (++steps > static_cast<std::size_t>(kMaxDepth)) damaged("PARENT CHAIN LOOPS");
    }
}

// Adds a level above two siblings. Both must already be written and hold entries, because their
// last keys are read back here for the root's two entries.
void KeyFile::new_root(std::uint32_t left, std::uint32_t right) {
    const std::size_t len = entry_length();
    Node l = get_node(left);
    Node r = get_node(right);
    Node root;
    root.no = allocate();
    root.set_count(2);
    put_u32(root.entry(0, len), left);
    std::memcpy(root.entry(0, len) + 4, l.entry(l.count() - 1, len) + 4, key_.length);
    put_u32(root.entry(1, len), right);
    std::memcpy(root.entry(1, len) + 4, r.entry(r.count() - 1, len) + 4, key_.length);
    put_node(root);
    // The two nodes had no parent of this number before; update_high_key and later splits find
    // their way up through this link.
    adopt(left, root.no);
    adopt(right, root.no);
    header_.set_root(root.no);
    header_.set_depth(static_cast<std::uint16_t>(header_.depth() + 1));
    if (header_.depth() > kMaxDepth) damaged("TREE TOO DEEP");
}

namespace {

// The entries of a node with one more put in at pos, as a flat byte array.
std::vector<std::uint8_t> with_entry(const Node& node, int pos, const std::uint8_t* e, std::size_t len) {
    // One entry more than a node may hold is possible here, so the result is a separate array that
    // the caller then divides between nodes.
    std::vector<std::uint8_t> v(static_cast<std::size_t>(node.count() + 1) * len);
    std::size_t before = static_cast<std::size_t>(pos) * len;
    std::memcpy(v.data(), node.entry(0, len), before);
    std::memcpy(v.data() + before, e, len);
    std::memcpy(v.data() + before + len, node.entry(pos, len),
                static_cast<std::size_t>(node.count() - pos) * len);
    return v;
}

// The old entries are cleared first, leaving no remains behind the new ones; the source must
// therefore not lie inside the same node.
void set_entries(Node& node, const std::uint8_t* from, int count, std::size_t len) {
    std::fill(node.b.begin() + knode::kEntries, node.b.end(), 0);
    std::memcpy(node.entry(0, len), from, static_cast<std::size_t>(count) * len);
    node.set_count(count);
}

}  // namespace

// Puts an entry into a node at the given level, where 1 is the root, trying in turn: room in the
// node, a new node at the end of the level, moving one entry to the left sibling, and a split. The
// last two that add a node call this method again for the parent, so a split can climb to the
// root.
void KeyFile::insert_entry(Node node, int level, int pos, const std::uint8_t* e) {
    const std::size_t len = entry_length();
    const int max = key_.max_entries();
    const bool leaf = level == header_.depth();
    const int count = node.count();
    const std::uint32_t child = get_u32(e);

    if (count < max) {
        std::vector<std::uint8_t> v = with_entry(node, pos, e, len);
        set_entries(node, v.data(), count + 1, len);
        put_node(node);
        if (!leaf) adopt(child, node.no);
        // The parent records only a node's highest key, so it needs a change only when the new
        // entry is the last.
        if (pos == count) update_high_key(node.no);
        return;
    }
    // The full node is left full rather than halved, so keys arriving in ascending order pack the
    // nodes tightly.
    if (pos == count && node.right() == 0) {
        // Appending to the full last node of its level: a new last node holds only the new entry.
        Node added;
        added.no = allocate();
        set_entries(added, e, 1, len);
        added.set_left(node.no);
        added.set_parent(node.parent());
        node.set_right(added.no);
        // Both nodes must be written before new_root or the parent's insertion, which read them
        // again from the cache or the file.
        put_node(added);
        put_node(node);
        if (leaf) header_.set_last_leaf(added.no);
        if (!leaf) adopt(child, added.no);
        if (node.no == header_.root()) {
            new_root(node.no, added.no);
        } else {
            Node p = get_node(node.parent());
            std::vector<std::uint8_t> up(len);
            put_u32(up.data(), added.no);
            std::memcpy(up.data() + 4, e + 4, key_.length);
            // The new node took over its neighbour's parent link for a start. If that parent is
            // full as well, the entry goes into a new higher node, and the adopt call there
            // corrects the link.
            insert_entry(p, level - 1, p.count(), up.data());
        }
        return;
    }
    std::vector<std::uint8_t> v = with_entry(node, pos, e, len);
    if (node.left() != 0) {
        Node l = get_node(node.left());
        if (l.count() < max) {
            // Rotation: the first entry (possibly the new one) moves to the end of the left sibling.
            std::memcpy(l.entry(l.count(), len), v.data(), len);
            l.set_count(l.count() + 1);
            // The node's count stays the same. With a maximum of 4, a node A C D E and a new B,
            // the array is A B C D E: A goes left and B C D E remain.
            set_entries(node, v.data() + len, count, len);
            put_node(l);
            put_node(node);
            if (!leaf) {
                // In higher nodes the moved child now has another parent. With pos 0 the moved
                // child is the new one itself, so the second call is not needed.
                adopt(get_u32(v.data()), l.no);
                if (pos > 0) adopt(child, node.no);
            }
            // The left sibling has a new last entry, and it may hang under a different parent,
            // which this call finds by its own link.
            update_high_key(l.no);
            if (pos == count) update_high_key(node.no);
            return;
        }
    }
    // Split: a new left sibling takes the first half of a leaf (one entry of a higher node).
    int take = leaf ? (pos <= max / 2 ? max / 2 + 1 : max / 2) : 1;
    // Placing the new node on the left lets the old one keep its number and its last entries. Its
    // entry in the parent then stays valid, the header's last leaf need not change, and only one
    // entry for the new node has to be added.
    Node s;
    s.no = allocate();
    set_entries(s, v.data(), take, len);
    s.set_left(node.left());
    s.set_right(node.no);
    s.set_parent(node.parent());
    // The former left neighbour must point to the new node, or a forward walk would skip the
    // entries moved there.
    if (node.left() != 0) {
        Node old_left = get_node(node.left());
        old_left.set_right(s.no);
        put_node(old_left);
    }
    node.set_left(s.no);
    set_entries(node, v.data() + static_cast<std::size_t>(take) * len, count + 1 - take, len);
    put_node(s);
    put_node(node);
    if (!leaf) {
        // The new child is covered by this loop when it fell into the part taken; otherwise the
        // next line sets its parent.
        for (int i = 0; i < take; ++i) adopt(s.number(i, len), s.no);
        if (pos >= take) adopt(child, node.no);
    }
    if (pos == count) update_high_key(node.no);
    if (node.no == header_.root()) {
        new_root(s.no, node.no);
    } else {
        Node p = get_node(node.parent());
        // The new node's entry goes directly before that of the old one, with the last key it took
        // as its highest key.
        int j = index_of_child(p, node.no);
        std::vector<std::uint8_t> up(len);
        put_u32(up.data(), s.no);
        std::memcpy(up.data() + 4, s.entry(take - 1, len) + 4, key_.length);
        insert_entry(p, level - 1, j, up.data());
    }
}

// Adds the pair as given: a key or pair that is already present is not refused here, so a caller
// that forbids duplicates has to look first.
void KeyFile::insert(const std::uint8_t* key, std::uint32_t recno) {
    const std::size_t len = entry_length();
    Position p = search(key, recno);
    Node leaf = get_node(p.loc.node);
    // Both ends are judged before the tree is rearranged, as the leaf and index may no longer hold
    // afterwards. In an empty tree both are true and the record becomes first and last.
    const bool first_of_key = leaf.left() == 0 && p.loc.index == 0;
    const bool append = leaf.right() == 0 && p.loc.index == leaf.count();
    header_.set_entries(header_.entries() + 1);
    std::vector<std::uint8_t> e(len);
    put_u32(e.data(), recno);
    std::memcpy(e.data() + 4, key, key_.length);
    // Raised before the first node is written, so places held by callers count as outdated even if
    // the insertion fails halfway.
    ++version_;
    insert_entry(leaf, header_.depth(), p.loc.index, e.data());
    if (first_of_key) header_.set_first_record(recno);
    if (append) header_.set_last_record(recno);
}

// Nodes are not merged when they run low: a node stays until its only entry goes, and then its
// entry is removed from the parent in the same way. The root is the exception and may become
// empty.
void KeyFile::remove_entry(Node node, int level, int pos) {
    const std::size_t len = entry_length();
    const int count = node.count();
    if (count > 1 || node.no == header_.root()) {
        std::vector<std::uint8_t> v(static_cast<std::size_t>(count) * len);
        std::memcpy(v.data(), node.entry(0, len), v.size());
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos * len),
                v.begin() + static_cast<std::ptrdiff_t>((pos + 1) * len));
        set_entries(node, v.data(), count - 1, len);
        put_node(node);
        // Removing the last entry lowers the node's highest key, which the parent must follow.
        if (pos == count - 1 && count > 1) update_high_key(node.no);
        return;
    }
    // The node's only entry: the node leaves the tree.
    if (node.left() != 0) {
        Node l = get_node(node.left());
        l.set_right(node.right());
        put_node(l);
    }
    if (node.right() != 0) {
        Node r = get_node(node.right());
        r.set_left(node.left());
        put_node(r);
    }
    // The left neighbour becomes the end of the leaf chain, from which last() and a search past
    // the end start.
    if (level == header_.depth() && header_.last_leaf() == node.no) header_.set_last_leaf(node.left());
    const std::uint32_t parent = node.parent();
    const std::uint32_t gone = node.no;
    // The block is blanked after the neighbours have been linked past it; the parent's entry for
    // it goes last.
    Node zero;
    zero.no = gone;
    put_node(zero);
    if (parent == 0) damaged("NODE " + std::to_string(gone) + " HAS NO PARENT");
    Node p = get_node(parent);
    remove_entry(p, level - 1, index_of_child(p, gone));
}

// A root with a single child adds nothing to a search, so the child takes its place, repeatedly if
// need be. If a root of depth 3 has one child and that child has two, the depth becomes 2 and the
// loop ends.
void KeyFile::collapse_root() {
    while (header_.depth() >= 2) {
        Node r = get_node(header_.root());
        if (r.count() != 1) break;
        std::uint32_t child = r.number(0, entry_length());
        Node zero;
        zero.no = r.no;
        put_node(zero);
        Node c = get_node(child);
        c.set_left(0);
        c.set_right(0);
        c.set_parent(0);
        put_node(c);
        header_.set_root(child);
        header_.set_depth(static_cast<std::uint16_t>(header_.depth() - 1));
        // With one level left, the root is the only leaf and so also the last.
        if (header_.depth() == 1) header_.set_last_leaf(child);
    }
}

// Requires the exact pair of key and record number. When it is not there, the key file no longer
// matches the data, and the error is raised before anything has been changed.
void KeyFile::remove(const std::uint8_t* key, std::uint32_t recno) {
    const std::size_t len = entry_length();
    Position p = search(key, recno);
    Node leaf = get_node(p.loc.node);
    const int i = p.loc.index;
    if (i >= leaf.count() || compare(leaf.entry(i, len), key, recno) != 0 || header_.entries() == 0)
        fatal(err::kKeyFileMustBeRebuilt, "UNABLE TO DELETE KEY");
    header_.set_entries(header_.entries() - 1);
    // If the last entry goes, the one before it, in this leaf or at the end of the left one,
    // becomes the end mark that next() checks. It has to be read now, while the leaf is still
    // linked.
    if (leaf.right() == 0 && i == leaf.count() - 1) {
        std::uint32_t before = 0;
        if (i > 0) {
            before = leaf.number(i - 1, len);
        } else if (leaf.left() != 0) {
            Node l = get_node(leaf.left());
            if (l.count() > 0) before = l.number(l.count() - 1, len);
        }
        header_.set_last_record(before);
    }
    // The same for the first entry, which prev() checks. When the only entry goes, both marks
    // become 0.
    if (leaf.left() == 0 && i == 0) {
        std::uint32_t after = 0;
        if (leaf.count() > 1) {
            after = leaf.number(1, len);
        } else if (leaf.right() != 0) {
            Node r = get_node(leaf.right());
            if (r.count() > 0) after = r.number(0, len);
        }
        header_.set_first_record(after);
    }
    ++version_;
    remove_entry(leaf, header_.depth(), i);
    collapse_root();
    if (header_.entries() == 0) {
        header_.set_first_record(0);
        header_.set_last_record(0);
    }
}

// Turns a place behind the last entry into an empty Loc, so callers need not compare the index
// with the count.
Loc KeyFile::lower_bound(const std::uint8_t* key, std::uint32_t recno) {
    Position p = search(key, recno);
    const Node& n = cached_node(p.loc.node, false);
    if (p.loc.index < n.count()) return p.loc;
    return {};
}

// Follows the first child down to the leftmost leaf, then skips leaves without entries. An empty
// higher node is damage, since it offers no child to follow.
Loc KeyFile::first() {
    const std::size_t len = entry_length();
    const int depth = header_.depth();
    const Node* n = &cached_node(header_.root(), depth > 1);
    for (int level = 1; level < depth; ++level) {
        if (n->count() == 0) damaged("EMPTY NODE " + std::to_string(n->no) + " ABOVE THE LEAVES");
        n = &cached_node(n->number(0, len), level + 1 < depth);
    }
    std::size_t steps = 0;
    while (n->count() == 0) {
        if (n->right() == 0) return no_entry();
        n = &cached_node(n->right(), false);
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
    return {n->no, 0};
}

// Starts at the leaf the header names instead of descending from the root, so it depends on that
// field being kept up by insertions and removals.
Loc KeyFile::last() {
    const Node* n = &cached_node(header_.last_leaf(), false);
    std::size_t steps = 0;
    while (n->count() == 0) {
        if (n->left() == 0) return no_entry();
        n = &cached_node(n->left(), false);
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
    return {n->no, n->count() - 1};
}

// The leaves hold no entry: right for an empty key only.
Loc KeyFile::no_entry() const {
    if (header_.entries() != 0)
        damaged("NO ENTRY IN THE LEAVES, " + std::to_string(header_.entries()) + " IN THE HEADER");
    return {};
}

// Only the last entry of the key has no entry after it, and its record is the one the header names as
// the last (the end mark that reading in key order stops at); likewise backwards.  A leaf chain that ends
// elsewhere is cut, and reading on from it would never see the end mark.
void KeyFile::check_end(const Node& at, int index, std::uint32_t mark, const char* which) const {
    if (index < 0 || index >= at.count() || at.number(index, entry_length()) != mark)
        damaged(std::string("THE LEAVES END BEFORE THE ") + which + " ENTRY");
}

// Moves on within the leaf or to the first entry of the next leaf that has any: in a leaf of 3
// entries, index 1 leads to 2, and index 2 leads to index 0 further right. An empty Loc means the
// end of the key.
Loc KeyFile::next(Loc at) {
    const Node* n = &cached_node(at.node, false);
    if (at.index + 1 < n->count()) return {n->no, at.index + 1};
    std::size_t steps = 0;
    while (n->right() != 0) {
        n = &cached_node(n->right(), false);
        if (n->count() > 0) return {n->no, 0};
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
    // The leaf is looked up again because the walk over empty leaves may have pushed it out of the
    // cache.
    check_end(cached_node(at.node, false), at.index, header_.last_record(), "LAST");
    return {};
}

Loc KeyFile::prev(Loc at) {
    const Node* n = &cached_node(at.node, false);
    // The second condition keeps an index beyond the leaf's count from yielding a place without an
    // entry.
    if (at.index > 0 && at.index - 1 < n->count()) return {n->no, at.index - 1};
    std::size_t steps = 0;
    while (n->left() != 0) {
        n = &cached_node(n->left(), false);
        if (n->count() > 0) return {n->no, n->count() - 1};
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
    check_end(cached_node(at.node, false), at.index, header_.first_record(), "FIRST");
    return {};
}

// The key is copied only if key_out is not null, and it then needs room for the whole key length.
// The range check catches a place behind the entries, but not one that has come to name another
// entry after a change; the tree's version is there for that.
void KeyFile::entry_at(Loc at, std::uint8_t* key_out, std::uint32_t* recno) {
    const std::size_t len = entry_length();
    const Node& n = cached_node(at.node, false);
    if (at.index < 0 || at.index >= n.count())
        damaged("PLACE PAST THE ENTRIES OF NODE " + std::to_string(at.node));
    const std::uint8_t* e = n.entry(at.index, len);
    *recno = get_u32(e);
    if (key_out) std::memcpy(key_out, e + 4, key_.length);
}

}  // namespace homeinv::data
