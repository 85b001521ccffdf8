// Playing a journal back: the same process undoing its own change, or the next program undoing one that
// a crash cut short.  A journal found on the disk is read as untrusted input (see journal.h).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "data/bytes.h"
#include "data/journal.h"
#include "data/journal_format.h"
#include "data/status.h"

namespace homeinv::data {

using namespace journal_format;

namespace {

// Reads exactly n bytes or says why not (EIO for a file that ends early).
IoStatus read_exact(File& f, std::uint64_t offset, void* buf, std::size_t n) {
    std::size_t got = 0;
    IoStatus st = f.read_at(offset, buf, n, &got);
    if (!st.ok()) return st;
    return got == n ? IoStatus{} : IoStatus{EIO};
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

}  // namespace

namespace journal_format {

// The checks first, then the writes: see journal_format.h.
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

}  // namespace journal_format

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
