// BUILD of a key file: KeyFile::build and the sort it runs.
//
// BUILD reads every record once, sorts the (key value, record number) pairs and writes the packed tree a
// level at a time in large writes, then the header, and syncs once.  The pairs are sorted in memory when
// they fit in the sort budget; otherwise sorted runs go to the .KTP work file and are merged from there.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <queue>
#include <vector>

#include "data/keyfile.h"

namespace homeinv::data {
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
            // Runs while a fault unwinds too, so it cannot throw.  A work file left behind does no harm:
            // the next BUILD that needs one empties it first.
            static_cast<void>(fs_.remove(work_));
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
