/*
 * Walks a command's words one at a time and sorts them into flags, options with values and
 * operands. next() has to return true before the current word is asked about, as word() indexes
 * the list unchecked. output() builds on option(), which may step the position onto a separate
 * value, so the following next() goes on after that value.
 */
#include "tools/cli/args.h"

#include "tools/cli/output.h"

namespace homeinv::tools {

bool ArgReader::next() {
    missing_ = false;
    // The first call stays at word 0; later ones step past the current word, or past the value
    // option() took.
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
    // The "=" must come right after the long name, so "--names=x" is no match for "--name". The
    // short form takes whatever follows it: "-n=5" gives "=5".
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

bool ArgReader::output(std::optional<std::filesystem::path>* file, std::string* problem) {
    std::string value;
    if (!option("--output", "-o", &value)) return false;
    // The position has not moved when the value is missing, so word() is still the option as
    // typed.
    if (missing_) {
        *problem = word() + " needs a file";
    } else if (*file) {
        *problem = "one output only";
    } else {
        *file = value;
    }
    return true;
}

int usage_error(const CommandContext& ctx, std::string_view command, const std::string& message,
                std::string_view help) {
    ctx.err << "homeinv " << command << ": " << visible(message) << "\n"
            << help.substr(0, help.find('\n')) << "\n"
            << "Try 'homeinv " << command << " --help'.\n";
    return 2;
}

int show_help(const CommandContext& ctx, std::string_view help) {
    ctx.out << help;
    if (!help.empty() && help.back() != '\n') ctx.out << "\n";
    ctx.out.flush();
    return 0;
}

}  // namespace homeinv::tools
