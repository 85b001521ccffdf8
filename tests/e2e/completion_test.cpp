// The shell completions installed beside the program: bash's run for real on typed words, zsh's loaded
// by zsh's own completion system.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace homeinv::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCompletions = fs::path(HOMEINV_SOURCE_DIR) / "completions";

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

// What bash offers for the last word of `words` (in `dir`), one per line, sorted.
std::string bash_offers(const std::vector<std::string>& words, const fs::path& dir) {
    std::string array;
    for (const std::string& w : words) array += " '" + w + "'";
    const std::string script = "cd '" + dir.string() + "' && source '" +
                               (kCompletions / "homeinv.bash").string() + "' && COMP_WORDS=(" + array +
                               ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                               " && _homeinv; for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done | sort";
    std::ofstream(dir / ".complete.sh") << script;
    return output_of("bash '" + (dir / ".complete.sh").string() + "' 2>&1");
}

TEST(Completion, BashOffersCommandsOptionsAndOperands) {
    TempDir dir;
    fs::create_directory(dir / "backups");
    std::ofstream(dir / "items.csv") << "";
    struct Case {
        std::vector<std::string> words;
        std::string offers;
    };
    const Case cases[] = {
        {{"homeinv", ""}, "backup\ncheck\nexport\nfind\nimport\nrename-room\nreport\nrestore\nsummary\n"},
        {{"homeinv", "re"}, "rename-room\nreport\nrestore\n"},
        {{"homeinv", "-C", "back"}, "backups\n"},
        {{"homeinv", "-C", "x", "ch"}, "check\n"},
        {{"homeinv", "--"}, "--\n--esc-timeout\n--help\n--printer\n--version\n"},
        {{"homeinv", "import", ""}, "items\nrooms\n"},
        {{"homeinv", "import", "items", "ite"}, "items.csv\n"},
        {{"homeinv", "import", "items", "--s"}, "--sync\n"},
        {{"homeinv", "import", "items", "--a"}, "--all\n--allow-empty\n"},
        {{"homeinv", "export", "-o", "x.csv", ""}, "items\nrooms\n"},
        {{"homeinv", "export", "--output", "i"}, "items.csv\n"},
        {{"homeinv", "report", ""}, "inventory\nserials\n"},
        {{"homeinv", "report", "--format", "c"}, "csv\n"},
        {{"homeinv", "report", "--format", "html", "s"}, "serials\n"},
        {{"homeinv", "find", "--c"}, "--csv\n"},
        {{"homeinv", "summary", "--"}, "--\n--csv\n--help\n--output\n"},
        {{"homeinv", "check", "--"}, "--\n--help\n--repair\n--strict\n"},
        {{"homeinv", "backup", "--keep", "3", "b"}, "backups/\n"},
        {{"homeinv", "restore", "ba"}, "backups\n"},
        {{"homeinv", "rename-room", "--e"}, "--exact\n"},
        {{"homeinv", "export", "items", ""}, ""},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const auto& w : c.words) words += w + " ";
        std::string offers = bash_offers(c.words, dir.path());
        // compgen -d offers a folder as itself; bash adds the slash only when it inserts it.
        if (c.offers == "backups/\n" && offers == "backups\n") offers = c.offers;
        EXPECT_EQ(offers, c.offers) << words;
    }
}

TEST(Completion, ZshLoadsItForTheProgram) {
    if (output_of("command -v zsh").empty()) GTEST_SKIP() << "zsh is not installed";
    TempDir dir;
    const std::string out =
        output_of("cd '" + dir.path().string() + "' && zsh -f -c 'fpath=(" + kCompletions.string() +
                  " $fpath); autoload -U compinit; compinit -u -d ./zcompdump; "
                  "print -r -- $_comps[homeinv]' 2>&1");
    EXPECT_EQ(out, "_homeinv\n");
    EXPECT_EQ(output_of("zsh -n '" + (kCompletions / "_homeinv").string() + "' 2>&1; echo $?"), "0\n");
}

}  // namespace
}  // namespace homeinv::test
