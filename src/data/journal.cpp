#include "data/journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "data/bytes.h"
#include "data/journal_format.h"
#include "data/status.h"

namespace homeinv::data {

using namespace journal_format;

namespace {

std::uint64_t new_salt() {
    std::random_device rd;
    std::uint64_t s = (std::uint64_t{rd()} << 32) ^ rd();
    return s ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::vector<std::uint8_t> header_bytes(const JournalHeader& h) {
    std::vector<std::uint8_t> out;
    out.reserve(64 + h.change.size() + h.files.size() * 32);
    out.insert(out.end(), kMagic, kMagic + 8);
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

}  // namespace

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

}  // namespace homeinv::data
