// Helpers shared by the companion commands: file names, opening the two files, error lines.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/change.h"
#include "data/files.h"
#include "tools/cli/context.h"

namespace homeinv::tools {

// The inventory's file names and the messages about them live with the files.
using data::data_file_name;
using data::describe_error;
using data::describe_fatal;
using data::key_count_fault;
using data::key_file_name;
using data::unreadable_record;

// Folds a to z to A to Z, as the case-insensitive keys compare text.
std::string fold_case(std::string_view text);

using data::count_of;  // "1 item", "3 items"

// How to run homeinv on the files of `dir`, for the commands a message names: "homeinv", or "homeinv -C
// DIR" when `dir` is not the current folder ("." or empty).
std::string homeinv_in(const std::filesystem::path& dir);

// Undoes what a change cut short by a crash left behind (its journal), saying so on ctx.err as
// "COMMAND: ...".  With `may_write` false the files are not touched: a journal found is only reported.
// A journal refused (not the inventory's: set aside, never played) is followed by a check of the files,
// unless the command `checks_itself`.  Returns false when the files must not be used now: the journal
// belongs to a change still running, undoing it failed, or the files beside a refused one have faults.
bool settle_unfinished_change(const CommandContext& ctx, std::string_view command, bool may_write = true,
                              bool checks_itself = false);

}  // namespace homeinv::tools
