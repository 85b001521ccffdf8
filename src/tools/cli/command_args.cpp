/*
 * Turns a command's words into a CommandArgs or an exit code. CommandLine::parse() runs
 * parse_command_args(), which steps through the words with ArgReader and tests each option against
 * the CommandSyntax: help, output, valued options, then switches. The first mistake ends the parse
 * with an error text, in which near_miss() may propose a known spelling. CommandLine prints that
 * text with the usage line, or the help, and hands back the exit code; an empty result lets the
 * command go on.
 */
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

// Letters and digits as compared for a near miss: without leading dashes, in lower case.
std::string comparable(std::string_view word) {
    while (!word.empty() && word.front() == '-') word.remove_prefix(1);
    std::string folded(word);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The edits that turn one into the other: a letter changed, dropped or added, or two neighbours
// swapped (the optimal string alignment distance).
std::size_t typing_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b. Row 0 and
    // column 0 are the cost of adding or dropping every letter.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
            // A swap costs 1 on top of the prefixes before both letters: "ab" to "ba" is d[0][0] +
            // 1 = 1, where two changes would make 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string_view> near_miss(std::string_view word,
                                          const std::vector<std::string_view>& candidates) {
    const std::string typed = comparable(word);
    // Short words allow fewer edits, or nearly anything would match. "--repiar" leaves six
    // letters, so 2 are allowed, and "--repair" is one swap away. A single letter must match but
    // for case and dashes, as "-O" does "-o".
    const std::size_t allowed = typed.size() < 2 ? 0 : typed.size() < 6 ? 1 : 2;
    std::optional<std::string_view> nearest;
    std::size_t best = allowed + 1;
    for (std::string_view candidate : candidates) {
        if (candidate == word) continue;
        const std::size_t distance = typing_distance(typed, comparable(candidate));
        // Strictly less, so the first candidate wins a tie. Starting best at allowed + 1 shuts out
        // anything farther than allowed. The result views the candidate's own text, which must
        // outlive it.
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

std::string unexpected_argument(std::string_view word, const std::vector<std::string_view>& expected) {
    std::string said = "unexpected argument '" + std::string(word) + "'";
    std::string_view name = word;
    // An option is compared without its value: "--ouptut=x" is looked up as "--ouptut". An operand
    // such as "a=b" stays whole.
    if (name.size() > 1 && name.front() == '-') name = name.substr(0, name.find('='));
    if (std::optional<std::string_view> near = near_miss(name, expected))
        said += "; did you mean '" + std::string(*near) + "'?";
    return said;
}

bool ArgReader::next() {
    missing_ = false;
    if (started_) ++at_;
    started_ = true;
    // Tested after the step forward, so a "--" that option() took as a value does not end the
    // options. Once they have ended, a further "--" is an operand.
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
    // Whatever word follows is the value, even one that starts with a dash.
    if (at_ + 1 >= args_.size()) {
        missing_ = true;
        return true;
    }
    *value = args_[++at_];
    return true;
}

std::optional<std::string> CommandArgs::value(std::string_view name) const {
    auto it = values.find(name);
    // Nothing means the option was not given; "--name=" gives an empty string instead.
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
    // Kept apart from out->output, which is empty after "-o -" too; a second -o is still noticed
    // then.
    bool output_given = false;
    ArgReader r(args);
    while (r.next()) {
        if (!r.is_option()) {
            out->operands.push_back(r.word());
            continue;
        }
        if (r.is_help()) {
            // Reading goes on after the help option, so a mistake later in the line is still
            // reported.
            out->help = true;
            continue;
        }
        // A copy, because option() may move the reader on to the value while the messages below
        // need the option as typed.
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
        // With the name cut at "=", option() matches both "--name=5" and "--name 5". A joined
        // short form such as "-n5" stays whole and is looked up under that spelling.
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
        // The whole word was no switch but the part before "=" is, as in "--all=yes" where "--all"
        // is a switch.
        if (takes(syntax.switches, name)) return data::Status::error(name + " takes no value");
        std::vector<std::string_view> taken = {"--help"};
        // Output is proposed just to commands that take it, so a suggestion is always something
        // this command accepts.
        if (syntax.output) taken.insert(taken.end(), {"--output", "-o"});
        taken.insert(taken.end(), syntax.switches.begin(), syntax.switches.end());
        taken.insert(taken.end(), syntax.valued.begin(), syntax.valued.end());
        return data::Status::error(unexpected_argument(word, taken));
    }
    return {};
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& args, const CommandSyntax& syntax,
                                      CommandArgs* out) const {
    // Errors come before help: "--help" beside a wrong option gives the usage error and 2, not the
    // help text and 0.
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

// For failures other than a usage mistake: no usage line is printed, and the caller picks the exit
// code.
int CommandLine::fail(const std::string& message, int code) const {
    ctx_.err << name_ << ": " << visible(message) << "\n";
    return code;
}

}  // namespace homeinv::tools
