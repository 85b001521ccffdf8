// The output file of export -o and report -o: replaced whole, keeping what the old file had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "tools/common.h"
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

}  // namespace
}  // namespace homeinv::tools
