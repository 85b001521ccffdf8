// The help compiler, run as the program it is (homeinv-help in the build folder), and the help text it
// compiles from help/.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/help/help_format.h"
#include "support/temp_dir.h"

namespace homeinv {
namespace {

namespace fs = std::filesystem;

const fs::path kCompiler = fs::path(HOMEINV_BINARY_DIR) / "homeinv-help";

// A file that cannot be opened reads as an empty string, so a missing file shows up in the
// caller's checks, not here.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    const std::string s = slurp(p);
    return {s.begin(), s.end()};
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A code of -1 means that the command did not end by a normal exit.
struct RunResult {
    int code = -1;
    std::string err;
};

// Runs the compiler through the shell, drops its standard output and returns its exit code and
// error text. Each run overwrites stderr.txt in `dir`, so the text belongs to this run alone. A
// missing compiler marks the test as failed but does not stop it here.
RunResult run(const test::TempDir& dir, const std::vector<std::string>& args) {
    if (!fs::exists(kCompiler)) ADD_FAILURE() << kCompiler << " is not built (build the homeinv-help target)";
    std::string cmd = quoted(kCompiler.string());
    for (const auto& a : args) cmd += " " + quoted(a);
    const fs::path err = dir / "stderr.txt";
    cmd += " >/dev/null 2>" + quoted(err.string());
    const int status = std::system(cmd.c_str());
    RunResult r;
    // system() returns a wait status, not the exit code; WEXITSTATUS has a meaning only after
    // WIFEXITED.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = slurp(err);
    return r;
}

// Truncates, so a shorter source leaves nothing of the one written to the same path before it.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Compiles the real help sources together, then follows every index entry to its window. Each
// window must fit a 25 x 80 screen, hold at least one cross-reference, and refer only to names in
// the index.
TEST(HelpCompiler, TheShippedHelpCompilesAndHasTheProgramsWindows) {
    test::TempDir dir;
    std::vector<std::string> args = {"-o", (dir / "CONTENTS.HLP").string()};
    for (const auto& e : fs::directory_iterator(fs::path(HOMEINV_SOURCE_DIR) / "help")) {
        if (e.path().extension() == ".txt") args.push_back(e.path().string());
    }
    // "-o" and its path already make two arguments, so more than two means at least one source was
    // found.
    ASSERT_GT(args.size(), 2u);
    const RunResult r = run(dir, args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto file = bytes_of(dir / "CONTENTS.HLP");
    const auto index = help::parse_index(file);
    ASSERT_TRUE(index);
    for (const char* name : {"MAIN.HLP", "DISPLAY", "ROOM", "KEYS"}) EXPECT_TRUE(index->find(name)) << name;
    for (const auto& e : index->entries) {
        const auto w = help::parse_window(file, index->mark, e.offset);
        ASSERT_TRUE(w) << e.name;
        EXPECT_LE(w->height, 25) << e.name;
        EXPECT_LE(w->width, 80) << e.name;
        EXPECT_FALSE(w->xrefs.empty()) << e.name << " leads nowhere";
        for (const auto& x : w->xrefs) EXPECT_TRUE(index->find(x.target)) << e.name << " -> " << x.target;
        // Framed in double box characters.
        EXPECT_EQ(w->chars.front(), 0xC9) << e.name;
        EXPECT_EQ(w->chars.back(), 0xBC) << e.name;
    }
}

// Compiles two sources into one file, once packed and once stored, and expects the same windows
// from both. The first window refers to SECOND, which is defined in the other source, so
// references have to be resolved across files.
TEST(HelpCompiler, AWindowIsLaidOutAsItsSourceSays) {
    test::TempDir dir;
    write_text(dir / "a.txt",
               "@# a test window\n"
               "@window first\n"
               "@attr 1F\n"
               "@link 1E\n"
               "@strong 1B\n"
               "@title T\n"
               "@place 4 20\n"
               "Hi {{Esc}} [[SECOND|Go]]\n"
               "@divider\n"
               "\u00e9t\u00e9 [[second|Sec]]\n"
               "\n"
               "\n");
    // The doubled @ gives a literal one at the start of a text line, where a single @ would begin
    // a directive. With no frame there are no margins either, so "@ x" makes a window of 1 x 3.
    write_text(dir / "b.txt", "@window SECOND\n@frame none\n@@ x\n");
    for (const char* flag : {"", "--stored"}) {
        std::vector<std::string> args = {"-o", (dir / "OUT.HLP").string(), (dir / "a.txt").string(),
                                         (dir / "b.txt").string()};
        // The empty flag is left out, since quoted() would hand it to the compiler as a real,
        // empty argument.
        if (*flag) args.insert(args.begin(), flag);
        const RunResult r = run(dir, args);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto file = bytes_of(dir / "OUT.HLP");
        const auto index = help::parse_index(file);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->mark, *flag ? help::kMarkStored : help::kMarkPacked);
        ASSERT_EQ(index->entries.size(), 2u);
        // Names are capitalised and padded with blanks to eight characters, though the source says
        // "first".
        EXPECT_EQ(index->entries[0].name, "FIRST   ");
        const auto w = help::parse_window(file, index->mark, index->entries[0].offset);
        ASSERT_TRUE(w);
        // Text "Hi Esc Go" is 9 wide: with the frame and margins 13; the title " T " fits.  Three text
        // rows (the blank lines at the end are dropped) and the frame: 5.
        ASSERT_EQ(w->height, 5);
        // This must stop the test on failure, because the two helpers below cut rows out of the
        // flat arrays with a fixed width of 13.
        ASSERT_EQ(w->width, 13);
        EXPECT_TRUE(w->fixed);
        EXPECT_EQ(w->top, 4);
        EXPECT_EQ(w->left, 20);
        auto row = [&](int n) {
            return std::string(w->chars.begin() + (n - 1) * 13, w->chars.begin() + n * 13);
        };
        // Rows and columns count from 1: row 2, column 10 is index 13 + 10 - 1 = 22.
        auto attr = [&](int n, int c) { return w->attrs[static_cast<std::size_t>((n - 1) * 13 + c - 1)]; };
        EXPECT_EQ(row(1), "\xC9\xCD\xCD\xCD\xCD T \xCD\xCD\xCD\xCD\xBB");
        EXPECT_EQ(row(2), "\xBA Hi Esc Go \xBA");
        EXPECT_EQ(row(3), "\xCC\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB9");
        // The text is measured in characters, not UTF-8 bytes: "été Sec" is 7 columns, padded to
        // the 9 of the widest line, and the margin adds the third blank.
        EXPECT_EQ(row(4), "\xBA \x82t\x82 Sec   \xBA");
        EXPECT_EQ(row(5), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
        EXPECT_EQ(attr(2, 3), 0x1F);
        EXPECT_EQ(attr(2, 6), 0x1B);   // Esc, strong
        EXPECT_EQ(attr(2, 10), 0x1E);  // Go, a cross-reference
        EXPECT_EQ(attr(1, 7), 0x1B);   // the title
        // Row, first column, length and target. In row 2 the frame and margin take columns 1 and
        // 2, "Hi " 3 to 5 and "Esc " 6 to 9, so "Go" starts at 10.
        const std::vector<help::CrossRef> refs = {{2, 10, 2, "SECOND  "}, {4, 7, 3, "SECOND  "}};
        EXPECT_EQ(w->xrefs, refs);

        const auto second = help::parse_window(file, index->mark, index->entries[1].offset);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->height, 1);
        EXPECT_EQ(second->width, 3);
        EXPECT_FALSE(second->fixed);
        EXPECT_EQ(std::string(second->chars.begin(), second->chars.end()), "@ x");
        // The 1F set for the first window does not carry over; a window without @attr gets 0x70.
        EXPECT_EQ(second->attrs[0], 0x70);
    }
}

// Feeds one faulty source at a time and looks for the line number and the start of the message, so
// the wording after that may change freely.
TEST(HelpCompiler, BadSourcesGiveFileAndLine) {
    struct Case {
        std::string source;
        std::string expected;  // in the error output, after "bad.txt:"
    };
    // The room for text is the size less the frame, and in width also less the margins: 10 columns
    // leave 10 - 2 - 2 = 6, and 3 rows leave 1. The last case goes the other way: 79 characters
    // need 79 + 4 = 83 columns. That error names the line of @window, not of the text.
    const Case cases[] = {
        {"@window W\n@size 4 10\n12345678901\n", "3: text is 11 columns wide; window W has room for 6"},
        {"@window W\n@size 3 20\none\ntwo\n", "4: window W has room for 1 text lines"},
        {"@window W\n[[NOWHERE|x]]\n", "2: unknown cross-reference NOWHERE"},
        {"@window W\n[[W|x\n", "2: column 1: [[ without ]]"},
        {"@window W\nab {{x\n", "2: column 4: {{ without }}"},
        {"@window W\n[[TOOLONGNAME|x]]\n", "2: column 1: a cross-reference names a window"},
        {"@window W\n[[W|]]\n", "2: column 1: a cross-reference with no text"},
        {"@window W\na\tb\n", "2: column 2: a tab"},
        {"@window W\n\xE2\x82\xAC\n", "2: column 1: not valid UTF-8, or a character"},  // the euro sign
        {"@window W\n\xC3\n", "2: column 1: not valid UTF-8"},
        {"text first\n", "1: text before the first @window"},
        {"@window W\nx\n@window w\ny\n", "3: a second window named W"},
        {"@window W\n@place 24 1\n@size 3 10\nx\n", "2: a window of 3 x 10 at row 24, column 1 runs off"},
        {"@window W\n@size 30 10\n", "2: @size takes auto or a height of 1 to 25"},
        {"@window W\n@attr 1G\n", "2: @attr takes one attribute in hex"},
        {"@window W\n@frame round\n", "2: @frame takes double, single or none"},
        {"@window W\n@bogus\n", "2: unknown directive @bogus"},
        {"@window W\nx\n@size 3 10\n", "3: @size must come before the window's text"},
        {"@window W\n@size 3 20\n@title A very long title\nx\n",
         "3: the title is too long for a window 20 wide"},
        {"@window ABCDEFGHI\n", "1: @window takes one name of 1 to 8 characters"},
        {"@window W\n" + std::string(79, '0') + "\n",
         "1: window W needs 3 x 83, more than the 25 x 80 screen"},
    };
    test::TempDir dir;
    const fs::path out = dir / "OUT.HLP";
    // Written once, before the loop, so every failing compile is checked against the same earlier
    // output.
    write_text(out, "old contents");
    for (const auto& c : cases) {
        write_text(dir / "bad.txt", c.source);
        const RunResult r = run(dir, {"-o", out.string(), (dir / "bad.txt").string()});
        EXPECT_EQ(r.code, 1) << c.source;
        EXPECT_NE(r.err.find("bad.txt:" + c.expected), std::string::npos) << "source:\n"
                                                                          << c.source << "\nerrors:\n"
                                                                          << r.err;
        EXPECT_EQ(slurp(out), "old contents") << "a failed compile must leave the old file";
    }
}

// Separates the two failure codes: 2 for a command line that cannot be used, 1 for a source that
// cannot be read or an output that cannot be written.
TEST(HelpCompiler, UsageAndUnreadableSources) {
    test::TempDir dir;
    EXPECT_EQ(run(dir, {}).code, 2);
    EXPECT_EQ(run(dir, {"-o"}).code, 2);
    EXPECT_EQ(run(dir, {"--frobnicate", "-o", "x", "y"}).code, 2);
    EXPECT_EQ(run(dir, {(dir / "a.txt").string()}).code, 2);  // no -o
    const RunResult r = run(dir, {"-o", (dir / "OUT.HLP").string(), (dir / "missing.txt").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    write_text(dir / "ok.txt", "@window W\nx\n");
    // The source is valid here, so the missing output folder is the only reason left to fail.
    const RunResult w =
        run(dir, {"-o", (dir / "no-such-dir" / "OUT.HLP").string(), (dir / "ok.txt").string()});
    EXPECT_EQ(w.code, 1);
    EXPECT_NE(w.err.find("cannot write"), std::string::npos) << w.err;
}

}  // namespace
}  // namespace homeinv
