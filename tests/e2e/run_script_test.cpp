// scripts/run, the one command that builds the program and starts it: run on a copy of the scripts, with
// a cmake on PATH that stands in for the build (a real one takes a minute), in a terminal and without.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "support/tmux.h"

namespace homeinv::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A project folder with the real scripts/ and a bin/cmake that configures by making build/homeinv (which
// prints its arguments) and builds as make does: percentages, a warning, the "Consolidate" chatter; it
// stops at 50% until the file "go" exists, so that a test can look at the terminal meanwhile.
class RunScript : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy(fs::path(HOMEINV_SOURCE_DIR) / "scripts", project / "scripts");
        fs::create_directory(project / "bin");
        // Called as scripts/run calls it: cmake -S PROJECT -B PROJECT/build ..., cmake --build PROJECT/build.
        std::ofstream(project / "bin" / "cmake") << R"(#!/bin/sh
if [ "$1" = --build ]; then
  echo '[  5%] Building CXX object CMakeFiles/a.dir/a.cpp.o'
  echo 'Consolidate compiler generated dependencies of target a'
  echo 'src/a.cpp:1:1: warning: a warning from the compiler'
  echo '[ 50%] Building CXX object CMakeFiles/b.dir/b.cpp.o'
  while [ ! -e "$2/../go" ]; do sleep 0.05; done
  echo '[100%] Built target homeinv'
  exit 0
fi
mkdir -p "$4"
printf '#!/bin/sh\necho "ran: $*"\n' > "$4/homeinv"
chmod +x "$4/homeinv"
)";
        fs::permissions(project / "bin" / "cmake", fs::perms::owner_all, fs::perm_options::add);
    }
    std::string path() const { return (project / "bin").string() + ":" + std::getenv("PATH"); }
    TempDir project;
};

// On a terminal the build shows how far it is on one line, and what the compiler says as it comes; the
// line is gone when the program starts.
TEST_F(RunScript, ShowsTheBuildsProgressOnATerminal) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    TmuxOptions o;
    o.command = {"bash", (project / "scripts" / "run").string(), "export", "items"};
    o.env = {{"PATH", path()}};
    TmuxSession t(o);
    ASSERT_TRUE(t.wait_for_text("50%")) << t.screen();
    std::string screen = t.screen();
    EXPECT_NE(screen.find("building homeinv:  50%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("src/a.cpp:1:1: warning: a warning from the compiler\n"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("[ 50%]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Consolidate"), std::string::npos) << screen;
    std::ofstream(project / "go") << "";
    ASSERT_EQ(t.wait_exit(), 0) << t.screen();
    screen = t.screen();
    EXPECT_NE(screen.find("\nran: export items\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("building"), std::string::npos) << screen;
}

// Without a terminal, standard output is the command's alone; the compiler's words go to standard error.
TEST_F(RunScript, KeepsStandardOutputForTheCommand) {
    std::ofstream(project / "go") << "";
    const std::string command = "PATH='" + path() + "' bash '" + (project / "scripts" / "run").string() +
                                "' export items >'" + (project / "out").string() + "' 2>'" +
                                (project / "err").string() + "' </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(project / "err");
    EXPECT_EQ(read_file(project / "out"), "ran: export items\n");
    EXPECT_EQ(read_file(project / "err"), "src/a.cpp:1:1: warning: a warning from the compiler\n");
}

}  // namespace
}  // namespace homeinv::test
