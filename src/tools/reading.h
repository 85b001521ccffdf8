// Opening the folder's files for a command that only reads them: read-only and without the lock, so a
// running homeinv may go on working meanwhile.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "data/files.h"
#include "tools/commands.h"

namespace homeinv::tools {

// The files opened, or nothing with *error set ("ITEM.DAT: FILE NOT FOUND", or a key that miscounts its
// records, with the way out where there is one).  Any error of the keyed files afterwards is a
// data::FatalError, for describe_fatal().
std::unique_ptr<data::Database> open_to_read(const CommandContext& ctx,
                                             std::initializer_list<data::FileId> files, std::string* error);

}  // namespace homeinv::tools
