// The floors: the least work a store on these two files could do for a change and for a rebuild of the
// item key, written directly with system calls.  homeinv's figures are measured against them.
#pragma once

#include <cstdint>
#include <filesystem>

namespace homeinv::bench {

// A bare two-file commit: an 81-byte slot and the 85-byte header of the data file, fsync; a 512-byte
// node and the 35-byte header of the key file, fsync.  Works on copies of homeinv's two files, so that
// the writes land in blocks of the same kind (allocated, or appended at the end).
class CommitFloor {
  public:
    // With data_only, the commits use fdatasync in place of fsync (no wait for the change times).
    CommitFloor(const std::filesystem::path& data_copy, const std::filesystem::path& key_copy,
                bool data_only = false);
    ~CommitFloor();
    CommitFloor(const CommitFloor&) = delete;
    CommitFloor& operator=(const CommitFloor&) = delete;

    // Writes slot `slot` (1-based) and node `node` (1-based) with their headers.
    void commit(std::uint32_t slot, std::uint32_t node);
    std::uint32_t nodes() const { return nodes_; }

  private:
    int data_fd_ = -1;
    int key_fd_ = -1;
    std::uint32_t nodes_ = 0;
    bool data_only_ = false;
    std::uint8_t stamp_ = 0;
};

struct FloorBuild {
    std::uint64_t entries = 0;
    std::uint64_t nodes = 0;
    int depth = 0;
};

// Rebuilds the item key of the data file `data_file` into `key_file` the simplest fast way: read the
// slots, sort the (key, record number) pairs in memory, write the full nodes top level first, fsync.
// The result is the key file a rebuild must produce, byte for byte.
FloorBuild build_floor(const std::filesystem::path& data_file, const std::filesystem::path& key_file);

// The child mode --child-read FILE: the floor of a search of the data file, a read of it from start to
// end in 1 MiB pieces and nothing else.  Prints "bytes N", the bytes read; returns the exit code.
int child_read(const std::filesystem::path& file);

}  // namespace homeinv::bench
