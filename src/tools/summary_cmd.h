// homeinv summary [--csv] [-o FILE]
#pragma once

#include <string>
#include <vector>

#include "tools/commands.h"

namespace homeinv::tools {

// A table of the rooms in room order: how many items each holds, their total value and its share of the
// whole, then the grand total.  Rooms are told apart ignoring letter case, as the keys compare them, and
// named as the room list spells them (a room only the items name, as its first item spells it); rooms
// of the list without items are there with nothing.  --csv writes the same as CSV:
//   kind,room,items,value,share_percent
// kind "room" for a room, "total" for the last row; the share with one decimal, empty when the whole is
// 0.  The folder is only read.
int run_summary(const CommandContext&, const std::vector<std::string>& args);

}  // namespace homeinv::tools
