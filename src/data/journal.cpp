#include "data/journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>

#include "data/bytes.h"
#include "data/status.h"

namespace homeinv::data {
namespace {

constexpr char kMagic[8] = {'H', 'I', 'J', 'R', 'N', 'L', '0', '2'};
constexpr char kMagicV1[8] = {'H', 'I', 'J', 'R', 'N', 'L', '0', '1'};  // no change name; still played
constexpr std::uint64_t kAbsent = ~std::uint64_t{0};
constexpr std::size_t kRecordHead = 13;  // file index, offset, length
constexpr std::size_t kChecksumSize = 8;
constexpr std::size_t kMaxFiles = 16;
constexpr std::size_t kMaxChangeName = 64;

void put_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// FNV-1a over the bytes, started from the salt: a record of another journal never checks out.
std::uint64_t checksum(std::uint64_t salt, const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ salt;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

void append_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t b[8];
    put_u64(b, v);
    out.insert(out.end(), b, b + 8);
}

std::uint64_t new_salt() {
    std::random_device rd;
    std::uint64_t s = (std::uint64_t{rd()} << 32) ^ rd();
    return s ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Reads exactly n bytes or says why not (EIO for a file that ends early).
IoStatus read_exact(File& f, std::uint64_t offset, void* buf, std::size_t n) {
    std::size_t got = 0;
    IoStatus st = f.read_at(offset, buf, n, &got);
    if (!st.ok()) return st;
    return got == n ? IoStatus{} : IoStatus{EIO};
}

// The change's name as begin() was given it, kept to what a message may show.
std::string change_name(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, kMaxChangeName)) {
        if (c >= 0x20 && c < 0x7f) out += c;
    }
    return out.empty() ? "change" : out;
}

// A name read from a journal, fit for a message: bytes other than printable ASCII as \xNN.
std::string shown(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out.empty() ? "\"\"" : out;
}

// "an import", "a restore".
std::string with_article(const std::string& noun) {
    const bool vowel =
        !noun.empty() && std::string_view("aeiouAEIOU").find(noun[0]) != std::string_view::npos;
    return (vowel ? "an " : "a ") + noun;
}

struct JournalHeader {
    std::uint64_t salt = 0;
    std::string change;                                        // what made it: "import"
    std::vector<std::pair<std::string, std::uint64_t>> files;  // name, length at begin (kAbsent: none)
    std::uint64_t size = 0;                                    // bytes the header takes
};

std::vector<std::uint8_t> header_bytes(const JournalHeader& h) {
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    append_u64(out, h.salt);
    out.push_back(static_cast<std::uint8_t>(h.change.size()));
    out.insert(out.end(), h.change.begin(), h.change.end());
    std::uint8_t n[4];
    put_u32(n, static_cast<std::uint32_t>(h.files.size()));
    out.insert(out.end(), n, n + 4);
    for (const auto& [name, length] : h.files) {
        std::uint8_t l[2];
        put_u16(l, static_cast<std::uint16_t>(name.size()));
        out.insert(out.end(), l, l + 2);
        out.insert(out.end(), name.begin(), name.end());
        append_u64(out, length);
    }
    append_u64(out, checksum(h.salt, out.data(), out.size()));
    return out;
}

enum class HeaderState {
    Whole,    // a header that checks out
    Torn,     // ours, but never became whole: written before anything changed, so nothing to undo
    Foreign,  // not a journal of ours at all
};

// Reads the header of a journal of `file_size` bytes.
HeaderState read_header(File& f, std::uint64_t file_size, JournalHeader* h) {
    if (file_size == 0) return HeaderState::Torn;  // made, its header never written
    std::vector<std::uint8_t> b(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 64 * 1024)));
    if (!read_exact(f, 0, b.data(), b.size()).ok()) return HeaderState::Torn;
    const std::size_t magic = std::min<std::size_t>(8, b.size());
    const bool v2 = std::memcmp(b.data(), kMagic, magic) == 0;
    const bool v1 = !v2 && std::memcmp(b.data(), kMagicV1, magic) == 0;
    if (!v1 && !v2) {
        // Zeros where the rest of the magic should be: a header whose write never reached the disk.
        for (std::size_t i = 0; i < magic; ++i) {
            if (b[i] != 0 && b[i] != static_cast<std::uint8_t>(kMagic[i])) return HeaderState::Foreign;
        }
        return HeaderState::Torn;
    }
    if (b.size() < 8) return HeaderState::Torn;
    // From here a fault is a torn header: the checksum at its end decides whether it is whole.
    auto need = [&](std::size_t at, std::size_t n) { return at + n <= b.size(); };
    std::size_t at = 8;
    if (!need(at, 8)) return HeaderState::Torn;
    h->salt = get_u64(&b[at]);
    at += 8;
    if (v2) {
        if (!need(at, 1)) return HeaderState::Torn;
        const std::size_t len = b[at++];
        if (len > kMaxChangeName || !need(at, len)) return HeaderState::Torn;
        h->change = change_name(std::string_view(reinterpret_cast<const char*>(&b[at]), len));
        at += len;
    } else {
        h->change = "change";
    }
    if (!need(at, 4)) return HeaderState::Torn;
    const std::uint32_t n = get_u32(&b[at]);
    at += 4;
    if (n > kMaxFiles) return HeaderState::Torn;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!need(at, 2)) return HeaderState::Torn;
        const std::size_t len = get_u16(&b[at]);
        at += 2;
        if (len > 255 || !need(at, len + 8)) return HeaderState::Torn;
        h->files.push_back({std::string(reinterpret_cast<const char*>(&b[at]), len), get_u64(&b[at + len])});
        at += len + 8;
    }
    if (!need(at, 8) || get_u64(&b[at]) != checksum(h->salt, b.data(), at)) return HeaderState::Torn;
    h->size = at + 8;
    return HeaderState::Whole;
}

// A page record of the journal, its bytes left in the journal until they are written back.
struct PageRecord {
    std::size_t file = 0;
    std::uint64_t offset = 0;
    std::size_t length = 0;
    std::uint64_t at = 0;  // where its bytes start in the journal
};

// The records of a whole header's journal, up to the first that never became whole (it, and what
// follows, were never synced, so the pages they describe were never written).  A whole record that
// names bytes outside its file's length at begin breaks the journal's rules: *fault says how.
IoStatus read_records(File& j, std::uint64_t size, const JournalHeader& h, std::vector<PageRecord>* out,
                      std::string* fault) {
    std::vector<std::uint8_t> rec(kRecordHead + kJournalPage + kChecksumSize);
    for (std::uint64_t at = h.size; at + kRecordHead <= size;) {
        if (!read_exact(j, at, rec.data(), kRecordHead).ok()) break;
        PageRecord r{rec[0], get_u64(&rec[1]), get_u32(&rec[9]), at + kRecordHead};
        // A head that cannot be a record's is where the whole records end.
        if (r.file >= h.files.size() || r.length == 0 || r.length > kJournalPage ||
            r.length + kChecksumSize > size - r.at)
            break;
        if (!read_exact(j, r.at, &rec[kRecordHead], r.length + kChecksumSize).ok()) break;
        if (get_u64(&rec[kRecordHead + r.length]) != checksum(h.salt, rec.data(), kRecordHead + r.length))
            break;
        // Only a page the file held at begin is journaled, and whole: its offset on a page boundary,
        // its length the page's part below the length at begin.
        const std::uint64_t length = h.files[r.file].second;
        const bool fits = length != kAbsent && r.offset % kJournalPage == 0 && r.offset < length &&
                          r.length == std::min<std::uint64_t>(kJournalPage, length - r.offset);
        if (!fits) {
            *fault = "it holds bytes at " + std::to_string(r.offset) + " of " + h.files[r.file].first +
                     ", outside the file as it was";
            return {};
        }
        out->push_back(r);
        at = r.at + r.length + kChecksumSize;
    }
    return {};
}

// What play_back() is to do with a file the transaction made (absent at begin): the change's own
// process removes it; a journal found on the disk proves nothing of the file, so it is only moved
// aside, never removed.
enum class MadeFiles { Remove, MoveAside };

struct PlayBack {
    bool undid = false;
    std::string fault;               // the journal breaks the rules: nothing was played
    std::vector<std::string> aside;  // "ITEM.DAT.undone": files the change had made, moved aside
    std::string change = "change";
};

// A name beside `path` that nothing has yet: NAME.SUFFIX, then NAME.SUFFIX-2, ...
IoStatus move_aside(FileSystem& fs, const std::filesystem::path& path, const std::string& suffix,
                    std::string* moved_to) {
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path to = path;
        to += "." + suffix + (n == 1 ? "" : "-" + std::to_string(n));
        IoStatus st = fs.rename_to_new(path, to);
        if (st.error == EEXIST) continue;
        if (st.ok()) *moved_to = to.filename().string();
        return st;
    }
    return {EEXIST};
}

// Plays a journal back: checks everything it names first (only the files `allowed` names, the folder's
// own regular files, every page within the file's length at begin, a file shorter now than it was only
// where the journal holds the missing bytes), then writes the original bytes back (those of the pages
// `needed` names, or all), cuts every file to its length at begin, syncs them and removes the journal.
// A journal that breaks a rule is not played: out->fault says why and the journal is left.  The caller
// holds the files' locks.
using PageFilter = std::function<bool(std::size_t file, std::uint64_t offset)>;
IoStatus play_back(FileSystem& fs, const std::filesystem::path& dir,
                   const std::filesystem::path& journal_path, const std::vector<std::string>& allowed,
                   const PageFilter& needed, MadeFiles made, PlayBack* out) {
    std::unique_ptr<File> j;
    IoStatus st = fs.open(journal_path, OpenMode::ReadOnly, &j);
    if (!st.ok()) return st.error == ENOENT ? IoStatus{} : st;
    std::uint64_t size = 0;
    if (st = j->size(&size); !st.ok()) return st;
    JournalHeader h;
    const HeaderState state = read_header(*j, size, &h);
    if (state == HeaderState::Foreign) {
        out->fault = "it is not a journal of homeinv's";
        return {};
    }
    if (state == HeaderState::Whole) {
        out->change = h.change;
        // The files it names: the inventory's own, each once.
        for (std::size_t i = 0; i < h.files.size(); ++i) {
            const std::string& name = h.files[i].first;
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
                out->fault = "it names " + shown(name) + ", which is not a file of the inventory";
                return {};
            }
            for (std::size_t k = 0; k < i; ++k) {
                if (h.files[k].first == name) {
                    out->fault = "it names " + shown(name) + " twice";
                    return {};
                }
            }
        }
        std::vector<PageRecord> records;
        if (st = read_records(*j, size, h, &records, &out->fault); !st.ok() || !out->fault.empty()) return st;
        // Open what is to be played back, without following links and without creating anything.
        std::vector<std::unique_ptr<File>> files(h.files.size());
        std::vector<std::uint64_t> now(h.files.size(), 0);
        std::vector<bool> made_here(h.files.size(), false);
        for (std::size_t i = 0; i < h.files.size(); ++i) {
            const auto& [name, length] = h.files[i];
            st = fs.open(dir / name, OpenMode::ReadWriteNoFollow, &files[i]);
            if (length == kAbsent) {
                made_here[i] = st.ok();
                files[i].reset();
                if (st.ok() || st.error == ENOENT) continue;
            }
            if (st.error == ENOENT) {
                out->fault = "it names " + name + ", which is not there";
                return {};
            }
            if (st.error == ELOOP || st.error == EACCES || st.error == EISDIR) {
                out->fault = "it names " + name + ", which is not a plain file of the folder";
                return {};
            }
            if (!st.ok()) return st;
            if (st = files[i]->size(&now[i]); !st.ok()) return st;
        }
        // A file shorter now than at begin was cut by the change: the journal holds every byte cut.
        for (std::size_t i = 0; i < h.files.size(); ++i) {
            const std::uint64_t length = h.files[i].second;
            if (length == kAbsent || now[i] >= length) continue;
            std::unordered_set<std::uint64_t> pages;
            for (const PageRecord& r : records) {
                if (r.file == i) pages.insert(r.offset / kJournalPage);
            }
            for (std::uint64_t p = now[i] / kJournalPage; p * kJournalPage < length; ++p) {
                if (pages.count(p) == 0) {
                    out->fault = "it says " + h.files[i].first + " held " + std::to_string(length) +
                                 " bytes, but holds only the bytes to " + std::to_string(now[i]);
                    return {};
                }
            }
        }
        // Everything checks out: play it.
        std::vector<std::uint8_t> bytes(kJournalPage);
        for (const PageRecord& r : records) {
            if (needed && !needed(r.file, r.offset)) continue;
            if (st = read_exact(*j, r.at, bytes.data(), r.length); !st.ok()) return st;
            if (st = files[r.file]->write_at(r.offset, bytes.data(), r.length); !st.ok()) return st;
            out->undid = true;
        }
        for (std::size_t i = 0; i < h.files.size(); ++i) {
            const std::filesystem::path path = dir / h.files[i].first;
            if (h.files[i].second == kAbsent) {
                if (!made_here[i]) continue;
                if (made == MadeFiles::Remove) {
                    st = fs.remove(path);
                    if (!st.ok() && st.error != ENOENT) return st;
                } else {
                    std::string moved;
                    if (st = move_aside(fs, path, "undone", &moved); !st.ok()) return st;
                    out->aside.push_back(std::move(moved));
                }
                out->undid = true;
                continue;
            }
            std::uint64_t cur = 0;
            if (st = files[i]->size(&cur); !st.ok()) return st;
            if (cur != h.files[i].second) {
                if (st = files[i]->truncate(h.files[i].second); !st.ok()) return st;
                out->undid = true;
            }
            if (st = files[i]->sync(); !st.ok()) return st;
        }
    }
    j.reset();
    if (st = fs.remove(journal_path); !st.ok() && st.error != ENOENT) return st;
    return fs.sync_dir(dir);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

struct JournalFileSystem::Tracked {
    std::filesystem::path path;
    std::string name;
    bool existed = false;
    std::uint64_t length = 0;  // at begin()
    std::unique_ptr<File> io;  // our own handle, for the batches and the final sync
    // page -> its bytes as changed, then as they were (read once, for the journal)
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> kept;
    std::unordered_set<std::uint64_t> journaled;  // pages whose original bytes are in the synced journal
    std::unordered_set<std::uint64_t> touched;    // journaled pages the file may no longer hold as they were
    bool changed = false;
    // Bytes past the length at begin() not yet written: a run of the file from tail_at, gathered so
    // that records appended one by one go out in large writes.
    std::uint64_t tail_at = 0;
    std::vector<std::uint8_t> tail;

    std::uint64_t tail_end() const { return tail_at + tail.size(); }
    // The bytes of page p that lie below the length at begin().
    std::size_t page_size(std::uint64_t p) const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(kJournalPage, length - p * kJournalPage));
    }
    std::uint64_t pages() const { return (length + kJournalPage - 1) / kJournalPage; }
};

// A tracked file as the keyed files see it: reads see the kept pages, writes go through the journal.
class JournalFileSystem::TrackedFile : public ForwardingFile {
  public:
    TrackedFile(std::unique_ptr<File> target, JournalFileSystem& fs, Tracked& t)
        : ForwardingFile(std::move(target)), fs_(fs), t_(t) {}

    IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
        IoStatus st = target().read_at(offset, buf, n, got);
        if (!st.ok() || !fs_.active_) return st;
        auto* out = static_cast<std::uint8_t*>(buf);
        if (!t_.tail.empty()) {
            const std::uint64_t lo = std::max(offset, t_.tail_at);
            const std::uint64_t hi = std::min(offset + n, t_.tail_end());
            if (lo < hi) {
                if (offset + *got < lo) std::memset(out + *got, 0, lo - offset - *got);  // a hole before it
                std::memcpy(out + (lo - offset), &t_.tail[lo - t_.tail_at], hi - lo);
                *got = std::max<std::size_t>(*got, hi - offset);
            }
        }
        if (t_.kept.empty()) return st;
        const std::uint64_t end = offset + *got;
        for (std::uint64_t p = offset / kJournalPage; p * kJournalPage < std::min(end, t_.length); ++p) {
            auto it = t_.kept.find(p);
            if (it == t_.kept.end()) continue;
            const std::uint64_t from = std::max(offset, p * kJournalPage);
            const std::uint64_t to = std::min(end, p * kJournalPage + t_.page_size(p));
            if (from < to)
                std::memcpy(out + (from - offset), it->second.data() + (from - p * kJournalPage), to - from);
        }
        return st;
    }

    IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
        if (!fs_.active_) return target().write_at(offset, buf, n);
        t_.changed = true;
        const auto* in = static_cast<const std::uint8_t*>(buf);
        const std::uint64_t end = offset + n;
        std::uint64_t at = offset;
        while (at < end && at < t_.length) {
            const std::uint64_t p = at / kJournalPage;
            const std::uint64_t page_end = std::min(end, p * kJournalPage + t_.page_size(p));
            if (t_.journaled.count(p) != 0) {
                t_.touched.insert(p);
                if (IoStatus st = target().write_at(at, in + (at - offset), page_end - at); !st.ok())
                    return st;
            } else {
                auto it = t_.kept.find(p);
                if (it == t_.kept.end()) {
                    const std::size_t size = t_.page_size(p);
                    std::vector<std::uint8_t> page(2 * size);
                    std::size_t got = 0;
                    if (IoStatus st = target().read_at(p * kJournalPage, page.data(), size, &got); !st.ok())
                        return st;
                    std::memcpy(page.data() + size, page.data(), size);
                    it = t_.kept.emplace(p, std::move(page)).first;
                    fs_.kept_bytes_ += it->second.size();
                }
                std::memcpy(it->second.data() + (at - p * kJournalPage), in + (at - offset), page_end - at);
            }
            at = page_end;
        }
        if (at < end) {
            if (IoStatus st = write_past_end(at, in + (at - offset), end - at); !st.ok()) return st;
        }
        if (fs_.kept_bytes_ >= fs_.batch_bytes_) return fs_.flush();
        return {};
    }

    IoStatus size(std::uint64_t* out) override {
        IoStatus st = target().size(out);
        if (st.ok() && fs_.active_ && !t_.tail.empty()) *out = std::max(*out, t_.tail_end());
        return st;
    }

    IoStatus truncate(std::uint64_t size) override {
        if (fs_.active_) {
            if (IoStatus st = fs_.flush_tail(t_); !st.ok()) return st;
        }
        if (!fs_.active_ || size >= t_.length) return target().truncate(size);
        t_.changed = true;
        // Every original byte from `size` on goes into the journal first.
        const std::uint64_t first = size / kJournalPage;
        for (std::uint64_t p = first; p < t_.pages(); ++p) {
            if (t_.journaled.count(p) != 0) continue;
            if (IoStatus st = fs_.append_original(t_, p); !st.ok()) return st;
        }
        if (IoStatus st = fs_.sync_journal(); !st.ok()) return st;
        for (std::uint64_t p = first; p < t_.pages(); ++p) {
            auto it = t_.kept.find(p);
            if (it != t_.kept.end()) {
                // The part of a kept page below the cut stays in the file as changed.
                if (p * kJournalPage < size) {
                    IoStatus st = target().write_at(p * kJournalPage, it->second.data(),
                                                    static_cast<std::size_t>(size - p * kJournalPage));
                    if (!st.ok()) return st;
                }
                fs_.kept_bytes_ -= it->second.size();
                t_.kept.erase(it);
            }
            t_.journaled.insert(p);
            t_.touched.insert(p);
        }
        return target().truncate(size);
    }

    IoStatus sync() override {
        if (fs_.active_) return {};  // put off to commit()
        return target().sync();
    }

  private:
    // Past the old end nothing needs undoing but the length: the bytes gather in the tail.
    IoStatus write_past_end(std::uint64_t at, const std::uint8_t* p, std::size_t n) {
        if (!t_.tail.empty() && at >= t_.tail_at && at <= t_.tail_end()) {
            const std::size_t off = static_cast<std::size_t>(at - t_.tail_at);
            if (off + n > t_.tail.size()) t_.tail.resize(off + n);
            std::memcpy(&t_.tail[off], p, n);
        } else if (!t_.tail.empty() && at + n <= t_.tail_at) {
            return target().write_at(at, p, n);  // before the tail and apart from it
        } else {
            if (IoStatus st = fs_.flush_tail(t_); !st.ok()) return st;
            t_.tail_at = at;
            t_.tail.assign(p, p + n);
        }
        return t_.tail.size() >= kTailBytes ? fs_.flush_tail(t_) : IoStatus{};
    }

    static constexpr std::size_t kTailBytes = std::size_t{1} << 20;
    JournalFileSystem& fs_;
    Tracked& t_;
};

IoStatus JournalFileSystem::open_io(Tracked& t) {
    if (t.io) return {};
    return target().open(t.path, OpenMode::ReadWrite, &t.io);
}

IoStatus JournalFileSystem::flush_tail(Tracked& t) {
    if (t.tail.empty()) return {};
    if (IoStatus st = open_io(t); !st.ok()) return st;
    if (IoStatus st = t.io->write_at(t.tail_at, t.tail.data(), t.tail.size()); !st.ok()) return st;
    t.tail.clear();
    return {};
}

JournalFileSystem::JournalFileSystem(FileSystem& target, std::filesystem::path dir,
                                     std::vector<std::filesystem::path> tracked)
    : ForwardingFileSystem(target), dir_(std::move(dir)), journal_path_(dir_ / kJournalName) {
    for (auto& p : tracked) {
        auto t = std::make_unique<Tracked>();
        t->name = p.filename().string();
        t->path = std::move(p);
        files_.push_back(std::move(t));
    }
}

JournalFileSystem::~JournalFileSystem() {
    // A transaction nobody finished is undone; failing that, its journal stays for the next start.
    if (active_) (void)rollback();
}

JournalFileSystem::Tracked* JournalFileSystem::tracked(const std::filesystem::path& path) {
    for (auto& t : files_) {
        if (t->path == path) return t.get();
    }
    return nullptr;
}

IoStatus JournalFileSystem::open(const std::filesystem::path& path, OpenMode mode,
                                 std::unique_ptr<File>* out) {
    std::unique_ptr<File> f;
    IoStatus st = ForwardingFileSystem::open(path, mode, &f);
    if (!st.ok()) return st;
    if (Tracked* t = tracked(path)) {
        *out = std::make_unique<TrackedFile>(std::move(f), *this, *t);
    } else {
        *out = std::move(f);
    }
    return {};
}

IoStatus JournalFileSystem::begin(std::string_view change) {
    if (active_) return {EINVAL};
    JournalHeader h;
    h.salt = salt_ = new_salt();
    h.change = change_name(change);
    for (auto& t : files_) {
        t->kept.clear();
        t->journaled.clear();
        t->touched.clear();
        t->tail.clear();
        t->changed = false;
        t->io.reset();
        // The folder's own files only: a play back never follows a link, so no change is begun on one.
        IoStatus st = target().open(t->path, OpenMode::ReadWriteNoFollow, &t->io);
        if (!st.ok() && st.error != ENOENT) return st;
        t->existed = st.ok();
        t->length = 0;
        if (t->existed) {
            if (st = t->io->size(&t->length); !st.ok()) return st;
        }
        h.files.push_back({t->name, t->existed ? t->length : kAbsent});
    }
    kept_bytes_ = 0;
    journal_buf_.clear();
    IoStatus st = target().open(journal_path_, OpenMode::CreateReadWrite, &journal_);
    if (!st.ok()) return st;
    // The journal is held locked while the transaction runs: a second transaction on the folder, or a
    // recovery, keeps off it.  One already holding bytes belongs to a transaction to be undone first.
    std::uint64_t existing = 0;
    if (st = journal_->lock(); st.ok()) st = journal_->size(&existing);
    if (st.ok() && existing > 0) st = {EEXIST};
    if (!st.ok()) {
        journal_.reset();
        return st;
    }
    const std::vector<std::uint8_t> head = header_bytes(h);
    auto fail = [&](IoStatus e) {
        journal_.reset();
        (void)target().remove(journal_path_);
        return e;
    };
    if (st = journal_->write_at(0, head.data(), head.size()); !st.ok()) return fail(st);
    if (st = journal_->sync(); !st.ok()) return fail(st);
    if (st = target().sync_dir(dir_); !st.ok()) return fail(st);
    ++journal_syncs_;
    journal_end_ = head.size();
    active_ = true;
    return {};
}

IoStatus JournalFileSystem::append_original(Tracked& t, std::uint64_t page, const std::uint8_t* original) {
    const std::size_t n = t.page_size(page);
    std::size_t i = 0;
    while (files_[i].get() != &t) ++i;
    const std::size_t start = journal_buf_.size();
    journal_buf_.resize(start + kRecordHead + n + kChecksumSize);
    std::uint8_t* r = &journal_buf_[start];
    r[0] = static_cast<std::uint8_t>(i);
    put_u64(r + 1, page * kJournalPage);
    put_u32(r + 9, static_cast<std::uint32_t>(n));
    if (original != nullptr) {
        std::memcpy(r + kRecordHead, original, n);
    } else {
        // Read from the file: a page not yet journaled still holds its original bytes there.
        std::size_t got = 0;
        IoStatus st = t.io ? t.io->read_at(page * kJournalPage, r + kRecordHead, n, &got) : IoStatus{EBADF};
        if (!st.ok()) return st;
        if (got < n) std::memset(r + kRecordHead + got, 0, n - got);
    }
    put_u64(r + kRecordHead + n, checksum(salt_, r, kRecordHead + n));
    return {};
}

IoStatus JournalFileSystem::sync_journal() {
    if (journal_buf_.empty()) return {};
    IoStatus st = journal_->write_at(journal_end_, journal_buf_.data(), journal_buf_.size());
    if (!st.ok()) return st;
    if (st = journal_->sync(); !st.ok()) return st;
    ++journal_syncs_;
    journal_end_ += journal_buf_.size();
    journal_buf_.clear();
    return {};
}

IoStatus JournalFileSystem::flush() {
    for (auto& t : files_) {
        for (const auto& [page, bytes] : t->kept) {
            if (IoStatus st = append_original(*t, page, bytes.data() + bytes.size() / 2); !st.ok()) return st;
        }
    }
    if (IoStatus st = sync_journal(); !st.ok()) return st;
    for (auto& t : files_) {
        // In page order, so that neighbouring pages go out as one run of the disk.
        std::vector<std::uint64_t> pages;
        pages.reserve(t->kept.size());
        for (const auto& kv : t->kept) pages.push_back(kv.first);
        std::sort(pages.begin(), pages.end());
        for (std::uint64_t p : pages) {
            const std::vector<std::uint8_t>& bytes = t->kept[p];
            t->journaled.insert(p);
            t->touched.insert(p);
            if (IoStatus st = t->io->write_at(p * kJournalPage, bytes.data(), bytes.size() / 2); !st.ok())
                return st;
        }
        t->kept.clear();
    }
    kept_bytes_ = 0;
    return {};
}

IoStatus JournalFileSystem::commit() {
    if (!active_) return {EINVAL};
    if (IoStatus st = flush(); !st.ok()) return st;
    for (auto& t : files_) {
        if (IoStatus st = flush_tail(*t); !st.ok()) return st;
    }
    for (auto& t : files_) {
        if (!t->changed) continue;
        IoStatus st = open_io(*t);
        if (st.error == ENOENT) continue;
        if (!st.ok()) return st;
        if (st = t->io->sync(); !st.ok()) return st;
    }
    // Files created by the transaction need their names durable before the journal goes.
    if (IoStatus st = target().sync_dir(dir_); !st.ok()) return st;
    journal_.reset();
    if (IoStatus st = target().remove(journal_path_); !st.ok()) return st;
    active_ = false;
    for (auto& t : files_) t->io.reset();
    // The journal's removal is the commit: a crash before it is durable undoes the whole change.
    return target().sync_dir(dir_);
}

IoStatus JournalFileSystem::rollback() {
    if (!active_) return {};
    active_ = false;  // from here the files are written as they are: the play back must reach the disk
    // Only the pages written since begin() need their bytes back; the others never left memory.
    std::vector<std::unordered_set<std::uint64_t>> touched;
    for (auto& t : files_) {
        touched.push_back(std::move(t->touched));
        t->tail.clear();  // past the old end: cut off with the rest
        t->kept.clear();
        t->journaled.clear();
        t->touched.clear();
        t->io.reset();
    }
    kept_bytes_ = 0;
    journal_buf_.clear();  // records not yet written belong to pages never written
    journal_.reset();
    std::vector<std::string> names;
    for (auto& t : files_) names.push_back(t->name);
    PlayBack done;
    IoStatus st = play_back(
        target(), dir_, journal_path_, names,
        [&](std::size_t file, std::uint64_t offset) {
            return touched[file].count(offset / kJournalPage) != 0;
        },
        MadeFiles::Remove, &done);
    if (st.ok() && !done.fault.empty()) return {EIO};  // our own journal, unreadable: kept for the next start
    return st;
}

namespace {

// Reads the name of the change a journal names, for a message; "change" when it cannot be read.
std::string change_of(File& j) {
    std::uint64_t size = 0;
    JournalHeader h;
    if (!j.size(&size).ok() || read_header(j, size, &h) != HeaderState::Whole) return "change";
    return h.change;
}

}  // namespace

JournalState inspect_journal(FileSystem& fs, const std::filesystem::path& dir) {
    JournalState s;
    std::unique_ptr<File> j;
    IoStatus st = fs.open(dir / kJournalName, OpenMode::ReadOnly, &j);
    if (st.error == ENOENT) return s;
    s.found = true;
    if (!st.ok()) return s;
    s.change = change_of(*j);
    // The change that made it holds its lock while it runs; the lock is let go at once.
    s.running = j->lock().error == EWOULDBLOCK;
    return s;
}

std::string JournalState::message() const {
    if (!found) return {};
    if (running) return with_article(change) + " is running in this folder; try again when it has finished";
    return with_article(change) + " did not finish here; homeinv check undoes it";
}

JournalRecovery recover_journal(FileSystem& fs, const std::filesystem::path& dir,
                                const std::vector<std::string>& files,
                                const std::vector<std::filesystem::path>& lock_paths) {
    JournalRecovery r;
    const std::filesystem::path journal = dir / kJournalName;
    std::unique_ptr<File> held;  // the journal's lock, while it is played back
    {
        IoStatus st = fs.open(journal, OpenMode::ReadWrite, &held);
        if (st.error == ENOENT) return r;
        r.found = true;
        if (st.ok()) {
            r.change = change_of(*held);
            st = held->lock();
        }
        if (st.error == EWOULDBLOCK) {
            r.in_use = true;
            r.message =
                with_article(r.change) + " is running in this folder (" + kJournalName + " is its own)";
            return r;
        }
        if (!st.ok()) {
            r.error = st.error;
            r.message = std::string(kJournalName) + ": cannot be read: " + os_error_text(st.error);
            return r;
        }
    }
    std::vector<std::unique_ptr<File>> locks;
    for (const auto& p : lock_paths) {
        std::unique_ptr<File> f;
        IoStatus st = fs.open(p, OpenMode::ReadWrite, &f);
        if (st.error == ENOENT) continue;
        if (st.ok()) st = f->lock();
        if (st.error == EWOULDBLOCK) {
            r.in_use = true;
            r.message =
                "another program is changing the files (" + std::string(kJournalName) + " is its own)";
            return r;
        }
        if (!st.ok()) {
            r.error = st.error;
            r.message = p.filename().string() +
                        ": cannot be locked to undo an unfinished change: " + os_error_text(st.error);
            return r;
        }
        locks.push_back(std::move(f));
    }
    const std::string unfinished = with_article(r.change) + " that did not finish";
    PlayBack done;
    IoStatus st = play_back(fs, dir, journal, files, nullptr, MadeFiles::MoveAside, &done);
    if (st.ok() && !done.fault.empty()) {
        // Not ours to play: it is set aside whole, never played and never removed.
        held.reset();
        std::string kept;
        st = move_aside(fs, journal, "refused", &kept);
        if (st.ok()) st = fs.sync_dir(dir);
        r.refused = true;
        r.set_aside = kept;
        r.message = std::string(kJournalName) + " was not played back: " + done.fault +
                    (st.ok() ? "; it is kept as " + kept
                             : "; it could not be set aside (" + std::string(os_error_text(st.error)) + ")");
        if (!st.ok()) r.error = st.error;
        return r;
    }
    if (!st.ok()) {
        r.error = st.error;
        r.message = unfinished + " could not be undone: " + os_error_text(st.error) + " (" + kJournalName +
                    " is kept; try again)";
        return r;
    }
    r.rolled_back = done.undid;
    r.message = done.undid ? unfinished + " was undone: the files are as they were before it"
                           : unfinished + " had changed nothing";
    for (std::size_t i = 0; i < done.aside.size(); ++i)
        r.message += (i == 0 ? "; the files it had made are kept as " : ", ") + done.aside[i];
    return r;
}

}  // namespace homeinv::data
