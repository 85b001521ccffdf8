// The output file of export -o and report -o: replaced whole, keeping what the old file had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "tools/cli/common.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using test::read_bytes;
using test::write_bytes;

bool replace(const std::filesystem::path& target, const std::string& bytes, std::string* error) {
    AtomicOutputFile out;
    return out.open(target, error) && out.write(bytes, error) && out.commit(error);
}

struct stat stat_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// Every name under a folder, links not followed.
std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(e.path().lexically_relative(dir).string());
    return names;
}

// A file with a second name is rewritten in place: both names see the new bytes, it stays one file.
TEST(OutputFile, AHardLinkedTargetIsRewrittenInPlace) {
    homeinv::test::TempDir dir;
    write_bytes(dir / "list.csv", "old bytes, longer than the new ones\n");
    std::filesystem::create_hard_link(dir / "list.csv", dir / "other-name.csv");
    const struct stat before = stat_of(dir / "list.csv");

    std::string error;
    ASSERT_TRUE(replace(dir / "list.csv", "new\n", &error)) << error;
    EXPECT_EQ(read_bytes(dir / "list.csv"), "new\n");
    EXPECT_EQ(read_bytes(dir / "other-name.csv"), "new\n");
    const struct stat after = stat_of(dir / "list.csv");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // nothing left beside
}

// A file of one name is replaced by a new one that has its mode and, as far as we may give them, its
// owner and group.
TEST(OutputFile, AReplacedFileKeepsModeOwnerAndGroup) {
    homeinv::test::TempDir dir;
    write_bytes(dir / "list.csv", "old\n");
    ASSERT_EQ(::chmod((dir / "list.csv").c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "list.csv").c_str(), 4242, 4343), 0);
    }
    const struct stat before = stat_of(dir / "list.csv");

    std::string error;
    ASSERT_TRUE(replace(dir / "list.csv", "new\n", &error)) << error;
    EXPECT_EQ(read_bytes(dir / "list.csv"), "new\n");
    const struct stat after = stat_of(dir / "list.csv");
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced whole, by a rename
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (!root) std::printf("not root: the owner kept is our own\n");
}

// Through symbolic links the file at the end of the chain is written and every link stays; a dangling
// link names the file to create.  A chain that ends nowhere (a loop) or in a folder that is not there is
// refused, with every link as it was and nothing written.
TEST(OutputFile, ThroughLinksTheFileAtTheEndIsWrittenAndALoopIsRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> links;  // name, what it points to
        const char* target;
        const char* written;  // the file that gets the bytes; nullptr: refused
        const char* error;
    };
    const Case cases[] = {
        {"a chain", {{"first", "second"}, {"second", "list.csv"}}, "first", "list.csv", ""},
        {"a relative link in a folder", {{"sub/link", "../list.csv"}}, "sub/link", "list.csv", ""},
        {"a dangling link", {{"new-link", "new.csv"}}, "new-link", "new.csv", ""},
        {"a loop",
         {{"loop-a", "loop-b"}, {"loop-b", "loop-a"}},
         "loop-a",
         nullptr,
         "Too many levels of symbolic links"},
        {"a link to itself", {{"self", "self"}}, "self", nullptr, "Too many levels of symbolic links"},
        {"a link into a folder not there",
         {{"astray", "no-such-folder/list.csv"}},
         "astray",
         nullptr,
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        homeinv::test::TempDir dir;
        fs::create_directory(dir / "sub");
        write_bytes(dir / "list.csv", "old\n");
        for (const auto& [name, to] : c.links) fs::create_symlink(to, dir / name);
        std::string error;
        const bool done = replace(dir / c.target, "new\n", &error);
        EXPECT_EQ(done, c.written != nullptr) << error;
        if (c.written != nullptr) {
            EXPECT_EQ(read_bytes(dir / c.written), "new\n");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find(c.target), std::string::npos) << error;
            EXPECT_EQ(read_bytes(dir / "list.csv"), "old\n");
        }
        for (const auto& [name, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
            EXPECT_EQ(fs::read_symlink(dir / name), to) << name;
        }
        // Nothing left beside: the folder, the old file, the links and what was written.
        std::set<std::string> expected = {"list.csv", "sub"};
        for (const auto& [name, to] : c.links) expected.insert(name);
        if (c.written != nullptr) expected.insert(c.written);
        EXPECT_EQ(names_in(dir.path()), expected);
    }
}

// export -o onto a link loop: exit code 1, the links as they were.
TEST(OutputFile, ExportOntoALinkLoopFailsAndKeepsTheLinks) {
    namespace fs = std::filesystem;
    homeinv::test::TempDir dir;
    std::string rooms = "room\nHall\n";
    ASSERT_EQ(test::run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    const std::set<std::string> before = names_in(dir.path());
    const test::Run r = test::run(run_export, dir.path(), {"rooms", "-o", (dir / "loop-a").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("loop-a: Too many levels of symbolic links"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop-b"));
    EXPECT_EQ(names_in(dir.path()), before);
}

}  // namespace
}  // namespace homeinv::tools
