#include "data/check.h"

#include <algorithm>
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

constexpr std::size_t kMaxFaults = 200;

struct Faults {
    std::vector<std::string> lines;
    std::size_t dropped = 0;
    void add(const std::string& file, const std::string& where, const std::string& what) {
        if (lines.size() < kMaxFaults) {
            lines.push_back(file + ": " + where + ": " + what);
        } else {
            ++dropped;
        }
    }
};

std::uint64_t entry_hash(const std::uint8_t* key, std::size_t len, std::uint32_t recno) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < len; ++i) h = (h ^ key[i]) * 1099511628211ull;
    for (int i = 0; i < 4; ++i) h = (h ^ ((recno >> (8 * i)) & 0xFF)) * 1099511628211ull;
    return h;
}

using Pairs = std::vector<std::pair<std::uint64_t, std::uint32_t>>;  // (hash of entry, record number)

bool read_all(File& f, std::uint64_t at, void* buf, std::size_t n) {
    std::size_t got = 0;
    return f.read_at(at, buf, n, &got).ok() && got == n;
}

// Opens a file for reading and takes its size; false, with the fault named, when either fails.
bool open_checked(FileSystem& fs, const std::filesystem::path& path, const std::string& name, Faults& out,
                  std::unique_ptr<File>* f, std::uint64_t* size) {
    IoStatus st = fs.open(path, OpenMode::ReadOnly, f);
    if (!st.ok()) {
        out.add(name, "file", "cannot be opened: " + error_text(code_from_errno(st.error, IoKind::Open)));
        return false;
    }
    st = (*f)->size(size);
    if (!st.ok()) {
        out.add(name, "file", "size cannot be read: " + error_text(code_from_errno(st.error, IoKind::Read)));
        return false;
    }
    return true;
}

struct DataScan {
    bool usable = false;
    std::uint32_t slots = 0;
    std::vector<std::uint8_t> status;  // by slot number (index 0 unused)
};

DataScan check_data(FileSystem& fs, const FileDecl& decl, const std::filesystem::path& path,
                    std::vector<Pairs>& records, Faults& out) {
    DataScan scan;
    const std::string name(decl.dos_name);
    std::unique_ptr<File> f;
    std::uint64_t size = 0;
    if (!open_checked(fs, path, name, out, &f, &size)) return scan;
    DataHeader h;
    if (!read_all(*f, 0, h.bytes.data(), h.bytes.size())) {
        out.add(name, "header", "shorter than 85 bytes");
        return scan;
    }
    if (h.signature() != dhdr::kSignatureValue) {
        out.add(name, "header", "wrong signature");
        return scan;
    }
    if (h.slot_length() != decl.slot_length()) {
        out.add(name, "header",
                "slot length " + std::to_string(h.slot_length()) + " is not " +
                    std::to_string(decl.slot_length()));
        return scan;
    }
    const std::uint64_t first = h.first_slot_offset();
    if (first != decl.first_slot_offset()) {
        out.add(name, "header",
                "first slot offset " + std::to_string(first) + " is not " +
                    std::to_string(decl.first_slot_offset()));
        if (first > size) return scan;
    }
    const std::size_t len = h.slot_length();
    std::uint64_t avail = (size - std::min(size, first)) / len;
    std::uint32_t slots = h.slots_in_use();
    if (slots > avail) {
        out.add(name, "header",
                "slots in use " + std::to_string(slots) + " but the file holds " + std::to_string(avail) +
                    " slots");
        slots = static_cast<std::uint32_t>(avail);
    }
    scan.slots = slots;
    scan.status.assign(std::size_t{slots} + 1, 0);
    std::vector<std::uint32_t> links(std::size_t{slots} + 1, 0);
    std::uint32_t deleted = 0, first_active = 0, last_active = 0;
    std::vector<std::uint8_t> buf(256 * len);
    std::vector<std::uint8_t> value(256);
    for (std::uint32_t lo = 1; lo <= slots && lo != 0;) {
        std::uint32_t n = std::min<std::uint32_t>(256, slots - lo + 1);
        if (!read_all(*f, first + std::uint64_t{lo - 1} * len, buf.data(), std::size_t{n} * len)) {
            out.add(name, "slot " + std::to_string(lo), "cannot be read");
            return scan;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* s = &buf[std::size_t{i} * len];
            std::uint32_t no = lo + i;
            scan.status[no] = s[dslot::kStatus];
            links[no] = get_u32(s + dslot::kLink);
            if ((s[dslot::kStatus] & REC_DELETED) != 0) {
                ++deleted;
                continue;
            }
            if (first_active == 0) first_active = no;
            last_active = no;
            for (std::size_t k = 0; k < decl.keys.size(); ++k) {
                const KeyDecl& kd = decl.keys[k];
                if ((kd.attributes & KEY_BLANKS) == 0 && key_is_blank(kd, s + dslot::kRecord)) continue;
                value.resize(kd.length);
                encode_key(kd, s + dslot::kRecord, value.data());
                records[k].push_back({entry_hash(value.data(), kd.length, no), no});
            }
        }
        lo += n;
    }
    if (h.deleted() != deleted)
        out.add(
            name, "header",
            "deleted count " + std::to_string(h.deleted()) + ", the slots hold " + std::to_string(deleted));
    if (h.first_active() != first_active)
        out.add(name, "header",
                "first active slot " + std::to_string(h.first_active()) + ", should be " +
                    std::to_string(first_active));
    if (h.last_active() != last_active)
        out.add(name, "header",
                "last active slot " + std::to_string(h.last_active()) + ", should be " +
                    std::to_string(last_active));
    // The free chain: no loop, only deleted slots, every deleted slot.
    std::vector<bool> on_chain(std::size_t{slots} + 1, false);
    std::uint32_t chained = 0;
    for (std::uint32_t cur = h.free_head(), steps = 0; cur != 0; ++steps) {
        std::string where = "free chain, slot " + std::to_string(cur);
        if (cur > slots) {
            out.add(name, where, "past the slots in use");
            break;
        }
        if (on_chain[cur] || steps > slots) {
            out.add(name, where, "the chain loops");
            break;
        }
        on_chain[cur] = true;
        if ((scan.status[cur] & REC_DELETED) == 0) {
            out.add(name, where, "slot is not deleted");
            break;
        }
        ++chained;
        cur = links[cur];
    }
    if (chained != deleted) {
        for (std::uint32_t no = 1; no <= slots; ++no) {
            if ((scan.status[no] & REC_DELETED) != 0 && !on_chain[no])
                out.add(name, "slot " + std::to_string(no), "deleted but not on the free chain");
        }
    }
    scan.usable = true;
    return scan;
}

void check_key(FileSystem& fs, const KeyDecl& kd, const std::filesystem::path& path, const DataScan& data,
               Pairs& records, Faults& out) {
    const std::string name = path.filename().string();
    std::unique_ptr<File> f;
    std::uint64_t size = 0;
    if (!open_checked(fs, path, name, out, &f, &size)) return;
    KeyHeader h;
    if (!read_all(*f, 0, h.bytes.data(), h.bytes.size())) {
        out.add(name, "header", "shorter than 35 bytes");
        return;
    }
    const std::size_t len = kd.entry_length();
    const int max = kd.max_entries();
    if (h.entry_length() != len) {
        out.add(name, "header",
                "entry length " + std::to_string(h.entry_length()) + " is not " + std::to_string(len));
        return;
    }
    if (h.max_entries() != max) out.add(name, "header", "maximum entries " + std::to_string(h.max_entries()));
    if (h.attributes() != kd.attributes)
        out.add(name, "header", "key attributes differ from the declaration");
    if (h.components() != kd.components.size()) out.add(name, "header", "component count differs");
    if (h.reserved() != 0) out.add(name, "header", "offset 24 is not 0");
    std::uint32_t nodes = h.nodes();
    std::uint64_t blocks = size / kBlockSize;
    if (size % kBlockSize != 0) out.add(name, "file", "size is not a whole number of blocks");
    if (blocks < std::uint64_t{nodes} + 1) {
        out.add(name, "header", "number of nodes " + std::to_string(nodes) + " past the end of the file");
        nodes = blocks > 0 ? static_cast<std::uint32_t>(blocks - 1) : 0;
    } else if (blocks > std::uint64_t{nodes} + 1) {
        out.add(name, "file", "blocks past the last node");
    }
    if (h.root() == 0 || h.root() > nodes) {
        out.add(name, "header", "root node " + std::to_string(h.root()) + " out of range");
        return;
    }
    const int depth = h.depth();
    if (depth < 1 || depth > kMaxDepth) {
        out.add(name, "header", "depth " + std::to_string(depth));
        return;
    }

    struct Pending {
        std::uint32_t no;
        std::uint32_t parent;
        std::vector<std::uint8_t> high;  // the key its parent's entry holds
    };
    std::vector<bool> seen(std::size_t{nodes} + 1, false);
    std::vector<Pending> level{{h.root(), 0, {}}};
    seen[h.root()] = true;
    std::uint64_t entries = 0;
    std::uint32_t last_leaf = 0, first_rec = 0, last_rec = 0;
    std::vector<std::uint8_t> prev;
    Pairs found;
    Node node;
    for (int lv = 1; lv <= depth && !level.empty(); ++lv) {
        const bool leaf = lv == depth;
        std::vector<Pending> below;
        for (std::size_t i = 0; i < level.size(); ++i) {
            const Pending& p = level[i];
            std::string where = "node " + std::to_string(p.no);
            if (!read_all(*f, std::uint64_t{p.no} * kBlockSize, node.b.data(), kBlockSize)) {
                out.add(name, where, "cannot be read");
                continue;
            }
            int count = node.count();
            if (count > max) {
                out.add(name, where, std::to_string(count) + " entries, more than " + std::to_string(max));
                count = 0;
            }
            std::uint32_t want_left = i > 0 ? level[i - 1].no : 0;
            std::uint32_t want_right = i + 1 < level.size() ? level[i + 1].no : 0;
            if (node.left() != want_left)
                out.add(
                    name, where,
                    "left link " + std::to_string(node.left()) + ", should be " + std::to_string(want_left));
            if (node.right() != want_right)
                out.add(name, where,
                        "right link " + std::to_string(node.right()) + ", should be " +
                            std::to_string(want_right));
            if (node.parent() != p.parent)
                out.add(name, where,
                        "parent link " + std::to_string(node.parent()) + ", should be " +
                            std::to_string(p.parent));
            if (count == 0 && !(leaf && lv == 1 && h.entries() == 0))
                out.add(name, where, "empty node in the tree");
            for (std::size_t b = knode::kEntries + std::size_t(count) * len; b < kBlockSize; ++b) {
                if (node.b[b] != 0) {
                    out.add(name, where, "bytes after the entries are not zero");
                    break;
                }
            }
            if (count > 0 && !p.high.empty() &&
                std::memcmp(node.entry(count - 1, len) + 4, p.high.data(), kd.length) != 0)
                out.add(name, where, "high key in the parent differs from the last entry");
            for (int e = 0; e < count; ++e) {
                const std::uint8_t* ent = node.entry(e, len);
                std::uint32_t num = get_u32(ent);
                if (leaf) {
                    std::vector<std::uint8_t> cur(ent + 4, ent + len);
                    cur.push_back(static_cast<std::uint8_t>(num >> 24));
                    cur.push_back(static_cast<std::uint8_t>(num >> 16));
                    cur.push_back(static_cast<std::uint8_t>(num >> 8));
                    cur.push_back(static_cast<std::uint8_t>(num));
                    if (!prev.empty() && !(prev < cur))
                        out.add(name, where + ", entry " + std::to_string(e + 1), "out of key order");
                    prev = std::move(cur);
                    if (entries == 0) first_rec = num;
                    last_rec = num;
                    ++entries;
                    found.push_back({entry_hash(ent + 4, kd.length, num), num});
                } else {
                    std::string ew = where + ", entry " + std::to_string(e + 1);
                    if (num == 0 || num > nodes) {
                        out.add(name, ew, "child node " + std::to_string(num) + " out of range");
                    } else if (seen[num]) {
                        out.add(name, ew, "child node " + std::to_string(num) + " is reached twice");
                    } else {
                        seen[num] = true;
                        below.push_back({num, p.no, std::vector<std::uint8_t>(ent + 4, ent + len)});
                    }
                }
            }
            if (leaf) last_leaf = p.no;
        }
        if (!leaf) {
            if (below.empty())
                out.add(name, "level " + std::to_string(lv + 1),
                        "no nodes, but the depth is " + std::to_string(depth));
            level = std::move(below);
        }
    }
    if (h.entries() != entries)
        out.add(
            name, "header",
            "entry count " + std::to_string(h.entries()) + ", the leaves hold " + std::to_string(entries));
    if (h.last_leaf() != last_leaf)
        out.add(name, "header",
                "last leaf " + std::to_string(h.last_leaf()) + ", should be " + std::to_string(last_leaf));
    if (h.first_record() != first_rec)
        out.add(name, "header",
                "first record (offset 20) " + std::to_string(h.first_record()) + ", should be " +
                    std::to_string(first_rec));
    if (h.last_record() != last_rec)
        out.add(name, "header",
                "last record (offset 16) " + std::to_string(h.last_record()) + ", should be " +
                    std::to_string(last_rec));
    for (std::uint32_t n = 1; n <= nodes; ++n) {
        if (seen[n]) continue;
        if (!read_all(*f, std::uint64_t{n} * kBlockSize, node.b.data(), kBlockSize)) continue;
        if (std::any_of(node.b.begin(), node.b.end(), [](std::uint8_t b) { return b != 0; }))
            out.add(name, "node " + std::to_string(n), "not in the tree but not zero");
    }
    if (!data.usable) return;
    // Entries against records: the same (value, record number) pairs, each once.
    std::sort(found.begin(), found.end());
    std::sort(records.begin(), records.end());
    std::size_t a = 0, b = 0;
    while (a < found.size() || b < records.size()) {
        if (b == records.size() || (a < found.size() && found[a] < records[b])) {
            std::uint32_t r = found[a].second;
            std::string why = r == 0 || r > data.slots              ? "names no slot"
                              : (data.status[r] & REC_DELETED) != 0 ? "names a deleted slot"
                              : a + 1 < found.size() && found[a + 1] == found[a]
                                  ? "appears twice"
                                  : "does not match the record";
            out.add(name, "entry for record " + std::to_string(r), why);
            ++a;
        } else if (a == found.size() || records[b] < found[a]) {
            out.add(name, "record " + std::to_string(records[b].second), "has no key entry");
            ++b;
        } else {
            ++a;
            ++b;
        }
    }
}

}  // namespace

std::vector<std::string> check_files(const std::filesystem::path& dir, FileId file, FileSystem* fs) {
    FileSystem& use = fs ? *fs : FileSystem::real();
    const FileDecl& decl = declaration(file);
    Faults out;
    std::vector<Pairs> records(decl.keys.size());
    DataScan scan = check_data(use, decl, dir / std::string(decl.dos_name), records, out);
    for (std::size_t k = 0; k < decl.keys.size(); ++k) {
        check_key(use, decl.keys[k], dir / key_file_name(decl.dos_name, static_cast<int>(k) + 1), scan,
                  records[k], out);
    }
    if (out.dropped > 0) out.lines.push_back("... and " + std::to_string(out.dropped) + " more faults");
    return out.lines;
}

namespace {

// Recounts the deleted slots and the first and last active slot, and chains the deleted slots in
// ascending order when the header or the chain disagree with the slots.
void repair_counters(DataFile& data) {
    DataHeader& h = data.header();
    std::vector<std::uint32_t> deleted;
    std::vector<std::uint32_t> links;
    std::uint32_t first = 0, last = 0;
    data.scan_slots([&](std::uint32_t n, const SlotPrefix& p, const std::uint8_t*) {
        if ((p.status & REC_DELETED) != 0) {
            deleted.push_back(n);
            links.push_back(p.link);
        } else {
            if (first == 0) first = n;
            last = n;
        }
    });
    bool chain_ok = h.deleted() == deleted.size();
    if (chain_ok) {
        std::vector<bool> seen(std::size_t{h.slots_in_use()} + 1, false);
        std::size_t steps = 0;
        for (std::uint32_t cur = h.free_head(); cur != 0 && chain_ok; ++steps) {
            auto it = std::lower_bound(deleted.begin(), deleted.end(), cur);
            if (it == deleted.end() || *it != cur || seen[cur]) {
                chain_ok = false;
                break;
            }
            seen[cur] = true;
            cur = links[static_cast<std::size_t>(it - deleted.begin())];
        }
        chain_ok = chain_ok && steps == deleted.size();
    }
    if (chain_ok && h.first_active() == first && h.last_active() == last) return;
    if (!chain_ok) {
        for (std::size_t i = 0; i < deleted.size(); ++i) {
            std::uint32_t want = i + 1 < deleted.size() ? deleted[i + 1] : 0;
            if (links[i] == want) continue;
            SlotPrefix p;
            data.read_prefix(deleted[i], &p);
            p.link = want;
            data.write_prefix(deleted[i], p);
        }
        h.set_free_head(deleted.empty() ? 0 : deleted.front());
        h.set_deleted(static_cast<std::uint32_t>(deleted.size()));
    }
    h.set_first_active(first);
    h.set_last_active(last);
    data.write_stamped_header();
    data.sync();
}

}  // namespace

int repair_files(const std::filesystem::path& dir, FileId file, FileSystem* fs) {
    DatabaseOptions o;
    o.dir = dir;
    o.fs = fs;
    Database db(o);
    KeyedFile& kf = db.file(file);
    int code = kf.data().open(false);
    if (code != 0) return code;
    repair_counters(kf.data());
    return kf.BUILD();
}

}  // namespace homeinv::data
