// homeinv report inventory|serials [--format printer|text|csv|html] [-o FILE]
#pragma once

#include <string>
#include <vector>

#include "tools/commands.h"

namespace homeinv::tools {

// Prints one of the two lists without the screen (no confirmation and no keyboard), to standard output or
// to FILE: byte for byte as the printer receives it (the reset CR first), the default unless standard
// output is a terminal; as UTF-8 text, the default on a terminal; or as CSV or HTML (report_formats.h).
// The folder is only read.
int run_report(const CommandContext&, const std::vector<std::string>& args);

}  // namespace homeinv::tools
