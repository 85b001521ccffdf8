// The integrity check of a data file and its key files, and the repair that rebuilds what disagrees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/record.h"

namespace homeinv::data {

class FileSystem;

// What the check found in one data file and its key files, one line per finding, each naming the file,
// the slot or node, and what is wrong: "ITEM.DAT: header: deleted count 7, the slots hold 0".
struct CheckReport {
    // Faults: the program refuses the file (OPEN's checks, each saying so), or its parts disagree.
    std::vector<std::string> data_faults;  // of the data file: "ITEM.DAT: ..."
    std::vector<std::string> key_faults;   // of the key files, which a rebuild from the data file mends
    // What the format does not allow but the program copes with: "ITEM.DAT: warning: ...".
    std::vector<std::string> warnings;
    bool data_missing = false;
    bool key_missing = false;
    // Every data fault is one the repair mends: the header's counters, the free chain, a busy marker or
    // lock bit left behind.
    bool data_mendable = true;

    bool sound() const { return data_faults.empty() && key_faults.empty(); }
};

// Told now and then how far the check has come: the file being read, the slots or entries done, of how
// many.
using CheckProgress = std::function<void(std::string_view file, std::uint64_t done, std::uint64_t total)>;

// Reads the file's data and key files (read-only, without the lock).  Checked, in this order: OPEN's
// checks of the data file; the slots (status bits) against the header counters and the free chain (no
// loop, exactly the deleted slots); the header and descriptor bytes against the declaration; OPEN's
// checks of each key file; every tree invariant (see keyfile.h) and the header marks; the key entries
// against the active non-blank records (each exactly once).  The state kept per slot is a hash of each
// key value and a few bits, so that a file of a million records is checked in a few MiB.
CheckReport check_report(const std::filesystem::path& dir, FileId file, FileSystem* fs = nullptr,
                         const CheckProgress& progress = {});

// The faults of check_report, the data file's then the key files'; empty when the program takes the
// files and everything agrees (warnings aside).
std::vector<std::string> check_files(const std::filesystem::path& dir, FileId file, FileSystem* fs = nullptr);

// Takes the files for writing, puts the data file's counters and free chain right when they disagree
// with the slots, then rebuilds the key files (BUILD).  Returns 0 or the error code that stopped it;
// faults nothing handles throw FatalError.
int repair_files(const std::filesystem::path& dir, FileId file, FileSystem* fs = nullptr);

}  // namespace homeinv::data
