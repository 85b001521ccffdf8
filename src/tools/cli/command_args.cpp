#include "tools/cli/command_args.h"

#include <algorithm>

#include "tools/cli/args.h"
#include "tools/cli/output.h"

namespace homeinv::tools {

std::optional<std::string> CommandArgs::value(std::string_view name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// The words are read by ArgReader (the forms of --, -o and --NAME=VALUE are its); this says which
// options the command takes, and in its own words what is wrong.
data::Status parse_command_args(const std::vector<std::string>& args, const CommandSyntax& syntax,
                                CommandArgs* out) {
    auto takes = [](const std::vector<std::string_view>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    bool output_given = false;
    ArgReader r(args);
    while (r.next()) {
        if (!r.is_option()) {
            out->operands.push_back(r.word());
            continue;
        }
        if (r.is_help()) {
            out->help = true;
            continue;
        }
        const std::string word = r.word();
        std::string value;
        if (syntax.output && r.option("--output", "-o", &value)) {
            if (r.missing_value() || value.empty()) {
                return data::Status::error(word + " needs a file name (- for standard output)");
            }
            if (output_given) {
                return data::Status::error("-o given twice");
            }
            output_given = true;
            if (value == "-") {
                out->output.reset();
            } else {
                out->output = value;
            }
            continue;
        }
        const std::string name = word.substr(0, word.find('='));
        if (takes(syntax.valued, name) && r.option(name, {}, &value)) {
            if (out->values.count(name) != 0) {
                return data::Status::error(name + " given twice");
            }
            if (r.missing_value()) {
                return data::Status::error(name + " needs a value");
            }
            out->values[name] = value;
            continue;
        }
        if (takes(syntax.switches, word)) {
            out->switches.insert(word);
            continue;
        }
        return data::Status::error("unknown option '" + word + "'");
    }
    return {};
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& args, const CommandSyntax& syntax,
                                      CommandArgs* out) const {
    if (data::Status st = parse_command_args(args, syntax, out); !st.ok()) return usage_error(st.message());
    if (out->help) return show_help(ctx_, usage_);
    return std::nullopt;
}

// As every command says a mistake: the message, the usage line, where the whole help is.
int CommandLine::usage_error(const std::string& message) const {
    ctx_.err << name_ << ": " << visible(message) << "\n"
             << usage_.substr(0, usage_.find('\n')) << "\n"
             << "Try '" << name_ << " --help'.\n";
    return 2;
}

int CommandLine::fail(const std::string& message, int code) const {
    ctx_.err << name_ << ": " << visible(message) << "\n";
    return code;
}

}  // namespace homeinv::tools
