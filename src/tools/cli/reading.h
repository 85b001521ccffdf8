// The folder's files for a command that only reads them: read-only and without the lock, so a running
// homeinv may go on working meanwhile.
#pragma once

#include <memory>

#include "data/change.h"
#include "tools/cli/context.h"

namespace homeinv::tools {

// A read-only change over ctx's folder, to open() with the files the command reads.
std::unique_ptr<data::Change> reader(const CommandContext& ctx);

}  // namespace homeinv::tools
