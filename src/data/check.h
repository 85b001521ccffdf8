// The integrity check of a data file and its key files, and the repair that rebuilds what disagrees.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "data/record.h"

namespace homeinv::data {

class FileSystem;

// Reads the file's data and key files (read-only, without the lock) and returns one line per fault,
// each naming the file, the slot or node, and the fault; empty when everything agrees.  Checked: the
// header counters against the slots, the free chain (no loop, exactly the deleted slots), every tree
// invariant (see keyfile.h), the header marks, and the key entries against the active non-blank records
// (each exactly once).
std::vector<std::string> check_files(const std::filesystem::path& dir, FileId file, FileSystem* fs = nullptr);

// Takes the files for writing, puts the data file's counters and free chain right when they disagree
// with the slots, then rebuilds the key files (BUILD).  Returns 0 or the error code that stopped it;
// faults nothing handles throw FatalError.
int repair_files(const std::filesystem::path& dir, FileId file, FileSystem* fs = nullptr);

}  // namespace homeinv::data
