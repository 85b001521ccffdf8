// The folder's files for a command: read-only and without the lock for one that only reads them, so a
// running homeinv may go on working meanwhile; and their opening, which names a folder without them.
#pragma once

#include <initializer_list>
#include <memory>

#include "data/change.h"
#include "tools/cli/context.h"

namespace homeinv::tools {

// A read-only change over ctx's folder, to open() with the files the command reads.
std::unique_ptr<data::Change> reader(const CommandContext& ctx);

// change.open(files), missing files refused.  A data file that is not there is said with the folder and
// what makes it: "ITEM.DAT: FILE NOT FOUND: no inventory in /home/me; 'homeinv' starts one there (or
// 'homeinv import items FILE')", or, beside the other data file, "... in DIR; 'homeinv' makes it there".
data::Status open_inventory(const CommandContext& ctx, data::Change& change,
                            std::initializer_list<data::FileId> files);

}  // namespace homeinv::tools
