// Opening the folder's files for a command that only reads them: read-only and without the lock, so a
// running homeinv may go on working meanwhile.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "data/change.h"
#include "tools/cli/context.h"

namespace homeinv::tools {

// The files opened, or nothing with *error set ("ITEM.DAT: FILE NOT FOUND", with the way out where there
// is one).
std::unique_ptr<data::Change> open_to_read(const CommandContext& ctx, std::initializer_list<data::FileId> files,
                                           std::string* error);

}  // namespace homeinv::tools
