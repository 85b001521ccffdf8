/*
 * Sorts a command's words into operands, switches, valued options and an output path in one
 * left-to-right pass, stopping at the first mistake. The order of the tests matters, since each
 * branch relies on the earlier ones having taken their words. CommandLine::parse turns the result
 * into an exit code, or into nothing when the command should go on.
 */
#include "tools/command_args.h"

#include <algorithm>

#include "tools/output.h"

namespace homeinv::tools {

std::optional<std::string> CommandArgs::value(std::string_view name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

bool parse_command_args(const std::vector<std::string>& args, const CommandSyntax& syntax, CommandArgs* out,
                        std::string* error) {
    auto takes = [](const std::vector<std::string_view>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    bool output_given = false;
    // Shared by all the spellings of the output option, so "-o a --output=b" is refused as given
    // twice.
    auto set_output = [&](const std::string& file) {
        if (output_given) {
            *error = "-o given twice";
            return false;
        }
        output_given = true;
        if (file == "-") {
            out->output.reset();
        } else {
            out->output = file;
        }
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            out->operands.insert(out->operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 args.end());
            break;
        }
        // A lone "-" and an empty word are operands, and from here on the word has at least two
        // characters.
        if (a.size() < 2 || a[0] != '-') {
            out->operands.push_back(a);
            continue;
        }
        if (a == "-h" || a == "--help") {
            out->help = true;
            continue;
        }
        if (syntax.output && (a == "-o" || a == "--output")) {
            // Checked before ++i below, which consumes the file name as well.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                *error = a + " needs a file name (- for standard output)";
                return false;
            }
            if (!set_output(args[++i])) return false;
            continue;
        }
        if (syntax.output && a.rfind("--output=", 0) == 0) {
            if (a.size() == 9) {
                *error = "--output= needs a file name (- for standard output)";
                return false;
            }
            if (!set_output(a.substr(9))) return false;
            continue;
        }
        // A bare "-o" was handled above, so a name follows: "-oout.csv" gives "out.csv".
        if (syntax.output && a.rfind("-o", 0) == 0 && a.rfind("--", 0) != 0) {
            if (!set_output(a.substr(2))) return false;
            continue;
        }
        // Splits at the first "=" only: "--format=a=b" gives the name "--format" and the value
        // "a=b". Without "=", the name is the whole word.
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (a.rfind("--", 0) == 0 && takes(syntax.valued, name)) {
            if (out->values.count(name) != 0) {
                *error = name + " given twice";
                return false;
            }
            if (eq != std::string::npos) {
                out->values[name] = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next word is the value even if it begins with "-".
                out->values[name] = args[++i];
            } else {
                *error = name + " needs a value";
                return false;
            }
            continue;
        }
        // A switch written with "=" falls through to the unknown option error; a repeated switch
        // is harmless in the set.
        if (eq == std::string::npos && takes(syntax.switches, a)) {
            out->switches.insert(a);
            continue;
        }
        *error = "unknown option '" + a + "'";
        return false;
    }
    return true;
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& args, const CommandSyntax& syntax,
                                      CommandArgs* out) const {
    std::string error;
    // Mistakes come before help: "--help --nope" is a usage error, not the help text.
    if (!parse_command_args(args, syntax, out, &error)) return usage_error(error);
    if (out->help) {
        ctx_.out << usage_;
        return 0;
    }
    return std::nullopt;
}

// As every command says a mistake: the message, the usage line, where the whole help is.
int CommandLine::usage_error(const std::string& message) const {
    ctx_.err << name_ << ": " << visible(message) << "\n"
             << usage_.substr(0, usage_.find('\n')) << "\n"
             << "Try '" << name_ << " --help'.\n";
    return 2;
}

// For failures other than usage mistakes: no usage line, and the caller picks the exit code.
int CommandLine::fail(const std::string& message, int code) const {
    ctx_.err << name_ << ": " << visible(message) << "\n";
    return code;
}

}  // namespace homeinv::tools
