// The program's options: a bad one is refused with its reason before anything is touched, and the help
// text, the manual page and the README give the range the option's parser takes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/key_decoder.h"
#include "support/temp_dir.h"

namespace homeinv::test {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = std::string(HOMEINV_BINARY_DIR) + "/homeinv";

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program in `dir` with no terminal; its standard output and error are kept elsewhere.
Outcome run_program(const fs::path& dir, const std::vector<std::string>& args) {
    TempDir logs;
    std::string cmd = "cd '" + dir.string() + "' && " + kBinary;
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " </dev/null >'" + (logs / "out").string() + "' 2>'" + (logs / "err").string() + "'";
    const int status = std::system(cmd.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = read_text(logs / "out");
    o.err = read_text(logs / "err");
    return o;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Options, ABadEscTimeoutIsRefusedBeforeAnythingIsTouched) {
    const std::vector<std::vector<std::string>> bad = {
        {"--esc-timeout", "10001"},          {"--esc-timeout=-1"},
        {"--esc-timeout", "25ms"},           {"--esc-timeout="},
        {"--esc-timeout", "10001", "check"},
    };
    for (const auto& args : bad) {
        TempDir dir;
        const Outcome o = run_program(dir.path(), args);
        EXPECT_EQ(o.code, 2) << args[0];
        EXPECT_NE(o.err.find("--esc-timeout takes milliseconds from 0 to 10000"), std::string::npos) << o.err;
        EXPECT_TRUE(fs::is_empty(dir.path())) << args[0];  // no data file created
    }
    // Both ends of the range are taken.
    for (const char* ms : {"0", "10000"}) {
        TempDir dir;
        const Outcome o = run_program(dir.path(), {"--esc-timeout", ms, "--version"});
        EXPECT_EQ(o.code, 0) << ms << ": " << o.err;
        EXPECT_EQ(o.out.rfind("homeinv ", 0), 0u) << o.out;
    }
}

TEST(Options, TheDocumentsGiveTheEscTimeoutRangeOfTheParser) {
    const std::string range = "0 to " + std::to_string(kMaxEscTimeout.count());
    ASSERT_TRUE(esc_timeout_setting(std::to_string(kMaxEscTimeout.count())));
    ASSERT_FALSE(esc_timeout_setting(std::to_string(kMaxEscTimeout.count() + 1)));
    TempDir dir;
    const Outcome help = run_program(dir.path(), {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(count_of(help.out, range), 1u) << help.out;
    const std::string man = read_text(fs::path(HOMEINV_SOURCE_DIR) / "man/homeinv.1");
    EXPECT_EQ(count_of(man, range), 2u) << "the option and the environment variable";
    const std::string readme = read_text(fs::path(HOMEINV_SOURCE_DIR) / "README.md");
    EXPECT_EQ(count_of(readme, range), 1u);
}

}  // namespace
}  // namespace homeinv::test
