/*
 * Makes the bare file writes of one record change and of a whole key rebuild, and reads a file
 * from end to end. CommitFloor keeps two descriptors open for its lifetime, and a commit syncs the
 * data file before it touches the key file. build_floor reads the slots into entries, sorts them,
 * works out the tree's shape from the leaves up and then writes it from the root down through
 * Writer. Failed system calls throw through fail(), except in child_read, which prints the error
 * and returns 1.
 */
#include "floors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace homeinv::bench {

namespace {

constexpr std::size_t kNode = 512;
constexpr std::size_t kKeyLength = 60;
constexpr std::size_t kEntryLength = kKeyLength + 4;
// Entries start at byte 13 of a node, which leaves 512 - 13 = 499 bytes. 499 / 64 gives 7, and 13
// + 7 * 64 = 461, so the last 51 bytes of a node stay zero.
constexpr std::size_t kMaxEntries = 499 / kEntryLength;  // 7
constexpr std::size_t kSlotLength = 81;
constexpr std::size_t kFirstSlot = 224;

// Reads errno itself, so it has to come straight after the failed call, before another call can
// change errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

int open_or_fail(const std::filesystem::path& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) fail("open " + p.string());
    return fd;
}

// A short write counts as a failure and is not retried. pwrite takes its own offset, so slots,
// nodes and headers can be written in any order.
void pwrite_all(int fd, const void* buf, std::size_t n, off_t at) {
    if (::pwrite(fd, buf, n, at) != static_cast<ssize_t>(n)) fail("pwrite");
}

// Least significant byte first, whatever the machine's own order: 300 becomes 2C 01 00 00.
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
std::uint32_t get32(const unsigned char* p) {
    // Each byte is widened before the shift; as a plain int, a top byte of 128 or more shifted by
    // 24 would not fit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Entry {
    std::array<unsigned char, kKeyLength> key;
    std::uint32_t recno;
};
// The struct must have no padding. In the file the number comes before the key, so entries are
// written field by field, not copied whole.
static_assert(sizeof(Entry) == kEntryLength);

// Buffered sequential writer.
class Writer {
  public:
    explicit Writer(int fd) : fd_(fd) { buf_.reserve(kBuffer); }
    void put(const unsigned char* p, std::size_t n) {
        // Flushing first keeps the buffer within its reserved 1 MiB, which holds 2048 nodes of 512
        // bytes.
        if (buf_.size() + n > kBuffer) flush();
        buf_.insert(buf_.end(), p, p + n);
    }
    void flush() {
        std::size_t done = 0;
        // write may take fewer bytes than offered, so the loop goes on from done. A result of 0 is
        // treated as an error, or the loop could spin forever.
        while (done < buf_.size()) {
            ssize_t w = ::write(fd_, buf_.data() + done, buf_.size() - done);
            if (w <= 0) fail("write");
            done += static_cast<std::size_t>(w);
        }
        buf_.clear();
    }

  private:
    static constexpr std::size_t kBuffer = 1 << 20;
    int fd_;
    std::vector<unsigned char> buf_;
};

}  // namespace

CommitFloor::CommitFloor(const std::filesystem::path& data_copy, const std::filesystem::path& key_copy,
                         bool data_only)
    : data_only_(data_only) {
    // Without O_CREAT both copies must already exist.
    data_fd_ = open_or_fail(data_copy, O_RDWR);
    key_fd_ = open_or_fail(key_copy, O_RDWR);
    struct stat st {};
    if (::fstat(key_fd_, &st) != 0) fail("fstat");
    // The first block of the key file is its header, so the nodes are one fewer than the blocks:
    // 4096 bytes are 8 blocks and 7 nodes.
    nodes_ = static_cast<std::uint32_t>(st.st_size / static_cast<off_t>(kNode)) - 1;
}

CommitFloor::~CommitFloor() {
    if (data_fd_ >= 0) ::close(data_fd_);
    if (key_fd_ >= 0) ::close(key_fd_);
}

void CommitFloor::commit(std::uint32_t slot, std::uint32_t node) {
    unsigned char slot_bytes[kSlotLength];
    unsigned char data_header[85];
    unsigned char node_bytes[kNode];
    unsigned char key_header[35];
    // Wraps from 255 to 0. Two commits in a row still write different bytes, so no write repeats
    // what the one before it left there.
    ++stamp_;
    std::memset(slot_bytes, 'a' + stamp_ % 26, sizeof slot_bytes);
    // The letters from 'p' on contain the 0x10 bit that build_floor reads as deleted; 0x01 keeps
    // that bit clear.
    slot_bytes[0] = 0x01;
    std::memset(data_header, stamp_, sizeof data_header);
    std::memset(node_bytes, stamp_, sizeof node_bytes);
    std::memset(key_header, stamp_, sizeof key_header);

    // Slot 3 goes to 224 + 2 * 81 = 386. Slot 0 is not valid, since slot - 1 is unsigned and would
    // wrap.
    pwrite_all(data_fd_, slot_bytes, sizeof slot_bytes,
               static_cast<off_t>(kFirstSlot + (slot - 1) * kSlotLength));
    pwrite_all(data_fd_, data_header, sizeof data_header, 0);
    // This sync comes before any key write, so a node cannot reach the disk ahead of the record it
    // belongs to.
    if ((data_only_ ? ::fdatasync(data_fd_) : ::fsync(data_fd_)) != 0) fail("fsync");
    pwrite_all(key_fd_, node_bytes, sizeof node_bytes, static_cast<off_t>(node) * static_cast<off_t>(kNode));
    pwrite_all(key_fd_, key_header, sizeof key_header, 0);
    if ((data_only_ ? ::fdatasync(key_fd_) : ::fsync(key_fd_)) != 0) fail("fsync");
}

FloorBuild build_floor(const std::filesystem::path& data_file, const std::filesystem::path& key_file) {
    // Read the slots.
    int in = open_or_fail(data_file, O_RDONLY);
    unsigned char header[85];
    if (::pread(in, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) fail("read header");
    std::uint32_t slots = get32(header + 5);
    std::uint32_t first = get32(header + 21);

    std::vector<Entry> entries;
    entries.reserve(slots);
    // 12945 * 81 = 1,048,545, the most whole slots that fit in 1 MiB, so no slot is split between
    // two chunks.
    constexpr std::size_t kChunkSlots = 12945;  // about 1 MiB
    std::vector<unsigned char> chunk(kChunkSlots * kSlotLength);
    for (std::uint32_t done = 0; done < slots;) {
        std::size_t want = std::min<std::size_t>(kChunkSlots, slots - done);
        std::size_t bytes = want * kSlotLength;
        // The product is taken in off_t; in 32 bits it would wrap after about 53 million slots.
        off_t at = static_cast<off_t>(first) + static_cast<off_t>(done) * static_cast<off_t>(kSlotLength);
        std::size_t got = 0;
        while (got < bytes) {
            ssize_t r = ::pread(in, chunk.data() + got, bytes - got, at + static_cast<off_t>(got));
            // A result of 0 means the file ends before the slot count in its header is reached;
            // that fails instead of giving a partial key.
            if (r <= 0) fail("read slots");
            got += static_cast<std::size_t>(r);
        }
        for (std::size_t i = 0; i < want; ++i) {
            const unsigned char* s = chunk.data() + i * kSlotLength;
            if (s[0] & 0x10) continue;  // deleted
            Entry e;
            bool blank = true;
            for (std::size_t k = 0; k < kKeyLength; ++k) {
                unsigned char c = s[5 + k];
                if (c != ' ') blank = false;
                e.key[k] = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
            }
            // A record with room and item both blank gets no entry, so n can be smaller than the
            // number of live slots.
            if (blank) continue;
            // Record numbers count every slot from 1, deleted and blank ones too: the first slot
            // of the second chunk is 12945 + 0 + 1 = 12946.
            e.recno = done + static_cast<std::uint32_t>(i) + 1;
            entries.push_back(e);
        }
        done += static_cast<std::uint32_t>(want);
    }
    ::close(in);

    // Equal keys go by record number. That makes the order total, so std::sort, which is not
    // stable, has only one possible result.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        int c = std::memcmp(a.key.data(), b.key.data(), kKeyLength);
        return c != 0 ? c < 0 : a.recno < b.recno;
    });

    // Shape: level 0 the leaves, the last level the root.
    const std::size_t n = entries.size();
    // Each level is the one below divided by 7, rounded up: 100 entries give 15 leaves, then 3
    // nodes, then the root. No entries still give one empty leaf as root.
    std::vector<std::size_t> count{std::max<std::size_t>(1, (n + kMaxEntries - 1) / kMaxEntries)};
    while (count.back() > 1) count.push_back((count.back() + kMaxEntries - 1) / kMaxEntries);
    const std::size_t levels = count.size();
    std::vector<std::size_t> base(levels);  // node number of the first node of each level
    std::size_t next = 1;
    // Numbers run from the root down: in the example with 100 entries the root is 1, the middle
    // level 2 to 4 and the leaves 5 to 19.
    for (std::size_t l = levels; l-- > 0;) {
        base[l] = next;
        next += count[l];
    }
    const std::size_t total = next - 1;
    // High key of every node, level by level from the leaves.
    std::vector<std::vector<const unsigned char*>> high(levels);
    // These pointers lead into entries, which must not grow or be reordered from here on. The min
    // covers a last node that is not full.
    if (n > 0) {
        for (std::size_t j = 0; j < count[0]; ++j)
            high[0].push_back(entries[std::min((j + 1) * kMaxEntries, n) - 1].key.data());
        for (std::size_t l = 1; l < levels; ++l)
            for (std::size_t j = 0; j < count[l]; ++j)
                high[l].push_back(high[l - 1][std::min((j + 1) * kMaxEntries, count[l - 1]) - 1]);
    }

    int out = open_or_fail(key_file, O_WRONLY | O_CREAT | O_TRUNC);
    Writer w(out);
    unsigned char block[kNode];
    std::memset(block, 0, kNode);
    put32(block + 0, 1);
    put32(block + 4, static_cast<std::uint32_t>(n));
    put32(block + 8, static_cast<std::uint32_t>(total));
    put32(block + 12, static_cast<std::uint32_t>(total));
    put32(block + 16, n ? entries[n - 1].recno : 0);
    put32(block + 20, n ? entries[0].recno : 0);
    block[28] = 0x30;
    block[29] = static_cast<unsigned char>(kMaxEntries);
    block[30] = 2;
    put16(block + 31, static_cast<std::uint16_t>(kEntryLength));
    put16(block + 33, static_cast<std::uint16_t>(levels));
    w.put(block, kNode);
    // Writer only appends, so nodes must come in number order for node k to land at byte k * 512.
    for (std::size_t l = levels; l-- > 0;) {
        const std::size_t below = l == 0 ? n : count[l - 1];
        for (std::size_t j = 0; j < count[l]; ++j) {
            std::memset(block, 0, kNode);
            std::size_t from = j * kMaxEntries;
            std::size_t to = std::min(from + kMaxEntries, below);
            block[0] = static_cast<unsigned char>(to > from ? to - from : 0);
            // Next node, previous node and parent, with 0 for none. In the example leaf j = 8 is
            // node 13, with neighbours 14 and 12 and parent 2 + 8 / 7 = 3.
            put32(block + 1, j + 1 < count[l] ? static_cast<std::uint32_t>(base[l] + j + 1) : 0);
            put32(block + 5, j > 0 ? static_cast<std::uint32_t>(base[l] + j - 1) : 0);
            put32(block + 9, l + 1 < levels ? static_cast<std::uint32_t>(base[l + 1] + j / kMaxEntries) : 0);
            unsigned char* e = block + 13;
            for (std::size_t i = from; i < to; ++i, e += kEntryLength) {
                // A leaf entry points to a record; an entry higher up points to a child node and
                // repeats the highest key found below it.
                if (l == 0) {
                    put32(e, entries[i].recno);
                    std::memcpy(e + 4, entries[i].key.data(), kKeyLength);
                } else {
                    put32(e, static_cast<std::uint32_t>(base[l - 1] + i));
                    std::memcpy(e + 4, high[l - 1][i], kKeyLength);
                }
            }
            w.put(block, kNode);
        }
    }
    // Writer does not flush when destroyed, so without this call the last nodes would be missing
    // from the file, and fsync must come after it.
    w.flush();
    if (::fsync(out) != 0) fail("fsync");
    ::close(out);
    return {n, total, static_cast<int>(levels)};
}

int child_read(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "--child-read: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<unsigned char> buf(std::size_t{1} << 20);
    unsigned long long total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        // A read interrupted by a signal is tried again, not reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::fprintf(stderr, "--child-read: read %s: %s\n", file.c_str(), std::strerror(errno));
            return 1;
        }
        if (got == 0) break;
        total += static_cast<unsigned long long>(got);
    }
    ::close(fd);
    std::printf("bytes %llu\n", total);
    return 0;
}

}  // namespace homeinv::bench
