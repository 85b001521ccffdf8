// The words after a command's name, taken apart by the conventions every command follows:
//
//   -h, --help                        the command's usage on standard output, exit code 0
//   --                                the end of the options: every word after it is an operand
//   -o FILE, -oFILE, --output FILE, --output=FILE
//                                     where the data goes; "-" is standard output (the default)
//   --NAME VALUE, --NAME=VALUE        an option with a value, for the names the command takes
//   --NAME                            a switch, for the names the command takes
//
// Any other word that begins with "-" (except "-" itself) is an unknown option; every other word is an
// operand, in order.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace homeinv::tools {

struct CommandSyntax {
    std::vector<std::string_view> switches = {};  // "--csv"
    std::vector<std::string_view> valued = {};    // "--format"
    bool output = true;                           // -o and --output are taken
};

struct CommandArgs {
    bool help = false;
    std::optional<std::filesystem::path> output;  // empty: standard output
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> switches;
    std::vector<std::string> operands;

    bool has(std::string_view name) const { return switches.count(name) != 0; }
    std::optional<std::string> value(std::string_view name) const;
};

// False with *error set ("unknown option '--x'", "-o needs a file name", "--format given twice").
bool parse_command_args(const std::vector<std::string>& args, const CommandSyntax& syntax, CommandArgs* out,
                        std::string* error);

}  // namespace homeinv::tools
