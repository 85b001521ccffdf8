// The words after a companion command's name, read in the forms every command takes:
//   --help (or -h)                       the command's usage on standard output, exit 0
//   --                                   ends the options: every later word is an operand, even "-x"
//   --name, -n                           a flag
//   --name VALUE, --name=VALUE           an option with a value; for the short form also -n VALUE, -nVALUE
//   -                                    an operand (standard input or output, where a command takes it)
// Options and operands may come in any order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli/context.h"

namespace homeinv::tools {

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
    // The word is the output option, -o or --output, in any of its forms: the file goes to *file.  A
    // missing file or a second output sets *problem.
    bool output(std::optional<std::filesystem::path>* file, std::string* problem);

  private:
    const std::vector<std::string>& args_;
    std::size_t at_ = 0;
    bool started_ = false;
    bool after_dashes_ = false;
    bool missing_ = false;
};

// What a command prints for a usage error: "homeinv COMMAND: MESSAGE", then its usage line (the first
// line of `help`) and where to read more, on ctx.err.  Returns 2, the exit code of a usage error.
int usage_error(const CommandContext& ctx, std::string_view command, const std::string& message,
                std::string_view help);
// The command's help text on ctx.out.  Returns 0.
int show_help(const CommandContext& ctx, std::string_view help);

}  // namespace homeinv::tools
