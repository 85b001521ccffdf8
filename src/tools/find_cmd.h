// homeinv find [--csv] [-o FILE] [--] TEXT...
#pragma once

#include <string>
#include <vector>

#include "tools/commands.h"

namespace homeinv::tools {

// Lists the items whose room, item or serial number holds every TEXT (letter case and accents ignored),
// in key order: an aligned table with the values through the value picture and a last line with the count
// and the total value, or with --csv the rows of `homeinv export items`.  Exit code as grep's: 0 something
// matched, 1 nothing did, 2 a usage error or a failure.  The folder is only read.
int run_find(const CommandContext&, const std::vector<std::string>& args);

}  // namespace homeinv::tools
