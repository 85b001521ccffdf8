// The companion commands (`homeinv check`, `homeinv export`, `homeinv import` ...), run on the files of one
// folder.  main() parses the command name and passes the words after it; each command returns the exit
// code: 0 done, 1 a fault found or the work failed (said on err), 2 a usage error.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace homeinv::data {
class FileSystem;
}

namespace homeinv::tools {

struct CommandContext {
    std::filesystem::path dir;  // the folder holding ITEM.DAT, LOCATION.DAT and their key files
    std::ostream& out;
    std::ostream& err;
    std::istream* in = nullptr;      // where `import ... -` reads; nullptr: standard input
    data::FileSystem* fs = nullptr;  // the keyed files' file interface; nullptr: the real one (tests wrap it)
};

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

}  // namespace homeinv::tools
