/*
 * Checks a data file and its key files without changing them, and repairs them on request. A check
 * reads the data file first, keeping a few flags and one hash per key for each slot, then walks
 * each key file's tree from the root and compares the leaf entries with what was kept. If the
 * slots could not be read in full, the trees are still checked, but not against the records. A
 * repair locks the requested files before it changes the first one, copies a data file aside
 * before writing to it, mends its header from the slots and then runs BUILD.
 */
#include "data/check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "data/datafile.h"
#include "data/declarations.h"
#include "data/files.h"
#include "data/fs.h"
#include "data/keyed_file.h"
#include "data/keyfile.h"

namespace homeinv::data {
namespace {

constexpr std::size_t kMaxLines = 200;  // of each kind; then a count of the rest

// The report's lines as the check finds them, each kind cut off after kMaxLines.
class Findings {
  public:
    explicit Findings(CheckReport& report) : r_(report) {}
    void data(const std::string& file, const std::string& where, const std::string& what) {
        add(r_.data_faults, dropped_[0], file + ": " + where + ": " + what);
    }
    void key(const std::string& file, const std::string& where, const std::string& what) {
        add(r_.key_faults, dropped_[1], file + ": " + where + ": " + what);
    }
    void warning(const std::string& file, const std::string& where, const std::string& what) {
        add(r_.warnings, dropped_[2], file + ": warning: " + where + ": " + what);
    }
    // One of OPEN's checks that fails, of the data file or a key file: what it saw, and what the program
    // does about it.
    void open_fault(bool key_file, const std::string& file, const OpenFault& f) {
        // Open faults share the lists and the dropped counts that data() and key() use, so they
        // fall under the same limit: index 0 counts data lines, index 1 key lines.
        std::vector<std::string>& to = key_file ? r_.key_faults : r_.data_faults;
        std::size_t& dropped = dropped_[key_file ? 1 : 0];
        if (f.io) {
            add(to, dropped, file + ": file: " + f.found + ": " + error_text(f.code));
            return;
        }
        add(to, dropped,
            file + ": " + f.found +
                (f.fatal ? ": the program stops with " : ": the program refuses the file with ") + f.message);
    }
    // Entries that TreeCheck counted without storing them join the key lines dropped here, so the
    // closing line covers both.
    void more_key_faults(std::size_t n) { dropped_[1] += n; }
    // Call it once, after the last finding. The closing line is pushed without regard to the
    // limit: 230 data faults passed to add() give 200 lines and then "... and 30 more".
    void finish() {
        std::vector<std::string>* lists[] = {&r_.data_faults, &r_.key_faults, &r_.warnings};
        for (int i = 0; i < 3; ++i) {
            if (dropped_[i] > 0) lists[i]->push_back("... and " + std::to_string(dropped_[i]) + " more");
        }
    }
    CheckReport& report() { return r_; }

  private:
    // A line past the limit is counted and its text dropped, so a badly damaged file cannot make
    // the report grow without bound.
    static void add(std::vector<std::string>& to, std::size_t& dropped, std::string line) {
        if (to.size() < kMaxLines) {
            to.push_back(std::move(line));
        } else {
            ++dropped;
        }
    }
    CheckReport& r_;
    std::size_t dropped_[3] = {};
};

// A key value's hash, eight bytes at a time; never 0, which marks a slot whose record has no entry.
std::uint64_t value_hash(const std::uint8_t* p, std::size_t n) {
    // The length goes into the seed because the tail below is padded with zeros: without it, a
    // short value and the same value with zero bytes added could hash alike.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        // Copied rather than read through a cast pointer, since a key value inside a node or a
        // buffer need not be aligned for a 64-bit load.
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    // The last 0 to 7 bytes, padded with zeros. A key of 11 bytes takes one round of the loop for
    // the first 8 and leaves 3 for this word.
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    // Setting the low bit keeps 0 free as the "no entry" mark and leaves 63 bits that can differ.
    // Equal hashes are taken as equal values, so a collision would hide a mismatch.
    return h | 1;
}

// A short read counts as a failure: the caller gets all n bytes or false, and after false the
// buffer must not be used.
bool read_all(File& f, std::uint64_t at, void* buf, std::size_t n) {
    std::size_t got = 0;
    return f.read_at(at, buf, n, &got).ok() && got == n;
}

// Opens a file for reading; false, with the fault named ("missing" when there is no such file).
bool open_checked(FileSystem& fs, const std::filesystem::path& path, std::vector<std::string>& to,
                  bool* missing, std::unique_ptr<File>* f) {
    const std::string name = path.filename().string();
    IoStatus st = fs.open(path, OpenMode::ReadOnly, f);
    if (st.ok()) return true;
    // The flag is set and never cleared here, so one missing key file among several leaves
    // key_missing true. These lines go straight into the list and are not counted by Findings.
    if (st.error == ENOENT) {
        *missing = true;
        to.push_back(name + ": missing");
    } else {
        to.push_back(name + ": file: cannot be opened: " +
                     errno_message(code_from_errno(st.error, IoKind::Open), st.error));
    }
    return false;
}

// What the check keeps of each slot: a few bits, and the hash of each key's value.
struct Slots {
    static constexpr std::uint8_t kDeleted = 1;
    static constexpr std::uint8_t kOnChain = 2;
    // An entry of this key names the slot.
    static std::uint8_t seen(std::size_t key) { return static_cast<std::uint8_t>(4u << key); }

    bool usable = false;  // the slots could be read: entries can be checked against them
    std::uint32_t count = 0;
    std::vector<std::uint8_t> flags;                 // by slot number (index 0 unused)
    std::vector<std::vector<std::uint64_t>> hashes;  // by key, then slot: 0 when the record has no entry
};

constexpr std::uint8_t kDefinedStatus = REC_NEW | REC_CHANGED | REC_DELETED | REC_HELD;

// The header's fixed bytes and the descriptors against a new file's: what the program never reads but
// the format fixes.
void compare_with_declaration(const FileDecl& decl, File& f, const DataHeader& h, std::uint64_t size,
                              Findings& out) {
    const std::string name(decl.dos_name);
    // The image a new file would start with serves as the model: its first dhdr::kSize bytes are
    // the header and the rest the descriptors. The parts compared below leave out what changes
    // with use, such as the counters.
    const std::string image = new_data_file_image(decl, Stamp{});
    DataHeader want;
    std::copy_n(image.begin(), dhdr::kSize, want.bytes.begin());
    const std::uint16_t known =
        ATTR_LOCKED | ATTR_OWNED | ATTR_ENCRYPTED | ATTR_MEMO | ATTR_FOREIGN | ATTR_RECLAIM | ATTR_CREATE;
    if ((h.attributes() & ~known) != 0)
        out.warning(
            name, "header",
            "attribute word " + hex_digits(h.attributes(), 4) + " has bits the format does not define");
    if ((h.attributes() & ATTR_CREATE) != (decl.attributes & ATTR_CREATE))
        out.warning(name, "header",
                    "the create bit (0x0080) differs from the declaration; opening sets it back");
    struct Part {
        std::size_t at, size;
        const char* what;
    };
    static constexpr Part kFixed[] = {
        {dhdr::kNumFields, 2, "number of field descriptors"},
        {dhdr::kNumFurther1, 4, "numbers of further descriptors"},
        {dhdr::kRecordName, 12, "record name"},
        {dhdr::kBlank12, 12, "blank bytes at offset 49"},
        {dhdr::kPrefix, 3, "file prefix"},
        {dhdr::kBlank3, 3, "blank bytes at offset 64"},
        {dhdr::kMemo1, 4, "memo file words"},
        {dhdr::kChecksum, 2, "header checksum"},
    };
    for (const Part& p : kFixed) {
        if (!std::equal(h.bytes.begin() + static_cast<std::ptrdiff_t>(p.at),
                        h.bytes.begin() + static_cast<std::ptrdiff_t>(p.at + p.size),
                        want.bytes.begin() + static_cast<std::ptrdiff_t>(p.at)))
            out.warning(name, "header", std::string(p.what) + " differs from the declaration");
    }
    // With another offset the descriptors cannot be expected to line up with the declaration's, so
    // this one line stands in for a warning about each of them.
    if (h.first_slot_offset() != decl.first_slot_offset()) {
        out.warning(name, "header",
                    "first slot offset " + std::to_string(h.first_slot_offset()) + ", not " +
                        std::to_string(decl.first_slot_offset()));
        return;
    }
    // The descriptors, one by one, as the declaration writes them.
    std::vector<std::uint8_t> got(image.size() - dhdr::kSize);
    if (size < image.size() || !read_all(f, dhdr::kSize, got.data(), got.size())) return;
    std::size_t at = 0;
    // Compares the next n bytes and steps over them whether or not they match, so one bad
    // descriptor does not shift the rest. The calls must follow the layout of the image: the
    // fields, then each key.
    auto compare = [&](std::size_t n, const std::string& what) {
        if (std::memcmp(got.data() + at, image.data() + dhdr::kSize + at, n) != 0)
            out.warning(name, "descriptors", what + " differs from the declaration");
        at += n;
    };
    for (std::size_t i = 0; i < decl.fields.size(); ++i)
        compare(fdesc::kSize,
                "field descriptor " + std::to_string(i + 1) + " (" + std::string(decl.fields[i].name) + ")");
    // A key's descriptor is followed by those of its components, and the two are compared as one
    // piece: a key of three components covers kdesc::kSize + 3 * cdesc::kSize bytes.
    for (std::size_t k = 0; k < decl.keys.size(); ++k)
        compare(kdesc::kSize + decl.keys[k].components.size() * cdesc::kSize,
                "key descriptor " + std::to_string(k + 1) + " (" + std::string(decl.keys[k].name) + ")");
}

Slots check_data(FileSystem& fs, const FileDecl& decl, const std::filesystem::path& path,
                 const CheckProgress& progress, Findings& out) {
    Slots scan;
    CheckReport& report = out.report();
    const std::string name(decl.dos_name);
    std::unique_ptr<File> f;
    if (!open_checked(fs, path, report.data_faults, &report.data_missing, &f)) {
        report.data_mendable = false;
        return scan;
    }
    // First what the program itself checks when it opens the file.
    DataHeader h;
    // The faults are all reported, not just the first. One that cannot be mended turns
    // data_mendable false, and no later fault turns it back.
    for (const OpenFault& fault : data_open_checks(decl, *f, &h)) {
        out.open_fault(false, name, fault);
        report.data_mendable = report.data_mendable && fault.mendable;
    }
    std::uint64_t size = 0;
    // Without a size, a whole header and the signature, the other header fields cannot be relied
    // on. Returning here leaves usable false, so the key files are checked without reference to
    // the slots.
    if (!f->size(&size).ok() || size < dhdr::kSize || h.signature() != dhdr::kSignatureValue) return scan;
    compare_with_declaration(decl, *f, h, size, out);
    const std::uint64_t first = h.first_slot_offset();
    // Slot positions are worked out from the first offset and the slot length. If either is wrong,
    // every slot would be read from the wrong place and the report filled with false faults.
    if (h.slot_length() != decl.slot_length() || first < dhdr::kSize || first > size) return scan;

    // The slots, in blocks of about 1 MiB.
    const std::size_t len = h.slot_length();
    // Only slots that lie whole in the file are read, whatever the header claims. With a first
    // offset of 1000, slots of 100 bytes and a size of 1550, whole is 5; a header that says 7 is
    // cut to 5, and the 50 bytes from 1500 on are warned about.
    const std::uint64_t whole = (size - first) / len;
    const std::uint32_t slots = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.slots_in_use(), whole));
    if (const std::uint64_t end = first + std::uint64_t{slots} * len; end < size)
        out.warning(name, "file", std::to_string(size - end) + " bytes after the last slot in use");
    scan.count = slots;
    scan.flags.assign(std::size_t{slots} + 1, 0);
    scan.hashes.assign(decl.keys.size(), std::vector<std::uint64_t>(std::size_t{slots} + 1, 0));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> deleted_links;  // (slot, link), by slot
    std::uint32_t first_active = 0, last_active = 0;
    // At least one slot per read, even if a slot is longer than 1 MiB. With 200-byte slots it is
    // 1048576 / 200 = 5242. The buffer is made no larger than the slots in use need.
    const auto per_read = static_cast<std::uint32_t>(std::max<std::size_t>(1, (std::size_t{1} << 20) / len));
    std::vector<std::uint8_t> buf(std::size_t{std::min(per_read, std::max<std::uint32_t>(slots, 1))} * len);
    // Holds one encoded key value. kd.length bytes of it are hashed, so a key may be at most 256
    // bytes long.
    std::array<std::uint8_t, 256> value{};
    // lo wraps to 0 after the last block if slots is the largest 32-bit number; the second test
    // ends the loop then.
    for (std::uint32_t lo = 1; lo <= slots && lo != 0;) {
        const std::uint32_t n = std::min(per_read, slots - lo + 1);
        if (!read_all(*f, first + std::uint64_t{lo - 1} * len, buf.data(), std::size_t{n} * len)) {
            // The scan is given up with usable still false, since the slots after this one would
            // look like records without values and give false key faults.
            out.data(name, "slot " + std::to_string(lo), "cannot be read");
            return scan;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* s = &buf[std::size_t{i} * len];
            const std::uint32_t no = lo + i;
            const std::uint8_t status = s[dslot::kStatus];
            if ((status & ~kDefinedStatus) != 0)
                out.warning(name, "slot " + std::to_string(no),
                            "status " + hex_digits(status, 2) + " has bits the format does not define");
            if (progress) progress(name, no, slots);
            // A deleted slot keeps its hashes at 0, so no key entry is expected for it. Its link
            // is saved because the free chain can only be followed once all slots are known.
            if ((status & REC_DELETED) != 0) {
                scan.flags[no] = Slots::kDeleted;
                deleted_links.emplace_back(no, get_u32(s + dslot::kLink));
                continue;
            }
            if (first_active == 0) first_active = no;
            last_active = no;
            for (std::size_t k = 0; k < decl.keys.size(); ++k) {
                const KeyDecl& kd = decl.keys[k];
                // A key without KEY_BLANKS has no entry for a blank value. The hash stays 0, so
                // the missing entry is not reported, while an entry that names this record is, as
                // no real hash is 0.
                if ((kd.attributes & KEY_BLANKS) == 0 && key_is_blank(kd, s + dslot::kRecord)) continue;
                encode_key(kd, s + dslot::kRecord, value.data());
                scan.hashes[k][no] = value_hash(value.data(), kd.length);
            }
        }
        lo += n;
    }
    // Set only after the last block was read. The header's counters below are likewise compared
    // with a complete scan, not a partial one.
    scan.usable = true;
    const auto deleted = static_cast<std::uint32_t>(deleted_links.size());
    if (h.deleted() != deleted)
        out.data(
            name, "header",
            "deleted count " + std::to_string(h.deleted()) + ", the slots hold " + std::to_string(deleted));
    if (h.first_active() != first_active)
        out.data(name, "header",
                 "first active slot " + std::to_string(h.first_active()) + ", should be " +
                     std::to_string(first_active));
    if (h.last_active() != last_active)
        out.data(name, "header",
                 "last active slot " + std::to_string(h.last_active()) + ", should be " +
                     std::to_string(last_active));
    // The free chain: no loop, only deleted slots, every deleted slot.
    std::uint32_t chained = 0;
    // Follows the links as saved by the scan, without reading the file again. The range test must
    // come first because cur indexes the flags, and the kOnChain mark makes the walk stop when it
    // meets a slot a second time.
    for (std::uint32_t cur = h.free_head(), steps = 0; cur != 0; ++steps) {
        const std::string where = "free chain, slot " + std::to_string(cur);
        if (cur > slots) {
            out.data(name, where, "past the slots in use");
            break;
        }
        if ((scan.flags[cur] & Slots::kOnChain) != 0 || steps > slots) {
            out.data(name, where, "the chain loops");
            break;
        }
        if ((scan.flags[cur] & Slots::kDeleted) == 0) {
            out.data(name, where, "slot is not deleted");
            break;
        }
        scan.flags[cur] |= Slots::kOnChain;
        ++chained;
        // The pairs are in slot order and 0 is the lowest link, so this lands on the pair for cur.
        // The deleted flag tested above guarantees that there is one.
        auto it = std::lower_bound(deleted_links.begin(), deleted_links.end(), std::make_pair(cur, 0u));
        cur = it->second;
    }
    // When the walk broke off early, the deleted slots it did not get to are named here. With
    // slots 3, 7 and 9 deleted and a chain that goes from 9 to an active slot, 3 and 7 are listed.
    if (chained != deleted) {
        for (const auto& [no, link] : deleted_links) {
            if ((scan.flags[no] & Slots::kOnChain) == 0)
                out.data(name, "slot " + std::to_string(no), "deleted but not on the free chain");
        }
    }
    return scan;
}

// The tree walked depth first, from the root down to the leaves and along them in key order, holding only
// the nodes on the path: every node is read once, every invariant is checked as it passes, and every
// leaf entry is compared with the slot it names.
class TreeCheck {
  public:
    TreeCheck(const KeyDecl& kd, std::size_t key_index, File& f, const KeyHeader& h, std::uint32_t nodes,
              Slots& slots, const std::string& name, const CheckProgress& progress, Findings& out)
        : kd_(kd),
          key_(key_index),
          f_(f),
          h_(h),
          nodes_(nodes),
          depth_(h.depth()),
          slots_(slots),
          name_(name),
          progress_(progress),
          out_(out),
          seen_(std::size_t{nodes} + 1, false) {}

    // The walk must come first: it fills the levels, the node marks and the running totals that
    // the later steps compare. The root must be a node in range and the depth between 1 and
    // kMaxDepth, which check_key makes sure of before the call.
    void run() {
        seen_[h_.root()] = true;
        visit(h_.root(), 1, 0, nullptr);
        for (int lv = 1; lv <= depth_; ++lv) {
            const Level& l = levels_[static_cast<std::size_t>(lv)];
            // A level without a visited node ends the loop, because the levels below it are
            // reached through it and would only repeat the fault.
            if (l.last == 0) {
                out_.key(name_, "level " + std::to_string(lv),
                         "no nodes, but the depth is " + std::to_string(depth_));
                break;
            }
            // visit() tests a right link when the next node of the level arrives. The last node
            // has none after it, so its link is tested here.
            if (l.last_right != 0)
                out_.key(name_, "node " + std::to_string(l.last),
                         "right link " + std::to_string(l.last_right) + ", should be 0");
        }
        header_marks();
        unreached_nodes();
        entries_against_slots();
    }

  private:
    struct Level {
        std::uint32_t last = 0;        // the node last visited on this level
        std::uint32_t last_right = 0;  // its right link
        // Nodes read ahead: a rebuilt key numbers each level's nodes in a row, so a level read in order
        // is read in runs that double while the order holds.
        std::vector<std::uint8_t> ahead;
        std::uint32_t ahead_first = 0, ahead_count = 0, run = 1;
    };

    static constexpr std::uint32_t kMostAhead = 128;  // nodes: 64 KiB per level

    bool read_node(Level& l, std::uint32_t no, Node& node) {
        // no must be between 1 and nodes_, or the count of nodes left to read would wrap. Block 0
        // is the header, so node n starts at n * kBlockSize.
        if (no < l.ahead_first || no >= l.ahead_first + l.ahead_count) {
            // If node 10 is read alone and 11 is wanted next, 11 and 12 are read together, then 13
            // to 16, then 17 to 24, up to kMostAhead. A jump, or a read that failed, puts the run
            // back to 1.
            const bool in_order = l.ahead_count > 0 && no == l.ahead_first + l.ahead_count;
            l.run = in_order ? std::min(kMostAhead, l.run * 2) : 1;
            const std::uint32_t n = std::min(l.run, nodes_ - no + 1);
            l.ahead.resize(std::size_t{n} * kBlockSize);
            std::size_t got = 0;
            // Emptied before the read, so that after a failure no old node is taken for a new one.
            // A read that comes up short keeps the whole nodes it did get.
            l.ahead_count = 0;
            if (!f_.read_at(std::uint64_t{no} * kBlockSize, l.ahead.data(), l.ahead.size(), &got).ok() ||
                got < kBlockSize)
                return false;
            l.ahead_first = no;
            l.ahead_count = static_cast<std::uint32_t>(got / kBlockSize);
        }
        std::memcpy(node.b.data(), &l.ahead[std::size_t{no - l.ahead_first} * kBlockSize], kBlockSize);
        return true;
    }

    // lv counts from 1 at the root to depth_ at the leaves. high is the key value of the parent's
    // entry for this node, or null for the root; it points into the caller's node, which stays
    // alive during the call. The caller marks the node in seen_ before it calls, so no node is
    // visited twice and the recursion ends even when the links form a loop.
    void visit(std::uint32_t no, int lv, std::uint32_t parent, const std::uint8_t* high) {
        const std::size_t len = kd_.entry_length();
        const int max = kd_.max_entries();
        const bool leaf = lv == depth_;
        const std::string where = "node " + std::to_string(no);
        Node node;
        node.no = no;
        // A node that cannot be read is not recorded on its level, so the next node there is
        // compared with the one before the gap and may show link faults as well.
        if (!read_node(levels_[static_cast<std::size_t>(lv)], no, node)) {
            out_.key(name_, where, "cannot be read");
            return;
        }
        int count = node.count();
        // A count that cannot fit is taken as 0 so that no entry outside the node is read. Its
        // children are then not visited, and the tests below may add further lines about the same
        // node.
        if (count > max) {
            out_.key(name_, where, std::to_string(count) + " entries, more than " + std::to_string(max));
            count = 0;
        }
        // Along the level: this node follows the one visited before it.
        Level& l = levels_[static_cast<std::size_t>(lv)];
        // If a level holds nodes 4, 9 and 5 in key order, the visit to 9 expects 4's right link to
        // be 9 and its own left link to be 4. The first node of a level must have left link 0.
        if (l.last != 0 && l.last_right != no)
            out_.key(name_, "node " + std::to_string(l.last),
                     "right link " + std::to_string(l.last_right) + ", should be " + std::to_string(no));
        if (node.left() != l.last)
            out_.key(name_, where,
                     "left link " + std::to_string(node.left()) + ", should be " + std::to_string(l.last));
        l.last = no;
        l.last_right = node.right();
        if (node.parent() != parent)
            out_.key(
                name_, where,
                "parent link " + std::to_string(node.parent()) + ", should be " + std::to_string(parent));
        // The one node that may be empty is a root that is also the leaf, in a key whose header
        // counts no entries.
        if (count == 0 && !(leaf && lv == 1 && h_.entries() == 0))
            out_.key(name_, where, "empty node in the tree");
        if (std::any_of(
                node.b.begin() + static_cast<std::ptrdiff_t>(knode::kEntries + std::size_t(count) * len),
                node.b.end(), [](std::uint8_t b) { return b != 0; }))
            out_.key(name_, where, "bytes after the entries are not zero");
        // An entry is a 4-byte number followed by the key value. The parent repeats the child's
        // highest key, and a search that goes by a wrong one would turn into the wrong child.
        if (count > 0 && high != nullptr &&
            std::memcmp(node.entry(count - 1, len) + 4, high, kd_.length) != 0)
            out_.key(name_, where, "high key in the parent differs from the last entry");
        for (int e = 0; e < count; ++e) {
            const std::uint8_t* ent = node.entry(e, len);
            const std::uint32_t num = get_u32(ent);
            // Builds the text only when a fault is reported; doing so for each entry would slow
            // the walk over a large key.
            auto ew = [&] { return where + ", entry " + std::to_string(e + 1); };
            if (leaf) {
                leaf_entry(ent, num, ew);
            } else if (num == 0 || num > nodes_) {
                out_.key(name_, ew(), "child node " + std::to_string(num) + " out of range");
            } else if (seen_[num]) {
                out_.key(name_, ew(), "child node " + std::to_string(num) + " is reached twice");
            } else if (lv >= depth_ || lv >= kMaxDepth) {
                out_.key(name_, ew(), "child node " + std::to_string(num) + " below the depth");
            } else {
                // Marked before the descent, so that an entry further down that leads back to this
                // node is reported instead of followed.
                seen_[num] = true;
                visit(num, lv + 1, no, ent + 4);
            }
        }
        // Leaves are visited from left to right, so the value that remains after the walk is the
        // last leaf.
        if (leaf) last_leaf_ = no;
    }

    template <class Where>
    void leaf_entry(const std::uint8_t* ent, std::uint32_t recno, const Where& where) {
        // In (key value, record number) order after the entry before it.
        if (entries_ > 0) {
            const int c = std::memcmp(prev_.data(), ent + 4, kd_.length);
            if (c > 0 || (c == 0 && prev_recno_ >= recno)) out_.key(name_, where(), "out of key order");
        }
        std::memcpy(prev_.data(), ent + 4, kd_.length);
        prev_recno_ = recno;
        // The totals are taken before the slots are consulted, so header_marks() has them even if
        // the data file could not be scanned.
        if (entries_ == 0) first_rec_ = recno;
        last_rec_ = recno;
        ++entries_;
        if (progress_) progress_(name_, entries_, h_.entries());
        if (!slots_.usable) return;
        // The range is tested before the number is used as an index into the flags and hashes.
        if (recno == 0 || recno > slots_.count) return stray(recno, "names no slot");
        std::uint8_t& flags = slots_.flags[recno];
        if ((flags & Slots::kDeleted) != 0) {
            stray(recno, "names a deleted slot");
        } else if (slots_.hashes[key_][recno] != value_hash(ent + 4, kd_.length)) {
            stray(recno, "does not match the record");
        } else if ((flags & Slots::seen(key_)) != 0) {
            stray(recno, "appears twice");
        } else {
            // Set only for an entry that matches. If the entry for record 12 holds an outdated
            // value, record 12 is reported twice: as an entry that does not match, and as a record
            // without an entry, unless another entry matches it.
            flags |= Slots::seen(key_);
        }
    }

    // An entry that does not belong to its record: said after the tree's own faults, beside the records
    // without an entry.
    void stray(std::uint32_t recno, const char* why) {
        if (strays_.size() < kMaxLines) {
            strays_.emplace_back(recno, why);
        } else {
            ++more_strays_;
        }
    }

    // The header's figures are compared with what the walk found. After a subtree was skipped for
    // a fault, the walk's totals are too low, and differences here can follow from that fault
    // alone.
    void header_marks() {
        if (h_.entries() != entries_)
            out_.key(name_, "header",
                     "entry count " + std::to_string(h_.entries()) + ", the leaves hold " +
                         std::to_string(entries_));
        if (h_.last_leaf() != last_leaf_)
            out_.key(
                name_, "header",
                "last leaf " + std::to_string(h_.last_leaf()) + ", should be " + std::to_string(last_leaf_));
        if (h_.first_record() != first_rec_)
            out_.key(name_, "header",
                     "first record (offset 20) " + std::to_string(h_.first_record()) + ", should be " +
                         std::to_string(first_rec_));
        if (h_.last_record() != last_rec_)
            out_.key(name_, "header",
                     "last record (offset 16) " + std::to_string(h_.last_record()) + ", should be " +
                         std::to_string(last_rec_));
    }

    void unreached_nodes() {
        Node node;
        // Nodes outside the tree are expected to be filled with zeros. Those below a skipped node
        // were not reached either, so they appear here as well; nodes that cannot be read are
        // passed over.
        for (std::uint32_t n = 1; n <= nodes_; ++n) {
            if (seen_[n]) continue;
            if (!read_all(f_, std::uint64_t{n} * kBlockSize, node.b.data(), kBlockSize)) continue;
            if (std::any_of(node.b.begin(), node.b.end(), [](std::uint8_t b) { return b != 0; }))
                out_.key(name_, "node " + std::to_string(n), "not in the tree but not zero");
        }
    }

    // Every entry names its record, and every active record with a key value has its entry.
    void entries_against_slots() {
        // Held back until now so that a flood of strays cannot use up the line limit before the
        // faults of the tree are listed.
        for (const auto& [recno, why] : strays_)
            out_.key(name_, "entry for record " + std::to_string(recno), why);
        out_.more_key_faults(more_strays_);
        if (!slots_.usable) return;
        for (std::uint32_t r = 1; r <= slots_.count; ++r) {
            // A hash other than 0 means that the record should have an entry under this key, and
            // the missing seen bit that no matching one turned up.
            if (slots_.hashes[key_][r] != 0 && (slots_.flags[r] & (Slots::kDeleted | Slots::seen(key_))) == 0)
                out_.key(name_, "record " + std::to_string(r), "has no key entry");
        }
    }

    const KeyDecl& kd_;
    std::size_t key_;
    File& f_;
    const KeyHeader& h_;
    std::uint32_t nodes_;
    int depth_;
    Slots& slots_;
    const std::string& name_;
    const CheckProgress& progress_;
    Findings& out_;
    std::vector<bool> seen_;  // by node number: reached from the root
    std::array<Level, kMaxDepth + 1> levels_{};
    std::array<std::uint8_t, 256> prev_{};  // the key value of the entry before, and its record number
    std::uint32_t prev_recno_ = 0;
    std::uint64_t entries_ = 0;
    std::uint32_t last_leaf_ = 0, first_rec_ = 0, last_rec_ = 0;
    std::vector<std::pair<std::uint32_t, const char*>> strays_;
    std::size_t more_strays_ = 0;
};

// Checks one key file against its declaration and the scanned slots. It needs check_data to have
// run; its marks go into this key's own bit of the shared flags, so the keys do not disturb each
// other.
void check_key(FileSystem& fs, const KeyDecl& kd, std::size_t key_index, const std::filesystem::path& path,
               Slots& slots, const CheckProgress& progress, Findings& out) {
    CheckReport& report = out.report();
    const std::string name = path.filename().string();
    std::unique_ptr<File> f;
    if (!open_checked(fs, path, report.key_faults, &report.key_missing, &f)) return;
    // First what the program itself checks when it opens the key file.
    KeyHeader h;
    std::vector<OpenFault> faults = key_open_checks(kd, *f, &h);
    for (const OpenFault& fault : faults) out.open_fault(true, name, fault);
    std::uint64_t size = 0;
    // Entries are found by multiplying with the entry length, so with a different length in the
    // header the nodes cannot be read sensibly.
    if (!f->size(&size).ok() || size < khdr::kSize || h.entry_length() != kd.entry_length()) return;

    // What the format fixes and the program does not read.
    if ((h.attributes() & ~(KEY_DUP | KEY_NOCASE | KEY_BLANKS)) !=
        (kd.attributes & ~(KEY_DUP | KEY_NOCASE | KEY_BLANKS)))
        out.warning(
            name, "header",
            "key attributes " + hex_digits(h.attributes(), 2) + ", not " + hex_digits(kd.attributes, 2));
    if (h.components() != kd.components.size())
        out.warning(name, "header",
                    "component count " + std::to_string(h.components()) + ", not " +
                        std::to_string(kd.components.size()));
    if (h.reserved() != 0) out.warning(name, "header", "offset 24 is not 0");
    std::array<std::uint8_t, kBlockSize - khdr::kSize> rest{};
    if (size >= kBlockSize && read_all(*f, khdr::kSize, rest.data(), rest.size()) &&
        std::any_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; }))
        out.warning(name, "block 0", "bytes after the header are not zero");
    if (size % kBlockSize != 0) out.warning(name, "file", "size is not a whole number of blocks");
    const std::uint64_t blocks = size / kBlockSize;
    std::uint32_t nodes = h.nodes();
    // The header takes one block, so a file with n nodes has n + 1 blocks. If the header says 10
    // nodes but the file has 8 blocks, the walk is limited to nodes 1 to 7.
    if (blocks < std::uint64_t{nodes} + 1) {
        nodes = blocks > 0 ? static_cast<std::uint32_t>(blocks - 1) : 0;
    } else if (blocks > std::uint64_t{nodes} + 1) {
        out.warning(name, "file", "blocks after the last node");
    }
    // The walk indexes its marks by node and its levels by depth, so a root or depth out of range
    // has to stop the check here.
    if (h.root() == 0 || h.root() > nodes || h.depth() < 1 || h.depth() > kMaxDepth) return;
    TreeCheck(kd, key_index, *f, h, nodes, slots, name, progress, out).run();
}

}  // namespace

CheckReport check_report(const std::filesystem::path& dir, FileId file, FileSystem* fs,
                         const CheckProgress& progress) {
    FileSystem& use = fs ? *fs : FileSystem::real();
    const FileDecl& decl = declaration(file);
    CheckReport report;
    Findings out(report);
    // The data file goes first because its hashes and flags are what the keys are compared with.
    // Key files are numbered from 1, the keys in the declaration from 0.
    Slots slots = check_data(use, decl, dir / std::string(decl.dos_name), progress, out);
    for (std::size_t k = 0; k < decl.keys.size(); ++k) {
        check_key(use, decl.keys[k], k, dir / key_file_name(decl.dos_name, static_cast<int>(k) + 1), slots,
                  progress, out);
    }
    out.finish();
    return report;
}

// The same check reduced to plain lines: the data file's faults, then those of the key files.
// Warnings are left out, so an empty result can still go with a file that has some.
std::vector<std::string> check_files(const std::filesystem::path& dir, FileId file, FileSystem* fs) {
    CheckReport r = check_report(dir, file, fs);
    std::vector<std::string> lines = std::move(r.data_faults);
    lines.insert(lines.end(), r.key_faults.begin(), r.key_faults.end());
    return lines;
}

namespace {

// The header's counters and free chain as the slots describe them.
struct Counters {
    std::vector<std::uint32_t> deleted;  // ascending
    std::vector<std::uint32_t> links;    // each deleted slot's link as it stands
    std::uint32_t first = 0, last = 0;
    bool chain_ok = false;  // the header's chain runs through exactly the deleted slots
    bool agree = false;     // and the counters agree too: nothing to mend
};

// Reads the slots and judges the header against them without writing. links[i] belongs to
// deleted[i]; the two lists must grow together.
Counters count_slots(DataFile& data) {
    Counters c;
    const DataHeader& h = data.header();
    data.scan_slots([&](std::uint32_t n, const SlotPrefix& p, const std::uint8_t*) {
        if ((p.status & REC_DELETED) != 0) {
            c.deleted.push_back(n);
            c.links.push_back(p.link);
        } else {
            if (c.first == 0) c.first = n;
            c.last = n;
        }
    });
    // A wrong count alone makes the chain count as broken, and it is then not walked at all.
    c.chain_ok = h.deleted() == c.deleted.size();
    if (c.chain_ok) {
        std::vector<bool> seen(std::size_t{h.slots_in_use()} + 1, false);
        std::size_t steps = 0;
        for (std::uint32_t cur = h.free_head(); cur != 0 && c.chain_ok; ++steps) {
            auto it = std::lower_bound(c.deleted.begin(), c.deleted.end(), cur);
            // The order of the tests matters: seen is indexed only after cur was found among the
            // deleted slots, so a wild link ends the walk instead of reaching past the vector.
            if (it == c.deleted.end() || *it != cur || seen[cur]) {
                c.chain_ok = false;
                break;
            }
            seen[cur] = true;
            cur = c.links[static_cast<std::size_t>(it - c.deleted.begin())];
        }
        // No slot was met twice and each was a deleted one, so as many steps as deleted slots
        // means that the chain holds them all.
        c.chain_ok = c.chain_ok && steps == c.deleted.size();
    }
    c.agree = c.chain_ok && h.first_active() == c.first && h.last_active() == c.last;
    return c;
}

// Puts the counters in the header (not yet written) and, when the chain is broken, chains the deleted
// slots in ascending order.
void mend_counters(DataFile& data, const Counters& c) {
    DataHeader& h = data.header();
    // With slots 3, 7 and 9 deleted, the head becomes 3 and the links 7, 9 and 0. A sound chain
    // keeps its own order, and then the head and the count are right already.
    if (!c.chain_ok) {
        for (std::size_t i = 0; i < c.deleted.size(); ++i) {
            const std::uint32_t want = i + 1 < c.deleted.size() ? c.deleted[i + 1] : 0;
            // A link that is right already is not written again, which keeps the changes to the
            // file few.
            if (c.links[i] == want) continue;
            SlotPrefix p;
            // The prefix is read first so that the slot's other prefix fields, its status among
            // them, go back unchanged.
            data.read_prefix(c.deleted[i], &p);
            p.link = want;
            data.write_prefix(c.deleted[i], p);
        }
        h.set_free_head(c.deleted.empty() ? 0 : c.deleted.front());
        h.set_deleted(static_cast<std::uint32_t>(c.deleted.size()));
    }
    h.set_first_active(c.first);
    h.set_last_active(c.last);
}

// A name beside the file that no file has yet: ITEM.DAT.damaged, then ITEM.DAT.damaged-2, ...
std::filesystem::path aside_name(FileSystem& fs, const std::filesystem::path& path) {
    for (int n = 1;; ++n) {
        std::filesystem::path p = path;
        p += n == 1 ? ".damaged" : ".damaged-" + std::to_string(n);
        std::unique_ptr<File> f;
        // Only "no such file" makes a name free. One that opens, or fails to open for another
        // reason, counts as taken, so an earlier copy is not overwritten.
        if (fs.open(p, OpenMode::ReadOnly, &f).error == ENOENT) return p;
    }
}

// One file's repair, once its data file is open under the lock.
void repair_open_file(KeyedFile& kf, std::uint32_t held, RepairResult& result) {
    DataFile& data = kf.data();
    const std::string name = data.path().filename().string();
    // What the slots say, read before anything is written.
    DataHeader& h = data.header();
    // A copy of the header as found, while h is the live one that the steps below change. The
    // messages and the tests for what was wrong need the old values.
    const DataHeader found = h;
    // Cut before the slots are counted, so that the count and the chain test cover only slots the
    // file really holds.
    if (h.slots_in_use() > held) h.set_slots_in_use(held);
    const Counters counters = count_slots(data);
    const bool cut = found.slots_in_use() != h.slots_in_use();
    const bool busy = found.busy() != 0;
    const bool locked = (found.attributes() & ATTR_LOCKED) != 0;
    if (cut || busy || locked || !counters.agree) {
        // Up to here only the header in memory has changed. The copy must be made before
        // mend_counters, which writes links into the slots; if copying fails, the throw leaves the
        // data file unwritten.
        const std::filesystem::path aside = aside_name(data.fs(), data.path());
        std::string error;
        if (!data.copy_to(aside, &error))
            throw FatalError(err::kWriteFault, "THE FILE COULD NOT BE COPIED ASIDE (" + error + ")",
                             data.path().string());
        result.done.push_back(name + ": copied to " + aside.filename().string() + " as it was");
        if (busy) {
            h.set_busy(0);
            result.done.push_back(name + ": cleared the busy marker " + std::to_string(found.busy()) +
                                  ": no program holds the file");
        }
        if (locked) {
            h.set_attributes(static_cast<std::uint16_t>(h.attributes() & ~ATTR_LOCKED));
            result.done.push_back(name +
                                  ": cleared the lock bit of the attribute word: no program holds the file");
        }
        if (cut)
            result.done.push_back(name + ": slots in use cut from " + std::to_string(found.slots_in_use()) +
                                  " to the " + std::to_string(held) + " the file holds");
        if (!counters.agree) {
            mend_counters(data, counters);
            result.done.push_back(name + ": rebuilt the header's counters and the free chain from the slots");
        }
        // The header is written after the slot links it points to, and the sync comes before
        // BUILD, which works from the mended data file.
        data.write_stamped_header();
        data.sync();
    }
    // BUILD runs even if the data file needed no change, and what it returns becomes the result
    // for this file.
    result.code = kf.BUILD();
}

}  // namespace

// results gets one element per file, in the order of files. The return value tells only whether
// the locks were had: a file that could not be opened for another reason is skipped, the others
// are repaired, and its code stands in its own element, so callers must look at each.
int repair_files(const std::filesystem::path& dir, const std::vector<FileId>& files, FileSystem* fs,
                 std::vector<RepairResult>* results) {
    DatabaseOptions o;
    o.dir = dir;
    o.fs = fs;
    // Holds the opened files through both loops, so the locks from the first are still in place
    // when the second writes.
    Database db(o);
    std::vector<std::uint32_t> held(files.size(), 0);
    results->assign(files.size(), {});
    // Every lock first: the repair starts only when no other program has any of the files.
    for (std::size_t i = 0; i < files.size(); ++i) {
        RepairResult& r = (*results)[i];
        r.file = files[i];
        r.code = db.file(files[i]).data().open_for_repair(&held[i]);
        // Leaves before any file has been repaired. The elements after this one keep their initial
        // values, as those files were not tried.
        if (r.code == err::kFileInUse) return err::kFileInUse;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        // held[i] is the number of slots that open_for_repair found in the file; the repair cuts
        // the header's count down to it.
        if ((*results)[i].code == 0) repair_open_file(db.file(files[i]), held[i], (*results)[i]);
    }
    return err::kOk;
}

RepairResult repair_files(const std::filesystem::path& dir, FileId file, FileSystem* fs) {
    std::vector<RepairResult> results;
    int code = repair_files(dir, {file}, fs, &results);
    // front() exists even after an early return, because the list is sized before the first file
    // is opened. The overall code is put into the result, so the caller has a single place to
    // look.
    if (code != 0) results.front().code = code;
    return results.front();
}

}  // namespace homeinv::data
