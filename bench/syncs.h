// Counts the calls of fsync and fdatasync (and of pread) made by this process, by whatever code makes
// them (the keyed files, SQLite, the floors).  The counters sit in front of the C library's functions.
#pragma once

#include <cstdint>

namespace homeinv::bench {

std::uint64_t sync_count();

// The calls of pread made by this process: how many times a read operation went to the file system.
std::uint64_t pread_count();

// While one of these lives, fsync and fdatasync return at once without syncing or counting: for making
// the data sets, which need not be durable.
class SyncsOff {
  public:
    SyncsOff();
    ~SyncsOff();
    SyncsOff(const SyncsOff&) = delete;
    SyncsOff& operator=(const SyncsOff&) = delete;
};

}  // namespace homeinv::bench
