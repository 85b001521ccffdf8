// homeinv report inventory|serials [-o FILE]
#pragma once

#include <string>
#include <vector>

#include "tools/commands.h"

namespace homeinv::tools {

// Prints one of the two lists, byte for byte as the printer receives it (the reset CR first), to standard
// output or to FILE, without the screen: no confirmation and no keyboard.  The folder is only read.
int run_report(const CommandContext&, const std::vector<std::string>& args);

}  // namespace homeinv::tools
