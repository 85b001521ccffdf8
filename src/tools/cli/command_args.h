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
// operand, in order.  A word the command does not take, option or operand, is said in one wording,
// "unexpected argument 'WORD'", with "; did you mean 'NEAR'?" when it nearly spells one the command takes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/status.h"
#include "tools/cli/context.h"

namespace homeinv::tools {

// The words one at a time, in the forms above, for parse_command_args: the one reader of the words.
class ArgReader {
  public:
    explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}

    // Moves to the next word (skipping the first "--"); false when there is none.
    bool next();
    const std::string& word() const { return args_[at_]; }
    // The word is an option: it starts with "-", is not "-" alone, and comes before "--".
    bool is_option() const;
    bool is_help() const { return is_option() && (word() == "--help" || word() == "-h"); }
    // The word is the flag `long_name` ("--all") or `short_name` ("-a"; empty for none).
    bool flag(std::string_view long_name, std::string_view short_name = {}) const;
    // The word is the option `long_name` / `short_name` with a value, which is put in *value; the value
    // of "--name VALUE" or "-n VALUE" is the next word, taken here.  False when the word is another;
    // true with missing_value() set when nothing follows.
    bool option(std::string_view long_name, std::string_view short_name, std::string* value);
    bool missing_value() const { return missing_; }

  private:
    const std::vector<std::string>& args_;
    std::size_t at_ = 0;
    bool started_ = false;
    bool after_dashes_ = false;
    bool missing_ = false;
};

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

// The words taken apart, or what is wrong with them ("unexpected argument '--x'", "-o needs a file
// name", "--format given twice").
data::Status parse_command_args(const std::vector<std::string>& args, const CommandSyntax& syntax,
                                CommandArgs* out);

// The one of `candidates` that `word` nearly spells, if one does: a slip of typing (a letter wrong,
// missing or extra, or two letters swapped; letter case and the number of leading dashes aside), one
// such slip in a word of 2 to 5 letters, two from 6 letters on.  The nearest wins, the first of equals.
std::optional<std::string_view> near_miss(std::string_view word,
                                          const std::vector<std::string_view>& candidates);
// "unexpected argument 'WORD'", and "; did you mean 'NEAR'?" for a near miss of one of `expected`; for an
// option, the name before any "=" is compared.
std::string unexpected_argument(std::string_view word, const std::vector<std::string_view>& expected = {});

// A command's name as its messages begin ("homeinv find") and its usage text, with the messages on the
// command's standard error (texts from the command line or the files shown as visible() makes them).
class CommandLine {
  public:
    CommandLine(const CommandContext& ctx, std::string_view name, std::string_view usage)
        : ctx_(ctx), name_(name), usage_(usage) {}

    // Parses the words: the exit code to end with (0 when the usage was asked for and written, 2 after a
    // mistake), or nothing when the command goes on.
    std::optional<int> parse(const std::vector<std::string>& args, const CommandSyntax& syntax,
                             CommandArgs* out) const;
    // "NAME: message" and the usage; returns 2.
    int usage_error(const std::string& message) const;
    // The usage error of an operand the command does not take (unexpected_argument()).
    int unexpected(std::string_view word, const std::vector<std::string_view>& expected = {}) const {
        return usage_error(unexpected_argument(word, expected));
    }
    // "NAME: message"; returns `code`.
    int fail(const std::string& message, int code = 1) const;
    std::string_view name() const { return name_; }

  private:
    const CommandContext& ctx_;
    std::string_view name_;
    std::string_view usage_;
};

}  // namespace homeinv::tools
