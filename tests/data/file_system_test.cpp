// The real file system behind the seam, where its promises matter to the files' safety.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "data/fs.h"
#include "support/temp_dir.h"

namespace homeinv::data {
namespace {

// A new file is made only under a name nothing has: not over a file or a folder, and never through a
// symbolic link, dangling or not, to make or open the file it points to.
TEST(FileSystem, CreateNewTakesNoNameThatIsTakenAndFollowsNoLink) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> make;  // puts something at dir/"name"
    };
    const Case cases[] = {
        {"a file", [](const fs::path& d) { std::ofstream(d / "name") << "kept"; }},
        {"a folder", [](const fs::path& d) { fs::create_directory(d / "name"); }},
        {"a dangling link", [](const fs::path& d) { fs::create_symlink("elsewhere", d / "name"); }},
        {"a link to a file",
         [](const fs::path& d) {
             std::ofstream(d / "elsewhere") << "kept";
             fs::create_symlink("elsewhere", d / "name");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        homeinv::test::TempDir dir;
        c.make(dir.path());
        const auto before = fs::symlink_status(dir / "name").type();
        std::unique_ptr<File> file;
        EXPECT_EQ(FileSystem::real().create_new(dir / "name", 0600, &file).error, EEXIST);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(fs::symlink_status(dir / "name").type(), before);
        if (fs::is_symlink(dir / "name")) {
            EXPECT_EQ(fs::exists(dir / "elsewhere"), std::string(c.what) == "a link to a file");
            if (fs::exists(dir / "elsewhere")) {
                EXPECT_EQ(fs::file_size(dir / "elsewhere"), 4u);
            }
        }
    }
    // A free name is made, with the mode asked (less the umask) and, once set, the mode set exactly.
    homeinv::test::TempDir dir;
    std::unique_ptr<File> file;
    ASSERT_TRUE(FileSystem::real().create_new(dir / "new", 0600, &file).ok());
    ASSERT_TRUE(file->set_mode(0664).ok());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

}  // namespace
}  // namespace homeinv::data
