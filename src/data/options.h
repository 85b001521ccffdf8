// How a Database reaches its files: the folder, the file system, read-only or not, the clock, and BUILD's
// run size.  Below both the Database and the keyed files it hands these to.
#pragma once

#include <cstddef>
#include <filesystem>

#include "data/stamp.h"

namespace homeinv::data {

class FileSystem;  // data/fs.h: the narrow file interface, which tests wrap to inject faults

struct DatabaseOptions {
    std::filesystem::path dir = ".";    // the folder holding ITEM.DAT, LOCATION.DAT and their key files
    FileSystem* fs = nullptr;           // nullptr: the real file system
    bool read_only = false;             // companion commands that only read: open read-only, take no lock
    Clock clock = {};                   // change stamps; empty: the machine's local clock
    std::size_t build_run_entries = 0;  // BUILD sorts this many entries per run (0: as many as fit in 32 MiB)
    std::size_t read_ahead_entries = 0;  // records read ahead at once (0: 65,536)
};

}  // namespace homeinv::data
