// The output file of export -o and report -o: replaced whole, keeping what the old file had.
#include "tools/cli/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/crash_fs.h"
#include "support/fault_fs.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using test::read_bytes;
using test::write_bytes;

bool replace(const std::filesystem::path& target, const std::string& bytes, std::string* error) {
    AtomicOutputFile out;
    data::Status st = out.open(target);
    if (st.ok()) st = out.write(bytes);
    if (st.ok()) st = out.commit();
    *error = st.message();
    return st.ok();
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

// A device or a pipe is written in place, in order, and stays what it was; a device that refuses the
// bytes fails the command.
TEST(OutputFile, ADeviceOrAPipeIsWrittenInPlace) {
    homeinv::test::TempDir dir;
    std::string rooms = "room\nHall\nKitchen\n";
    ASSERT_EQ(test::run(run_import, dir.path(), {"rooms", "-"}, &rooms).code, 0);
    const std::string expected = test::run(run_export, dir.path(), {"rooms"}).out;
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(test::run(run_export, dir.path(), {"rooms", "-o", "/dev/null"}).code, 0);
    const test::Run full = test::run(run_export, dir.path(), {"rooms", "-o", "/dev/full"});
    EXPECT_EQ(full.code, 1);
    EXPECT_NE(full.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
        << full.err;

    const std::filesystem::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::set<std::string> names = names_in(dir.path());
    std::string got;
    std::thread reader([&] { got = read_bytes(fifo); });
    const test::Run piped = test::run(run_export, dir.path(), {"rooms", "-o", fifo.string()});
    reader.join();
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(names_in(dir.path()), names);  // nothing made beside it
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

// The commands that write a file given with -o; "FILE" stands for it.
struct Writer {
    const char* what;
    test::Command command;
    std::vector<std::string> args;
};
const Writer kWriters[] = {
    {"export items -o", run_export, {"items", "-o", "FILE"}},
    {"report inventory -o", run_report, {"inventory", "-o", "FILE"}},
};

constexpr const char* kTarget = "list.out";
constexpr const char* kSecondName = "second-name.out";
constexpr const char* kOld = "the old output, whole\n";

// What the target is before the command: nothing, a file, a file with a second name.
enum class Before { Nothing, OneName, TwoNames };
const char* name_of(Before b) {
    return b == Before::Nothing   ? "no file before"
           : b == Before::OneName ? "a file before"
                                  : "a file of two names";
}

// An inventory of a few rooms and items in `dir`; its names.
std::set<std::string> make_inventory(const std::filesystem::path& dir) {
    test::add_records(
        dir, {"Hall", "Kitchen", "Study"},
        {{"Hall", "Coat stand", 40, "CS-1"}, {"Kitchen", "Kettle", 25}, {"Study", "Desk", 300}});
    return names_in(dir);
}

void prepare(const std::filesystem::path& dir, Before before) {
    if (before == Before::Nothing) return;
    write_bytes(dir / kTarget, kOld);
    if (before == Before::TwoNames) std::filesystem::create_hard_link(dir / kTarget, dir / kSecondName);
}

std::vector<std::string> args_of(const Writer& w, const std::filesystem::path& dir) {
    std::vector<std::string> args = w.args;
    for (std::string& a : args) {
        if (a == "FILE") a = (dir / kTarget).string();
    }
    return args;
}

// What the command writes, run on a copy of `base` with nothing failing.
std::string output_of(const Writer& w, const std::filesystem::path& base) {
    homeinv::test::TempDir d;
    test::copy_files(base, d.path());
    const test::Run r = test::run(w.command, d.path(), args_of(w, d.path()));
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string bytes = read_bytes(d / kTarget);
    EXPECT_FALSE(bytes.empty());
    return bytes;
}

// The names in `dir` that neither the inventory nor the test put there.
std::set<std::string> extra_names(const std::filesystem::path& dir, const std::set<std::string>& inventory) {
    std::set<std::string> extra;
    for (const std::string& name : names_in(dir)) {
        if (!inventory.count(name) && name != kTarget && name != kSecondName) extra.insert(name);
    }
    return extra;
}

bool is_temporary(const std::string& name) {
    return name.rfind(std::string(kTarget) + ".tmp-", 0) == 0;
}

// The target as the folder holds it: the old output whole, or the new one whole, or (when there was
// none) nothing; never a part of either.
void expect_old_or_new(const std::filesystem::path& dir, Before before, const std::string& fresh) {
    const std::filesystem::path target = dir / kTarget;
    if (!std::filesystem::exists(target)) {
        EXPECT_EQ(before, Before::Nothing);
        return;
    }
    const std::string now = read_bytes(target);
    EXPECT_TRUE(now == fresh || (before != Before::Nothing && now == kOld)) << now;
}

// What a command that met a failing or cut off disk left: it said so (exit code 1 and a line), or it
// met a fault it may pass over and wrote the output whole.  The target is the old output whole or the
// new one whole, but for a file of two names rewritten in place, which a fault part way leaves partial,
// the whole output being kept beside it and named.  Nothing is left beside it that the line does not
// name, but by a disk cut off, which refuses the removal of a temporary file too when the command fails
// for another reason (a read of the inventory).
void expect_sound(const std::filesystem::path& dir, const std::set<std::string>& inventory, Before before,
                  const std::string& fresh, const test::Run& r, bool cut_off) {
    const std::set<std::string> extra = extra_names(dir, inventory);
    if (before == Before::TwoNames) {
        EXPECT_EQ(read_bytes(dir / kSecondName), read_bytes(dir / kTarget));
    }
    if (r.code == 0) {
        EXPECT_EQ(read_bytes(dir / kTarget), fresh);
        EXPECT_TRUE(extra.empty());
        return;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("homeinv ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    for (const std::string& name : extra) {
        EXPECT_TRUE(is_temporary(name)) << name;
        EXPECT_TRUE(cut_off || r.err.find((dir / name).string()) != std::string::npos) << r.err;
    }
    const std::string kept_is = "; the whole output is in ";
    if (const std::size_t at = r.err.find(kept_is); at != std::string::npos) {
        EXPECT_EQ(before, Before::TwoNames);
        const std::size_t from = at + kept_is.size();
        EXPECT_EQ(read_bytes(r.err.substr(from, r.err.size() - 1 - from)), fresh);
        return;
    }
    expect_old_or_new(dir, before, fresh);
}

// Each call of the file layer that export -o and report -o make failing in turn (a full disk, a write
// put down in half, a disk cut off from then on): the command says so and exits 1, and the target is the
// old file or the new one, whole; a failed folder sync after the rename is a failure too, for the new
// name may not outlive a power cut.
TEST(OutputFile, EveryCallFailingOrCutOffLeavesTheOldOutputOrTheNewWhole) {
    using homeinv::test::FaultFs;
    for (const Writer& w : kWriters) {
        homeinv::test::TempDir base;
        const std::set<std::string> inventory = make_inventory(base.path());
        const std::string fresh = output_of(w, base.path());
        for (Before before : {Before::Nothing, Before::OneName, Before::TwoNames}) {
            std::map<FaultFs::Op, int> failed;  // runs that a fault of the kind made fail
            FaultFs::each_fault([&](const FaultFs::Fault& fault) {
                SCOPED_TRACE(std::string(w.what) + ", " + name_of(before) + ": " + FaultFs::name_of(fault));
                homeinv::test::TempDir dir;
                test::copy_files(base.path(), dir.path());
                prepare(dir.path(), before);
                FaultFs fs;
                fs.arm(fault);
                const test::Run r = test::run(w.command, dir.path(), args_of(w, dir.path()), nullptr, &fs);
                if (!fs.tripped()) return false;
                expect_sound(dir.path(), inventory, before, fresh, r,
                             fault.effect == FaultFs::Effect::CutOff);
                if (r.code != 0) ++failed[fault.op];
                return true;
            });
            // Every kind of call the output makes was met.
            std::vector<FaultFs::Op> made = {FaultFs::Op::Open, FaultFs::Op::Write, FaultFs::Op::Sync,
                                             FaultFs::Op::Modes, FaultFs::Op::Close};
            if (before != Before::TwoNames) {
                made.push_back(FaultFs::Op::Rename);
                made.push_back(FaultFs::Op::SyncDir);
            }
            for (FaultFs::Op op : made)
                EXPECT_GT(failed[op], 0) << w.what << ", " << name_of(before) << ": " << FaultFs::name_of(op);
        }
    }
}

// The process killed at each call of the file layer that export -o and report -o make, and the power
// failing there (as synced, with the last write torn, with the writes since the last sync reordered):
// the target is the old file or the new one, whole, and no more than a temporary file is left beside
// it.  Output that the command said was written is there after a power cut: the rename was made
// durable.  (A file of two names is left out: the crash model keeps each name as a file of its own.)
TEST(OutputFile, CrashAtEveryCallLeavesTheOldOutputOrTheNewWhole) {
    using Cut = homeinv::test::CrashFs::Cut;
    for (const Writer& w : kWriters) {
        homeinv::test::TempDir base;
        const std::set<std::string> inventory = make_inventory(base.path());
        const std::string fresh = output_of(w, base.path());
        for (Before before : {Before::Nothing, Before::OneName}) {
            auto sound = [&](const std::filesystem::path& d) {
                expect_old_or_new(d, before, fresh);
                for (const std::string& name : extra_names(d, inventory))
                    EXPECT_TRUE(is_temporary(name)) << name;
            };
            for (long crash_at = 0;; ++crash_at) {
                SCOPED_TRACE(std::string(w.what) + ", " + name_of(before) + ": crash at call " +
                             std::to_string(crash_at));
                homeinv::test::TempDir dir;
                test::copy_files(base.path(), dir.path());
                prepare(dir.path(), before);
                homeinv::test::CrashFs fs(dir.path(), crash_at);
                const test::Run r = test::run(w.command, dir.path(), args_of(w, dir.path()), nullptr, &fs);
                if (!fs.crashed()) {
                    ASSERT_EQ(r.code, 0) << r.err;
                    homeinv::test::TempDir cut;
                    fs.power_cut_into(cut.path(), Cut::Synced);
                    EXPECT_EQ(read_bytes(cut / kTarget), fresh);
                    EXPECT_TRUE(extra_names(cut.path(), inventory).empty());
                    EXPECT_GT(crash_at, 5);
                    break;
                }
                EXPECT_EQ(r.code, 1) << r.err;
                {
                    SCOPED_TRACE("process killed");
                    sound(dir.path());
                }
                for (const auto& [cut_kind, torn_at] :
                     std::vector<std::pair<Cut, std::size_t>>{{Cut::Synced, 0},
                                                              {Cut::Reordered, 0},
                                                              {Cut::Torn, 0},
                                                              {Cut::Torn, fs.last_write_size() / 2}}) {
                    SCOPED_TRACE("power cut " + std::to_string(static_cast<int>(cut_kind)) + " torn at " +
                                 std::to_string(torn_at));
                    homeinv::test::TempDir cut;
                    fs.power_cut_into(cut.path(), cut_kind, torn_at);
                    sound(cut.path());
                }
                ASSERT_LT(crash_at, 500);
            }
        }
    }
}

}  // namespace
}  // namespace homeinv::tools
