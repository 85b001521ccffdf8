// The real program killed with SIGKILL at random moments of an import: the next check undoes what was
// cut short, and the inventory holds either the whole import or none of it.  The moments come from a
// fixed seed, printed; HOMEINV_SEED sets another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/files.h"
#include "data/journal.h"
#include "support/crash_fs.h"
#include "support/file_bytes.h"
#include "support/forged_journal.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace homeinv::test {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = std::string(HOMEINV_BINARY_DIR) + "/homeinv";

// Starts the program on the folder with its output thrown away; returns its process id.
pid_t start(const fs::path& dir, const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> all = {kBinary, "-C", dir.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execv(kBinary.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program in the folder in a terminal, leaves it at once from the menu, and returns the screen
// as the program left it (with what it said after giving the terminal back).
std::string start_and_leave(const fs::path& dir) {
    TmuxOptions o;
    o.command = {kBinary};
    o.cwd = dir;
    o.unset_env = {"HOMEINV_PRINTER", "NO_COLOR"};
    TmuxSession t(o);
    EXPECT_TRUE(t.wait_for_text("HOME INVENTORY MENU")) << t.screen();
    t.send_key("Escape");
    EXPECT_EQ(t.wait_exit(), 0);
    return t.screen();
}

// Runs a command to its end and returns its exit code and what it wrote on standard output, and on
// standard error too with `with_errors`.
std::pair<int, std::string> run(const fs::path& dir, const std::vector<std::string>& args,
                                bool with_errors = false) {
    TempDir out;
    std::string cmd = "'" + kBinary + "' -C '" + dir.string() + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (out / "out").string() + (with_errors ? "' 2>&1" : "' 2>/dev/null");
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out / "out")};
}

std::pair<int, std::string> run_all(const fs::path& dir, const std::vector<std::string>& args) {
    return run(dir, args, true);
}

std::string rows(int from, int count) {
    std::string csv = "room,item,value,serial_number\n";
    for (int i = from; i < from + count; ++i)
        csv += "Room " + std::to_string(i % 37) + ",Thing " + std::to_string(i * 7919 % 100003) + "," +
               std::to_string(i) + ",S" + std::to_string(i) + "\n";
    return csv;
}

void copy_folder(const fs::path& from, const fs::path& to) {
    for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
}

TEST(ImportKill, KilledAnywhereTheNextCheckLeavesAllOrNothing) {
    unsigned seed = 20261231;
    if (const char* s = std::getenv("HOMEINV_SEED"))
        seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    std::cout << "seed " << seed << " (HOMEINV_SEED sets another)" << std::endl;
    std::mt19937 random(seed);

    TempDir base, work;
    {
        std::ofstream(work / "first.csv") << rows(0, 3000);
        ASSERT_EQ(run(base.path(), {"import", "items", (work / "first.csv").string()}).first, 0);
    }
    // A large import (the records, then one BUILD of the key) and a small one (entry by entry).
    const std::vector<std::pair<std::string, std::string>> imports = {{"large", rows(3000, 10000)},
                                                                      {"small", rows(50000, 300)}};
    const std::string before = run(base.path(), {"export", "items"}).second;
    int none = 0, all = 0;
    for (const auto& [name, csv] : imports) {
        SCOPED_TRACE(name + " import");
        const fs::path file = work / (name + ".csv");
        std::ofstream(file) << csv;
        // How long the import takes here, and what it leaves.
        TempDir reference;
        copy_folder(base.path(), reference.path());
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(finish(start(reference.path(), {"import", "items", file.string()})), 0);
        const auto took = std::chrono::steady_clock::now() - t0;
        const std::string after = run(reference.path(), {"export", "items"}).second;
        ASSERT_NE(after, before);

        for (int round = 0; round < 10; ++round) {
            TempDir dir;
            copy_folder(base.path(), dir.path());
            const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(took) *
                              std::uniform_int_distribution<int>(0, 1000)(random) / 1000;
            SCOPED_TRACE("killed after " + std::to_string(wait.count()) + " us");
            pid_t pid = start(dir.path(), {"import", "items", file.string()});
            std::this_thread::sleep_for(wait);
            ::kill(pid, SIGKILL);
            finish(pid);
            EXPECT_EQ(run(dir.path(), {"check"}).first, 0);
            EXPECT_FALSE(fs::exists(dir / "HOMEINV.JNL"));
            const std::string now = run(dir.path(), {"export", "items"}).second;
            if (now == before) {
                ++none;
            } else {
                ++all;
                EXPECT_EQ(now, after);
            }
        }
    }
    std::cout << none << " kills left none of the import, " << all << " all of it\n";
}

// The full-screen program finds a journal that a dead import left: it undoes it before opening the
// files, and says so when it ends, as the screen hid what it said at start.
TEST(ImportKill, TheProgramUndoesAnUnfinishedImportAtStart) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir, work;
    std::ofstream(work / "first.csv") << rows(0, 200);
    ASSERT_EQ(run(dir.path(), {"import", "items", (work / "first.csv").string()}).first, 0);
    const std::string before = run(dir.path(), {"export", "items"}).second;
    {
        CrashFs crash(dir.path(), 1 << 30);
        std::vector<fs::path> four;
        for (const char* name : {"ITEM.DAT", "ITEM.K01", "LOCATION.DAT", "LOCATION.K01"})
            four.push_back(dir / name);
        data::JournalFileSystem journal(crash, dir.path(), four);
        journal.set_batch_bytes(512);  // pages reach the files as the changes go
        data::DatabaseOptions o;
        o.dir = dir.path();
        o.fs = &journal;
        data::Database db(o);
        db.OPEN(data::FileId::ITEM);
        ASSERT_TRUE(journal.begin("import").ok());
        for (int i = 0; i < 100; ++i) {
            db.ITE.ROOM = "Room 1";
            db.ITE.ITEM = "cut short " + std::to_string(i);
            db.ADD(data::FileId::ITEM);
        }
        crash.crash_now();  // the process dies here: nothing more reaches the disk, not even the undo
    }
    ASSERT_TRUE(fs::exists(dir / "HOMEINV.JNL"));
    // Refused beside the journal, naming the change that left it and what undoes it.
    const auto refused = run(dir.path(), {"export", "items"});
    ASSERT_NE(refused.first, 0);

    const std::string screen = start_and_leave(dir.path());
    EXPECT_NE(screen.find("homeinv: at start, an import that did not finish was undone"), std::string::npos)
        << screen;
    EXPECT_FALSE(fs::exists(dir / "HOMEINV.JNL"));
    EXPECT_EQ(run(dir.path(), {"export", "items"}).second, before);
}

// A journal planted in the folder by another program, naming a file of the user's and a link out of the
// folder: check sets it aside unplayed, touches neither, and checks the files; then the program, started
// beside a journal saying the whole inventory did not exist, keeps every file (moved aside, named).
TEST(ImportKill, APlantedJournalTouchesNothingOutsideTheInventory) {
    TempDir dir, outside;
    std::ofstream(dir / "items.csv", std::ios::binary) << "room,item,value,serial_number\nHall,Lamp,5,\n";
    ASSERT_EQ(run(dir.path(), {"import", "items", (dir / "items.csv").string()}).first, 0);
    std::ofstream(dir / "notes.txt", std::ios::binary) << "my notes";
    std::ofstream(outside / "elsewhere", std::ios::binary) << "not yours";
    fs::create_symlink(outside / "elsewhere", dir / "link");
    const std::string before = run(dir.path(), {"export", "items"}).second;
    ForgedJournal j{{{"notes.txt", 0}, {"link", 3}}, {{1, 0, {'P', 'W', 'N'}}}};
    write_bytes(dir / "HOMEINV.JNL", j.bytes());

    const auto [code, said] = run_all(dir.path(), {"check"});
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("homeinv check: HOMEINV.JNL was not played back: it names notes.txt, which is not a "
                        "file of the inventory; it is kept as HOMEINV.JNL.refused"),
              std::string::npos)
        << said;
    EXPECT_EQ(read_text(dir / "notes.txt"), "my notes");
    EXPECT_EQ(read_text(outside / "elsewhere"), "not yours");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(file_bytes(dir / "HOMEINV.JNL.refused"), j.bytes());
    EXPECT_EQ(run(dir.path(), {"export", "items"}).second, before);

    const auto kept = file_bytes(dir / "LOCATION.DAT");
    ForgedJournal gone{{{"ITEM.DAT", ForgedJournal::kAbsent},
                        {"ITEM.K01", ForgedJournal::kAbsent},
                        {"LOCATION.DAT", ForgedJournal::kAbsent},
                        {"LOCATION.K01", ForgedJournal::kAbsent}},
                       {}};
    write_bytes(dir / "HOMEINV.JNL", gone.bytes());
    std::string screen = start_and_leave(dir.path());
    std::erase(screen, '\n');
    EXPECT_NE(screen.find("the files it had made are kept as ITEM.DAT.undone, ITEM.K01.undone, "
                          "LOCATION.DAT.undone, LOCATION.K01.undone"),
              std::string::npos)
        << screen;
    EXPECT_EQ(file_bytes(dir / "LOCATION.DAT.undone"), kept);
}

}  // namespace
}  // namespace homeinv::test
