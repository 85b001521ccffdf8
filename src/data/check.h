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

// The repair of one file, as far as it went: the lines saying what it did, and the error code that
// stopped it (0 when it finished).
struct RepairResult {
    FileId file = FileId::ITEM;
    int code = 0;
    std::vector<std::string> done;  // "ITEM.DAT: copied to ITEM.DAT.damaged as it was", ...
};

// Repairs each file in turn, having first taken every one's data file for writing under its lock: a
// folder in use stops the repair before anything is written, and the result is FILE IN USE with no
// file touched.  For each file: when its header counters or free chain disagree with the slots (or it
// carries a busy marker or lock bit, which no program holds while we hold the lock), the data file is
// copied aside first, to a new file named in the result, and then its counters and free chain are
// rebuilt from the slots, every active record kept; then its key files are rebuilt (BUILD).  A file with
// a fault no repair mends (its header or descriptors) is left as it is, its result carrying the code.
// Faults nothing handles throw FatalError.
int repair_files(const std::filesystem::path& dir, const std::vector<FileId>& files, FileSystem* fs,
                 std::vector<RepairResult>* results);
// The same for one file: its result (FILE IN USE when the lock is held).
RepairResult repair_files(const std::filesystem::path& dir, FileId file, FileSystem* fs = nullptr);

}  // namespace homeinv::data
