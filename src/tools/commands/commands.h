// The companion commands (`homeinv check`, `homeinv export`, `homeinv import` ...), run on the files of one
// folder.  main() parses the command name and passes the words after it; each command returns the exit
// code: 0 done, 1 a fault found or the work failed (said on err), 2 a usage error.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/context.h"

namespace homeinv::tools {

// homeinv check [--repair] [--strict]
int run_check(const CommandContext&, const std::vector<std::string>& args);
// homeinv export items|rooms [-o FILE]
int run_export(const CommandContext&, const std::vector<std::string>& args);
// homeinv import items|rooms FILE [--all | --sync [--allow-empty]] [--dry-run]
int run_import(const CommandContext&, const std::vector<std::string>& args);
// homeinv backup [DIR] [--keep N]
int run_backup(const CommandContext&, const std::vector<std::string>& args);
// homeinv restore BACKUP
int run_restore(const CommandContext&, const std::vector<std::string>& args);
// homeinv rename-room OLD NEW [--exact]
int run_rename_room(const CommandContext&, const std::vector<std::string>& args);

// homeinv find [--csv] [-o FILE] [--] TEXT...
// Lists the items whose room, item or serial number holds every TEXT (letter case and accents ignored),
// in key order: an aligned table with the values through the value picture and a last line with the count
// and the total value, or with --csv the rows of `homeinv export items`.  Exit code as grep's: 0 something
// matched, 1 nothing did, 2 a usage error or a failure.  The folder is only read.
int run_find(const CommandContext&, const std::vector<std::string>& args);

// homeinv report inventory|serials [--format printer|text|csv|html] [-o FILE]
// Prints one of the two lists without the screen (no confirmation and no keyboard), to standard output or
// to FILE: byte for byte as the printer receives it (the reset CR first), the default unless standard
// output is a terminal; as UTF-8 text, the default on a terminal; or as CSV or HTML (report_formats.h).
// The folder is only read.
int run_report(const CommandContext&, const std::vector<std::string>& args);

// homeinv summary [--csv] [-o FILE]
// A table of the rooms in room order: how many items each holds, their total value and its share of the
// whole, then the grand total.  Rooms are told apart ignoring letter case, as the keys compare them, and
// named as the room list spells them (a room only the items name, as its first item spells it); rooms
// of the list without items are there with nothing.  --csv writes the same as CSV:
//   kind,room,items,value,share_percent
// kind "room" for a room, "total" for the last row; the share with one decimal, empty when the whole is
// 0.  The folder is only read.
int run_summary(const CommandContext&, const std::vector<std::string>& args);

}  // namespace homeinv::tools
