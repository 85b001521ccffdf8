// Making a backup folder of the inventory's files, for backup itself and for the commands that back the
// files up before they change them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "data/fs.h"

namespace homeinv::tools {

// Copies the inventory's files of `dir` that are there into a new backup folder in `root`, under a
// temporary name until complete.  The caller holds the files' locks.  Returns the folder made, or nothing
// with *error set.
std::optional<std::filesystem::path> copy_into_backup(data::FileSystem& fs, const std::filesystem::path& dir,
                                                      const std::filesystem::path& root, std::string* error);

}  // namespace homeinv::tools
