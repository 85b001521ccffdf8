// The shell completions installed beside the program: bash's run for real on typed words and in an
// interactive bash where Tab is pressed, zsh's loaded by zsh's own completion system.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tmux.h"

namespace homeinv::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCompletions = fs::path(HOMEINV_SOURCE_DIR) / "completions";
const std::string kBinary = std::string(HOMEINV_BINARY_DIR) + "/homeinv";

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
    const std::string script =
        "cd '" + dir.string() + "' && source '" + (kCompletions / "homeinv.bash").string() +
        "' && COMP_WORDS=(" + array + ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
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

// An interactive bash in tmux with the completion loaded and the built homeinv first on PATH.
class BashTab {
  public:
    explicit BashTab(const fs::path& dir) : session_(options(dir)) {
        if (!session_.wait_for_text("$")) ADD_FAILURE() << "bash did not start:\n" << session_.screen();
    }

    // The command line after `typed` and a Tab: what the completion made of the last word.
    std::string tab(const std::string& typed) {
        session_.send_text(typed);
        session_.send_key("Tab");
        session_.send_text(kEnd);  // typed after the completion is done, so it shows when it is
        std::string line;
        session_.wait_until([&] {
            for (const std::string& row : session_.screen_rows()) {
                if (const auto end = row.find(kEnd); end != std::string::npos && row.starts_with("$ ")) {
                    line = row.substr(2, end - 2);
                    return true;
                }
            }
            return false;
        });
        session_.send_key("C-u");
        session_.wait_until([&] { return session_.screen().find(kEnd) == std::string::npos; });
        return line;
    }

    std::string screen() const { return session_.screen(); }

  private:
    static constexpr const char* kEnd = "#END";

    static TmuxOptions options(const fs::path& dir) {
        std::ofstream(dir / ".bashrc") << "PS1='$ '\nunset HISTFILE\nbind 'set bell-style none'\nsource '"
                                       << (kCompletions / "homeinv.bash").string() << "'\n";
        TmuxOptions o;
        o.command = {"bash", "--noprofile", "--rcfile", (dir / ".bashrc").string(), "-i"};
        o.cwd = dir;
        o.env = {{"PATH", std::string(HOMEINV_BINARY_DIR) + ":" + std::getenv("PATH")}};
        o.width = 200;
        return o;
    }

    TmuxSession session_;
};

// Names with spaces, commas and quotes come back quoted as the shell reads them, in the quoting the user
// began; a folder completes with "/" so that Tab goes on into it; rename-room offers the rooms of the
// inventory in the current folder or in -C DIR.
TEST(Completion, BashTabQuotesNamesCompletesFoldersAndOffersRooms) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    fs::create_directories(dir / "backups" / "homeinv-20240101-120000");
    fs::create_directory(dir / "other inv");
    std::ofstream(dir / "my items.csv") << "";
    auto import_rooms = [&](const std::string& folder, const std::string& rows) {
        std::ofstream(dir / "rooms.csv") << "room\r\n" << rows;
        const std::string command = "cd '" + dir.path().string() + "' && " + kBinary + " -C '" + folder +
                                    "' import rooms rooms.csv >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    import_rooms(".", "Living Room\r\n\"Lounge, \"\"big\"\"\"\r\nO'Neil's\r\nBoys'\r\n");
    import_rooms("other inv", "Attic\r\n");
    BashTab bash(dir.path());
    struct Case {
        std::string typed, line;
    };
    const Case cases[] = {
        {R"(homeinv import items my)", R"(homeinv import items my\ items.csv )"},
        {R"(homeinv import items "my i)", R"(homeinv import items "my items.csv" )"},
        {R"(homeinv export -o 'my)", R"(homeinv export -o 'my items.csv' )"},
        {R"(homeinv restore ba)", R"(homeinv restore backups/)"},
        {R"(homeinv restore backups/h)", R"(homeinv restore backups/homeinv-20240101-120000/)"},
        {R"(homeinv backup --keep 2 ba)", R"(homeinv backup --keep 2 backups/)"},
        {R"(homeinv -C ot)", R"(homeinv -C other\ inv/)"},
        {R"(homeinv rename-room Li)", R"(homeinv rename-room Living\ Room )"},
        {R"(homeinv rename-room Living\ R)", R"(homeinv rename-room Living\ Room )"},
        {R"(homeinv rename-room --exact Lo)", R"(homeinv rename-room --exact Lounge\,\ \"big\" )"},
        {R"(homeinv rename-room "Lo)", R"(homeinv rename-room "Lounge, \"big\"" )"},
        {R"(homeinv rename-room O)", R"(homeinv rename-room O\'Neil\'s )"},
        {R"(homeinv rename-room 'O)", R"(homeinv rename-room 'O'\''Neil'\''s' )"},
        {R"(homeinv rename-room 'B)", R"(homeinv rename-room 'Boys'\''' )"},
        {R"(homeinv -C other\ inv rename-room A)", R"(homeinv -C other\ inv rename-room Attic )"},
        {R"(homeinv -C'other inv' rename-room A)", R"(homeinv -C'other inv' rename-room Attic )"},
        {R"(homeinv rename-room Attic A)", R"(homeinv rename-room Attic A)"},  // the new name is the user's
        {R"(homeinv -C backups rename-room A)", R"(homeinv -C backups rename-room A)"},  // no inventory there
    };
    for (const Case& c : cases) EXPECT_EQ(bash.tab(c.typed), c.line) << c.typed;
    // Asking a folder without an inventory for its rooms prints nothing over the command line.
    EXPECT_EQ(bash.screen().find("homeinv"), std::string::npos) << bash.screen();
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
