#include "data/keyfile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <queue>

namespace homeinv::data {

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

// ---------------------------------------------------------------------------------------------------------
// The node cache

void NodeCache::resize(std::size_t capacity) {
    capacity = std::max<std::size_t>(capacity, 8);
    std::vector<Node> held;
    std::vector<std::uint8_t> held_flags;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].no != 0 && held.size() < capacity) {
            held.push_back(nodes_[i]);
            held_flags.push_back(flags_[i]);
        }
    }
    capacity_ = capacity;
    std::size_t table = 16;
    shift_ = 28;
    while (table < 2 * capacity_) {
        table *= 2;
        --shift_;
    }
    table_.assign(table, TableEntry{});
    // Reserved whole, so that a node handed out stays where it is while others arrive; the memory is
    // touched only as nodes fill it.
    nodes_ = std::vector<Node>();
    nodes_.reserve(capacity_);
    flags_.clear();
    numbers_.clear();
    size_ = leaves_ = hand_ = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        Node* n = insert(held[i].no, (held_flags[i] & kUpper) != 0, 0, 0);
        *n = held[i];
    }
}

void NodeCache::clear() {
    std::fill(table_.begin(), table_.end(), TableEntry{});
    nodes_.clear();
    flags_.clear();
    numbers_.clear();
    size_ = leaves_ = hand_ = 0;
}

std::size_t NodeCache::probe(std::uint32_t no) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t i = home(no);
    while (table_[i].no != 0 && table_[i].no != no) i = (i + 1) & mask;
    return i;
}

Node* NodeCache::find(std::uint32_t no, bool upper) {
    const TableEntry& e = table_[probe(no)];
    if (e.no == 0) return nullptr;
    std::uint8_t& f = flags_[e.slot];
    if (upper && (f & kUpper) == 0) {
        f |= kUpper;
        --leaves_;
    }
    f |= kUsed;
    return &nodes_[e.slot];
}

// Removes a table entry and moves the later entries of its run back, so that no probe stops short.
void NodeCache::table_erase(std::size_t at) {
    const std::size_t mask = table_.size() - 1;
    std::size_t hole = at;
    for (std::size_t j = (at + 1) & mask; table_[j].no != 0; j = (j + 1) & mask) {
        const std::size_t k = home(table_[j].no);
        // The entry at j may fill the hole when its home does not lie cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
        if (!stays) {
            table_[hole] = table_[j];
            hole = j;
        }
    }
    table_[hole] = TableEntry{};
}

std::uint32_t NodeCache::victim(std::uint32_t spare1, std::uint32_t spare2) {
    // First a leaf, then any node: two rounds of the hand clear every mark on the way.
    for (int pass = 0; pass < 2; ++pass) {
        const bool leaves_only = pass == 0;
        if (leaves_only && leaves_ == 0) continue;
        // The hand reads only the small arrays, not the nodes.
        for (std::size_t step = 0; step < 2 * size_ + 2; ++step) {
            const std::size_t i = hand_;
            hand_ = hand_ + 1 == size_ ? 0 : hand_ + 1;
            if (leaves_only && (flags_[i] & kUpper) != 0) continue;
            if ((flags_[i] & kUsed) != 0) {
                flags_[i] = static_cast<std::uint8_t>(flags_[i] & ~kUsed);
                continue;
            }
            if (numbers_[i] == spare1 || numbers_[i] == spare2) continue;
            return static_cast<std::uint32_t>(i);
        }
    }
    return static_cast<std::uint32_t>(hand_);  // unreachable while the slots outnumber the spared nodes
}

Node* NodeCache::insert(std::uint32_t no, bool upper, std::uint32_t spare1, std::uint32_t spare2) {
    std::uint32_t slot;
    if (size_ < capacity_) {
        slot = static_cast<std::uint32_t>(size_++);
        nodes_.emplace_back();
        flags_.push_back(0);
        numbers_.push_back(0);
    } else {
        slot = victim(spare1, spare2);
        table_erase(probe(numbers_[slot]));
        if ((flags_[slot] & kUpper) == 0) --leaves_;
    }
    flags_[slot] = static_cast<std::uint8_t>((upper ? kUpper : 0) | kUsed);
    if (!upper) ++leaves_;
    nodes_[slot].no = no;
    numbers_[slot] = no;
    table_[probe(no)] = {no, slot};
    return &nodes_[slot];
}

// ---------------------------------------------------------------------------------------------------------

void KeyFile::drop_cache() {
    cache_.clear();
}

void KeyFile::close() {
    file_.reset();
    drop_cache();
}

int KeyFile::open(bool read_only) {
    close();
    read_only_ = read_only;
    std::unique_ptr<File> f;
    IoStatus st = fs_.open(path_, read_only ? OpenMode::ReadOnly : OpenMode::ReadWrite, &f);
    if (!st.ok())
        return st.error == ENOENT ? err::kKeyFileMustBeRebuilt : code_from_errno(st.error, IoKind::Open);
    std::size_t got = 0;
    IoStatus rd = f->read_at(0, header_.bytes.data(), khdr::kSize, &got);
    if (!rd.ok()) fatal_io(rd.error, IoKind::Read);
    if (got != khdr::kSize) return err::kInvalidKeyFile;
    if (header_.entry_length() != key_.entry_length()) return err::kDataFileMismatch;
    const std::uint8_t bits = KEY_DUP | KEY_NOCASE | KEY_BLANKS;
    if ((header_.attributes() & bits) != (key_.attributes & bits))
        fatal(err::kInvalidKeyDeclaration, error_text(err::kInvalidKeyDeclaration));
    file_ = std::move(f);
    try {
        load_header_and_root(false);
    } catch (...) {
        close();
        throw;
    }
    return err::kOk;
}

// Checks the header's counts against the file and reads the root; everything later trusts them.
void KeyFile::load_header_and_root(bool fresh) {
    std::uint64_t size = 0;
    IoStatus st = file_->size(&size);
    if (!st.ok()) fatal_io(st.error, IoKind::Read);
    const std::uint32_t nodes = header_.nodes();
    if (nodes == 0) damaged("NO NODES");
    if ((static_cast<std::uint64_t>(nodes) + 1) * kBlockSize > size)
        damaged("NODES PAST THE END OF THE FILE");
    if (header_.root() == 0 || header_.root() > nodes) damaged("ROOT NODE OUT OF RANGE");
    if (header_.last_leaf() == 0 || header_.last_leaf() > nodes) damaged("LAST LEAF OUT OF RANGE");
    if (header_.depth() == 0 || header_.depth() > kMaxDepth || header_.depth() > nodes) damaged("BAD DEPTH");
    if (header_.max_entries() != key_.max_entries()) damaged("BAD MAXIMUM ENTRIES PER NODE");
    if (header_.entries() > static_cast<std::uint64_t>(nodes) * key_.max_entries())
        damaged("TOO MANY ENTRIES");
    if (!fresh) ++version_;
    drop_cache();
    try {
        get_node(header_.root());
    } catch (const FatalError& e) {
        fatal(err::kInvalidKeyFile, e.message());
    }
}

void KeyFile::write_block0() {
    std::array<std::uint8_t, kBlockSize> block{};
    std::copy(header_.bytes.begin(), header_.bytes.end(), block.begin());
    IoStatus st = file_->write_at(0, block.data(), block.size());
    if (!st.ok()) fatal_io(st.error, IoKind::Write);
}

void KeyFile::create_empty() {
    start_empty(true);
}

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
        const std::uint32_t nodes = header_.nodes();
        if (node->count() > key_.max_entries())
            damaged("NODE " + std::to_string(n) + " HOLDS " + std::to_string(node->count()) + " ENTRIES");
        if (node->right() > nodes || node->left() > nodes || node->parent() > nodes)
            damaged("NODE " + std::to_string(n) + " LINKS PAST THE LAST NODE");
    } catch (...) {
        cache_.clear();
        throw;
    }
    return *node;
}

Node KeyFile::get_node(std::uint32_t n) {
    return cached_node(n, false);
}

void KeyFile::put_node(const Node& node) {
    if (node.no == 0 || node.no > header_.nodes()) fatal(err::kInvalidKeyFile, "ERROR IN PUTNODE");
    IoStatus st =
        file_->write_at(static_cast<std::uint64_t>(node.no) * kBlockSize, node.b.data(), kBlockSize);
    if (!st.ok()) {
        drop_cache();
        fatal_io(st.error, IoKind::Write);
    }
    Node* slot = cache_.find(node.no, false);
    if (!slot) slot = cache_.insert(node.no, false, header_.root(), 0);
    *slot = node;
}

std::uint32_t KeyFile::allocate() {
    if (header_.nodes() >= 0x7FFFFFFFu / kBlockSize) damaged("KEY FILE FULL");
    header_.set_nodes(header_.nodes() + 1);
    return header_.nodes();
}

void KeyFile::commit() {
    write_block0();
    IoStatus st = file_->sync();
    if (!st.ok()) fatal_io(st.error, IoKind::Write);
}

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

int KeyFile::leaf_index(const Node& n, const std::uint8_t* key, std::uint32_t recno) const {
    const std::size_t len = entry_length();
    int i = 0;
    while (i < n.count() && compare(n.entry(i, len), key, recno) < 0) ++i;
    return i;
}

KeyFile::Position KeyFile::search(const std::uint8_t* key, std::uint32_t recno) {
    const std::size_t len = entry_length();
    const int depth = header_.depth();
    std::size_t steps = 0;
    // Each reference is used before the next look-up, which may drop its node from the cache.
    const Node* n = &cached_node(header_.root(), depth > 1);
    int level = 1;
    while (level < depth) {
        int i = upper_index(*n, key);
        if (i < n->count()) {
            ++level;
            n = &cached_node(n->number(i, len), level < depth);
        } else if (n->right() != 0) {
            n = &cached_node(n->right(), true);
        } else {
            const Node& leaf = cached_node(header_.last_leaf(), false);
            return {{leaf.no, leaf.count()}};
        }
        if (++steps > walk_limit()) damaged("SEARCH DOES NOT END");
    }
    for (;;) {
        int i = leaf_index(*n, key, recno);
        if (i < n->count() || n->right() == 0) return {{n->no, i}};
        n = &cached_node(n->right(), false);
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
}

int KeyFile::index_of_child(const Node& parent, std::uint32_t child) {
    const std::size_t len = entry_length();
    for (int i = 0; i < parent.count(); ++i) {
        if (parent.number(i, len) == child) return i;
    }
    damaged("NODE " + std::to_string(child) + " MISSING FROM ITS PARENT " + std::to_string(parent.no));
}

void KeyFile::adopt(std::uint32_t child, std::uint32_t parent) {
    Node c = get_node(child);
    if (c.parent() == parent) return;
    c.set_parent(parent);
    put_node(c);
}

void KeyFile::update_high_key(std::uint32_t child) {
    const std::size_t len = entry_length();
    std::size_t steps = 0;
    while (child != header_.root()) {
        Node c = get_node(child);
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
    adopt(left, root.no);
    adopt(right, root.no);
    header_.set_root(root.no);
    header_.set_depth(static_cast<std::uint16_t>(header_.depth() + 1));
    if (header_.depth() > kMaxDepth) damaged("TREE TOO DEEP");
}

namespace {

// The entries of a node with one more put in at pos, as a flat byte array.
std::vector<std::uint8_t> with_entry(const Node& node, int pos, const std::uint8_t* e, std::size_t len) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(node.count() + 1) * len);
    std::size_t before = static_cast<std::size_t>(pos) * len;
    std::memcpy(v.data(), node.entry(0, len), before);
    std::memcpy(v.data() + before, e, len);
    std::memcpy(v.data() + before + len, node.entry(pos, len),
                static_cast<std::size_t>(node.count() - pos) * len);
    return v;
}

void set_entries(Node& node, const std::uint8_t* from, int count, std::size_t len) {
    std::fill(node.b.begin() + kNodeHeaderSize, node.b.end(), 0);
    std::memcpy(node.entry(0, len), from, static_cast<std::size_t>(count) * len);
    node.set_count(count);
}

}  // namespace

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
        if (pos == count) update_high_key(node.no);
        return;
    }
    if (pos == count && node.right() == 0) {
        // Appending to the full last node of its level: a new last node holds only the new entry.
        Node added;
        added.no = allocate();
        set_entries(added, e, 1, len);
        added.set_left(node.no);
        added.set_parent(node.parent());
        node.set_right(added.no);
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
            set_entries(node, v.data() + len, count, len);
            put_node(l);
            put_node(node);
            if (!leaf) {
                adopt(get_u32(v.data()), l.no);
                if (pos > 0) adopt(child, node.no);
            }
            update_high_key(l.no);
            if (pos == count) update_high_key(node.no);
            return;
        }
    }
    // Split: a new left sibling takes the first half of a leaf (one entry of a higher node).
    int take = leaf ? (pos <= max / 2 ? max / 2 + 1 : max / 2) : 1;
    Node s;
    s.no = allocate();
    set_entries(s, v.data(), take, len);
    s.set_left(node.left());
    s.set_right(node.no);
    s.set_parent(node.parent());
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
        for (int i = 0; i < take; ++i) adopt(s.number(i, len), s.no);
        if (pos >= take) adopt(child, node.no);
    }
    if (pos == count) update_high_key(node.no);
    if (node.no == header_.root()) {
        new_root(s.no, node.no);
    } else {
        Node p = get_node(node.parent());
        int j = index_of_child(p, node.no);
        std::vector<std::uint8_t> up(len);
        put_u32(up.data(), s.no);
        std::memcpy(up.data() + 4, s.entry(take - 1, len) + 4, key_.length);
        insert_entry(p, level - 1, j, up.data());
    }
}

void KeyFile::insert(const std::uint8_t* key, std::uint32_t recno) {
    const std::size_t len = entry_length();
    Position p = search(key, recno);
    Node leaf = get_node(p.loc.node);
    const bool first_of_key = leaf.left() == 0 && p.loc.index == 0;
    const bool append = leaf.right() == 0 && p.loc.index == leaf.count();
    header_.set_entries(header_.entries() + 1);
    std::vector<std::uint8_t> e(len);
    put_u32(e.data(), recno);
    std::memcpy(e.data() + 4, key, key_.length);
    ++version_;
    insert_entry(leaf, header_.depth(), p.loc.index, e.data());
    if (first_of_key) header_.set_first_record(recno);
    if (append) header_.set_last_record(recno);
}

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
    if (level == header_.depth() && header_.last_leaf() == node.no) header_.set_last_leaf(node.left());
    const std::uint32_t parent = node.parent();
    const std::uint32_t gone = node.no;
    Node zero;
    zero.no = gone;
    put_node(zero);
    if (parent == 0) damaged("NODE " + std::to_string(gone) + " HAS NO PARENT");
    Node p = get_node(parent);
    remove_entry(p, level - 1, index_of_child(p, gone));
}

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
        if (header_.depth() == 1) header_.set_last_leaf(child);
    }
}

void KeyFile::remove(const std::uint8_t* key, std::uint32_t recno) {
    const std::size_t len = entry_length();
    Position p = search(key, recno);
    Node leaf = get_node(p.loc.node);
    const int i = p.loc.index;
    if (i >= leaf.count() || compare(leaf.entry(i, len), key, recno) != 0 || header_.entries() == 0)
        fatal(err::kKeyFileMustBeRebuilt, "UNABLE TO DELETE KEY");
    header_.set_entries(header_.entries() - 1);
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

Loc KeyFile::lower_bound(const std::uint8_t* key, std::uint32_t recno) {
    Position p = search(key, recno);
    const Node& n = cached_node(p.loc.node, false);
    if (p.loc.index < n.count()) return p.loc;
    return {};
}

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
        if (n->right() == 0) return {};
        n = &cached_node(n->right(), false);
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
    return {n->no, 0};
}

Loc KeyFile::last() {
    const Node* n = &cached_node(header_.last_leaf(), false);
    std::size_t steps = 0;
    while (n->count() == 0) {
        if (n->left() == 0) return {};
        n = &cached_node(n->left(), false);
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
    return {n->no, n->count() - 1};
}

Loc KeyFile::next(Loc at) {
    const Node* n = &cached_node(at.node, false);
    if (at.index + 1 < n->count()) return {n->no, at.index + 1};
    std::size_t steps = 0;
    while (n->right() != 0) {
        n = &cached_node(n->right(), false);
        if (n->count() > 0) return {n->no, 0};
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
    return {};
}

Loc KeyFile::prev(Loc at) {
    const Node* n = &cached_node(at.node, false);
    if (at.index > 0 && at.index - 1 < n->count()) return {n->no, at.index - 1};
    std::size_t steps = 0;
    while (n->left() != 0) {
        n = &cached_node(n->left(), false);
        if (n->count() > 0) return {n->no, n->count() - 1};
        if (++steps > walk_limit()) damaged("SIBLING CHAIN LOOPS");
    }
    return {};
}

void KeyFile::entry_at(Loc at, std::uint8_t* key_out, std::uint32_t* recno) {
    const std::size_t len = entry_length();
    const Node& n = cached_node(at.node, false);
    if (at.index < 0 || at.index >= n.count())
        damaged("PLACE PAST THE ENTRIES OF NODE " + std::to_string(at.node));
    const std::uint8_t* e = n.entry(at.index, len);
    *recno = get_u32(e);
    if (key_out) std::memcpy(key_out, e + 4, key_.length);
}

// ---------------------------------------------------------------------------------------------------------
// BUILD
//
// BUILD reads every record once, sorts the (key value, record number) pairs and writes the packed tree a
// level at a time in large writes, then the header, and syncs once.  The pairs are sorted in memory when
// they fit in the sort budget; otherwise sorted runs go to the .KTP work file and are merged from there.

namespace {

// The memory one run of pairs may take: the records and their sort items together.
constexpr std::size_t kSortBudget = std::size_t{32} << 20;
// Bytes per write of the work file, and the merge's read buffers together.
constexpr std::size_t kWorkChunk = std::size_t{1} << 20;
constexpr std::size_t kMergeBuffers = std::size_t{4} << 20;
// Nodes per write: the leaves, and each level above them.
constexpr std::size_t kLeafNodesPerWrite = 2048;
constexpr std::size_t kUpperNodesPerWrite = 256;
// Groups of at most this many records are finished by insertion sort.
constexpr std::ptrdiff_t kSmallGroup = 16;

std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

struct SortItem {
    std::uint64_t word;   // the record's word now compared
    std::uint32_t index;  // the record's place in the run
};

// Orders the items as their records compare from byte 8 x `word` on: by one 8-byte word, then each group
// of equal words by the next.  Records differ in their record numbers, so the groups end.
void sort_by_words(SortItem* b, SortItem* e, std::size_t word, const std::uint8_t* base, std::size_t stride) {
    auto rec = [base, stride](const SortItem& x) { return base + std::size_t{x.index} * stride; };
    // A word the whole group shares (the blanks after a short room name) orders nothing: on to the next.
    for (;; ++word) {
        if (e - b < 2 || word * 8 >= stride) return;
        if (e - b <= kSmallGroup) break;
        const std::uint64_t w0 = load_be64(rec(*b) + word * 8);
        bool same = true;
        for (SortItem* p = b; p != e; ++p) {
            p->word = load_be64(rec(*p) + word * 8);
            same = same && p->word == w0;
        }
        if (!same) break;
    }
    const std::size_t off = word * 8;
    if (e - b <= kSmallGroup) {
        for (SortItem* i = b + 1; i != e; ++i) {
            SortItem v = *i;
            SortItem* j = i;
            for (; j != b && std::memcmp(rec(*(j - 1)) + off, rec(v) + off, stride - off) > 0; --j)
                *j = *(j - 1);
            *j = v;
        }
        return;
    }
    std::sort(b, e, [](const SortItem& x, const SortItem& y) { return x.word < y.word; });
    for (SortItem* run = b; run != e;) {
        SortItem* end = run + 1;
        while (end != e && end->word == run->word) ++end;
        sort_by_words(run, end, word + 1, base, stride);
        run = end;
    }
}

// Collects the pairs in runs and hands them back sorted.
//
// Sort record (stride bytes, a multiple of 8)
//   OFFSET   SIZE     CONTENT
//   0        key len  the encoded key value
//   key len  4        the record number, big-endian
//   ...               zero up to the stride
// so that the records order as their bytes do, one 8-byte word at a time.
class RunSorter {
  public:
    RunSorter(FileSystem& fs, std::filesystem::path work, std::size_t key_len, std::size_t run_entries,
              std::size_t expected)
        : fs_(fs), work_(std::move(work)), key_len_(key_len), stride_((key_len + 4 + 7) / 8 * 8) {
        const std::size_t budget = kSortBudget / (stride_ + sizeof(SortItem));
        run_entries_ = std::clamp<std::size_t>(run_entries ? run_entries : budget, 2, 0xFFFFFFFFu);
        if (expected > 0) grow(std::min(expected, run_entries_));
    }
    ~RunSorter() {
        if (work_file_) {
            work_file_.reset();
            fs_.remove(work_);
        }
    }
    RunSorter(const RunSorter&) = delete;
    RunSorter& operator=(const RunSorter&) = delete;

    void add(const std::uint8_t* key, std::uint32_t recno) {
        if (count_ == run_entries_) spill();
        if (count_ == capacity()) grow(std::min(std::max<std::size_t>(capacity() * 2, 1024), run_entries_));
        std::uint8_t* r = &buf_[count_ * stride_];
        std::memcpy(r, key, key_len_);
        for (int i = 0; i < 4; ++i)
            r[key_len_ + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(recno >> (24 - 8 * i));
        ++count_;
        ++total_;
    }
    std::uint64_t total() const { return total_; }

    // Hands the sorted records over one by one.
    template <typename Out>
    void finish(Out&& out) {
        if (runs_.empty()) {
            std::vector<SortItem> order = sorted_order();
            for (const SortItem& x : order) out(&buf_[std::size_t{x.index} * stride_]);
            return;
        }
        if (count_ > 0) spill();
        buf_.clear();
        buf_.shrink_to_fit();
        merge(out);
    }

  private:
    struct Run {
        std::uint64_t offset;
        std::uint64_t count;
    };
    struct Reader {
        std::uint64_t next;  // next record index within the run
        std::uint64_t end;
        std::uint64_t offset;
        std::vector<std::uint8_t> buf;
        std::size_t pos = 0;
        std::size_t have = 0;
    };

    std::size_t capacity() const { return buf_.size() / stride_; }
    // New room is zero, so the padding of every record stays zero.
    void grow(std::size_t entries) {
        if (entries > capacity()) buf_.resize(entries * stride_);
    }
    // Sorts by the first word, puts the records themselves in that order, so that the groups of equal
    // first words read memory in a row, then sorts each group on.
    std::vector<SortItem> sorted_order() {
        std::vector<SortItem> order(count_);
        std::uint8_t* base = buf_.data();
        for (std::size_t i = 0; i < count_; ++i)
            order[i] = {load_be64(base + i * stride_), static_cast<std::uint32_t>(i)};
        std::sort(order.begin(), order.end(),
                  [](const SortItem& x, const SortItem& y) { return x.word < y.word; });
        // Record j takes the record order[j] names, cycle by cycle; a placed item names its own place.
        std::vector<std::uint8_t> held(stride_);
        for (std::size_t s = 0; s < count_; ++s) {
            if (order[s].index == s) continue;
            std::memcpy(held.data(), base + s * stride_, stride_);
            for (std::size_t j = s;;) {
                const std::size_t k = order[j].index;
                order[j].index = static_cast<std::uint32_t>(j);
                if (k == s) {
                    std::memcpy(base + j * stride_, held.data(), stride_);
                    break;
                }
                std::memcpy(base + j * stride_, base + k * stride_, stride_);
                j = k;
            }
        }
        SortItem* const e = order.data() + order.size();
        for (SortItem* run = order.data(); run != e;) {
            SortItem* end = run + 1;
            while (end != e && end->word == run->word) ++end;
            sort_by_words(run, end, 1, base, stride_);
            run = end;
        }
        return order;
    }
    [[noreturn]] void io_fail(int e, IoKind kind) {
        int code = code_from_errno(e, kind);
        throw FatalError(code, "ERROR IN BUILD (" + errno_message(code, e) + ")", work_.string());
    }
    void spill() {
        if (!work_file_) {
            IoStatus st = fs_.open(work_, OpenMode::CreateReadWrite, &work_file_);
            if (!st.ok()) io_fail(st.error, IoKind::Open);
            if (IoStatus t = work_file_->truncate(0); !t.ok()) io_fail(t.error, IoKind::Write);
        }
        const std::vector<SortItem> order = sorted_order();
        const std::size_t per_write = std::max<std::size_t>(1, kWorkChunk / stride_);
        std::vector<std::uint8_t> out;
        out.reserve(std::min(order.size(), per_write) * stride_);
        std::uint64_t at = written_;
        auto flush = [&] {
            if (IoStatus w = work_file_->write_at(at, out.data(), out.size()); !w.ok())
                io_fail(w.error, IoKind::Write);
            at += out.size();
            out.clear();
        };
        for (const SortItem& x : order) {
            const std::uint8_t* r = &buf_[std::size_t{x.index} * stride_];
            out.insert(out.end(), r, r + stride_);
            if (out.size() >= per_write * stride_) flush();
        }
        if (!out.empty()) flush();
        runs_.push_back({written_, order.size()});
        written_ = at;
        count_ = 0;
    }
    bool fill(Reader& r) {
        if (r.next >= r.end) return false;
        std::uint64_t n = std::min<std::uint64_t>(r.end - r.next, r.buf.size() / stride_);
        std::size_t got = 0;
        std::size_t bytes = static_cast<std::size_t>(n) * stride_;
        IoStatus st = work_file_->read_at(r.offset + r.next * stride_, r.buf.data(), bytes, &got);
        if (!st.ok()) io_fail(st.error, IoKind::Read);
        if (got != bytes) io_fail(EIO, IoKind::Read);
        r.next += n;
        r.pos = 0;
        r.have = bytes;
        return true;
    }
    template <typename Out>
    void merge(Out&& out) {
        std::vector<Reader> readers;
        std::size_t per = std::max<std::size_t>(16, kMergeBuffers / stride_ / runs_.size());
        for (const Run& run : runs_)
            readers.push_back({0, run.count, run.offset, std::vector<std::uint8_t>(per * stride_)});
        std::size_t rec = stride_;
        auto greater = [&readers, rec](std::size_t a, std::size_t b) {
            int c = std::memcmp(&readers[a].buf[readers[a].pos], &readers[b].buf[readers[b].pos], rec);
            return c > 0 || (c == 0 && a > b);
        };
        std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(greater)> heap(greater);
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (fill(readers[i])) heap.push(i);
        }
        while (!heap.empty()) {
            std::size_t i = heap.top();
            heap.pop();
            Reader& r = readers[i];
            out(&r.buf[r.pos]);
            r.pos += stride_;
            if (r.pos < r.have || fill(r)) heap.push(i);
        }
    }

    FileSystem& fs_;
    std::filesystem::path work_;
    std::size_t key_len_;
    std::size_t stride_;
    std::size_t run_entries_ = 0;
    std::vector<std::uint8_t> buf_;  // capacity() records, the first count_ of them filled
    std::size_t count_ = 0;
    std::uint64_t total_ = 0;
    std::unique_ptr<File> work_file_;
    std::vector<Run> runs_;
    std::uint64_t written_ = 0;
};

}  // namespace

void KeyFile::build(const std::function<void(const EntrySink&)>& scan, std::size_t run_entries,
                    std::size_t expected_entries) {
    // The tree is written whole before the one sync at the end: until then the file on disk is the old
    // key, an empty one, or a part of the new one, and each of those is rebuilt again.
    start_empty(false);
    std::filesystem::path work = path_;
    work.replace_extension(".KTP");
    RunSorter sorter(fs_, work, key_.length, run_entries, expected_entries);
    scan([&](const std::uint8_t* key, std::uint32_t recno) { sorter.add(key, recno); });

    const std::uint64_t n_entries = sorter.total();
    const std::size_t len = entry_length();
    const std::uint64_t m = static_cast<std::uint64_t>(key_.max_entries());
    if (n_entries == 0) {
        commit();
        return;
    }
    if (n_entries > 0xFFFFFFFFull) damaged("TOO MANY ENTRIES");
    // The shape: level sizes from the leaves up, numbered from the root down.
    std::vector<std::uint64_t> size{(n_entries + m - 1) / m};
    while (size.back() > 1) size.push_back((size.back() + m - 1) / m);
    const std::size_t depth = size.size();
    if (depth > static_cast<std::size_t>(kMaxDepth)) damaged("TREE TOO DEEP");
    std::vector<std::uint64_t> start(depth);
    start[depth - 1] = 1;
    for (std::size_t i = depth - 1; i-- > 0;) start[i] = start[i + 1] + size[i + 1];
    const std::uint64_t total_nodes = start[0] + size[0] - 1;
    if (total_nodes >= 0x7FFFFFFFull / kBlockSize) damaged("KEY FILE FULL");

    header_.set_nodes(static_cast<std::uint32_t>(total_nodes));
    header_.set_entries(static_cast<std::uint32_t>(n_entries));
    header_.set_root(1);
    header_.set_depth(static_cast<std::uint16_t>(depth));
    header_.set_last_leaf(static_cast<std::uint32_t>(total_nodes));

    // Each level's nodes are numbered in a row, so the finished nodes of a level gather in its buffer
    // and go out in one write.
    struct Level {
        Node node;
        std::uint64_t index = 0;   // of the node being filled, within the level
        std::uint64_t pushed = 0;  // entries received
        std::uint64_t expected = 0;
        std::vector<std::uint8_t> out;
        std::size_t out_nodes = 0;    // nodes per write
        std::uint64_t out_first = 0;  // number of the first node in out
    };
    std::vector<Level> levels(depth);
    for (std::size_t i = 0; i < depth; ++i) {
        Level& L = levels[i];
        L.expected = i == 0 ? n_entries : size[i - 1];
        L.out_nodes = static_cast<std::size_t>(
            std::min<std::uint64_t>(size[i], i == 0 ? kLeafNodesPerWrite : kUpperNodesPerWrite));
        L.out.reserve(L.out_nodes * kBlockSize);
        L.out_first = start[i];
    }
    auto flush = [&](Level& L) {
        if (L.out.empty()) return;
        IoStatus st = file_->write_at(L.out_first * kBlockSize, L.out.data(), L.out.size());
        if (!st.ok()) fatal_io(st.error, IoKind::Write);
        L.out_first += L.out.size() / kBlockSize;
        L.out.clear();
    };

    std::vector<std::uint8_t> up(len);
    // Puts an entry into the node being filled on level lv; a full node goes out and its high key up.
    auto push = [&](std::size_t lv, const std::uint8_t* e) {
        for (;;) {
            Level& L = levels[lv];
            std::memcpy(L.node.entry(L.node.count(), len), e, len);
            L.node.set_count(L.node.count() + 1);
            ++L.pushed;
            if (static_cast<std::uint64_t>(L.node.count()) < m && L.pushed < L.expected) return;
            const std::uint64_t no = start[lv] + L.index;
            L.node.set_left(L.index > 0 ? static_cast<std::uint32_t>(no - 1) : 0);
            L.node.set_right(L.index + 1 < size[lv] ? static_cast<std::uint32_t>(no + 1) : 0);
            L.node.set_parent(lv + 1 < depth ? static_cast<std::uint32_t>(start[lv + 1] + L.index / m) : 0);
            L.out.insert(L.out.end(), L.node.b.begin(), L.node.b.end());
            if (L.out.size() >= L.out_nodes * kBlockSize) flush(L);
            put_u32(up.data(), static_cast<std::uint32_t>(no));
            std::memcpy(up.data() + 4, L.node.entry(L.node.count() - 1, len) + 4, key_.length);
            L.node.b.fill(0);
            ++L.index;
            if (lv + 1 >= depth) return;
            ++lv;
            e = up.data();
        }
    };

    bool first = true;
    std::uint32_t last_recno = 0;
    std::vector<std::uint8_t> e(len);
    const std::size_t klen = key_.length;
    sorter.finish([&](const std::uint8_t* rec) {
        std::uint32_t recno = (std::uint32_t{rec[klen]} << 24) | (std::uint32_t{rec[klen + 1]} << 16) |
                              (std::uint32_t{rec[klen + 2]} << 8) | rec[klen + 3];
        put_u32(e.data(), recno);
        std::memcpy(e.data() + 4, rec, klen);
        if (first) header_.set_first_record(recno);
        first = false;
        last_recno = recno;
        push(0, e.data());
    });
    for (Level& L : levels) flush(L);
    header_.set_last_record(last_recno);
    drop_cache();
    ++version_;
    commit();
}

}  // namespace homeinv::data
