#include "tools/cli/command_args.h"

#include <algorithm>

#include "tools/cli/output.h"

namespace homeinv::tools {

namespace {

// The command's help text on ctx.out.  Returns 0.
int show_help(const CommandContext& ctx, std::string_view help) {
    ctx.out << help;
    if (!help.empty() && help.back() != '\n') ctx.out << "\n";
    ctx.out.flush();
    return 0;
}

}  // namespace

bool ArgReader::next() {
    missing_ = false;
    if (started_) ++at_;
    started_ = true;
    if (!after_dashes_ && at_ < args_.size() && args_[at_] == "--") {
        after_dashes_ = true;
        ++at_;
    }
    return at_ < args_.size();
}

bool ArgReader::is_option() const {
    const std::string& w = word();
    return !after_dashes_ && w.size() > 1 && w[0] == '-';
}

bool ArgReader::flag(std::string_view long_name, std::string_view short_name) const {
    if (!is_option()) return false;
    return word() == long_name || (!short_name.empty() && word() == short_name);
}

bool ArgReader::option(std::string_view long_name, std::string_view short_name, std::string* value) {
    if (!is_option()) return false;
    const std::string& w = word();
    std::string_view attached;
    bool has_attached = false;
    if (w.size() > long_name.size() && w.compare(0, long_name.size(), long_name) == 0 &&
        w[long_name.size()] == '=') {
        attached = std::string_view(w).substr(long_name.size() + 1);
        has_attached = true;
    } else if (!short_name.empty() && w.size() > short_name.size() &&
               w.compare(0, short_name.size(), short_name) == 0) {
        attached = std::string_view(w).substr(short_name.size());
        has_attached = true;
    } else if (w != long_name && (short_name.empty() || w != short_name)) {
        return false;
    }
    if (has_attached) {
        *value = std::string(attached);
        return true;
    }
    if (at_ + 1 >= args_.size()) {
        missing_ = true;
        return true;
    }
    *value = args_[++at_];
    return true;
}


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
