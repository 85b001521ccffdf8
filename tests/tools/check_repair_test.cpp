// check --repair after a change cut short at each of its writes, by the fault layer and by a real kill of
// the process: the repair always ends with sound files that hold the records of before the change or of
// after it, never fewer, and a damaged data file is copied aside before it is mended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "data/files.h"
#include "support/fault_fs.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using data::FileId;
using homeinv::test::FaultFs;
using homeinv::test::TempDir;
using test::read_bytes;
using test::run;

// Twelve items, slots 3 and 8 then deleted (the free chain 8 -> 3, so an ADD reuses slot 8), four rooms.
void make_base(const std::filesystem::path& dir) {
    std::string items = "room,item,value,serial_number\n";
    for (int i = 1; i <= 12; ++i)
        items +=
            "Room " + std::to_string(i % 4) + ",Item " + std::to_string(i) + "," + std::to_string(i) + ",S\n";
    ASSERT_EQ(run(run_import, dir, {"items", "-"}, &items).code, 0);
    data::Database db(data::DatabaseOptions{.dir = dir});
    db.OPEN(FileId::ITEM);
    for (int n : {3, 8}) {
        db.GET(FileId::ITEM, n);
        db.DELETE(FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
    }
}

void copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const auto& e : std::filesystem::directory_iterator(from))
        std::filesystem::copy_file(e.path(), to / e.path().filename());
}

// What a user would call the records: both lists as exported.
std::string records(const std::filesystem::path& dir) {
    return run(run_export, dir, {"items"}).out + run(run_export, dir, {"rooms"}).out;
}

struct Change {
    const char* name;
    std::function<void(data::Database&)> make;
};

const std::vector<Change>& changes() {
    static const std::vector<Change> all = {
        {"ADD into a deleted slot",
         [](data::Database& db) {
             db.OPEN(FileId::ITEM);
             db.CLEAR(FileId::ITEM);
             db.ITE.ROOM = "Attic";
             db.ITE.ITEM = "Trunk";
             db.ITE.VALUE = 7;
             db.ADD(FileId::ITEM);
         }},
        {"ADD at the end",
         [](data::Database& db) {
             db.OPEN(FileId::LOCATION);
             db.CLEAR(FileId::LOCATION);
             db.LOC.ROOM = "Porch";
             db.ADD(FileId::LOCATION);
         }},
        {"PUT moving the key",
         [](data::Database& db) {
             db.OPEN(FileId::ITEM);
             db.GET(FileId::ITEM, 5);
             db.ITE.ITEM = "Renamed";
             db.PUT(FileId::ITEM);
         }},
        {"PUT of the value alone",
         [](data::Database& db) {
             db.OPEN(FileId::ITEM);
             db.GET(FileId::ITEM, 6);
             db.ITE.VALUE = 999;
             db.PUT(FileId::ITEM);
         }},
        {"DELETE of the last active slot",
         [](data::Database& db) {
             db.OPEN(FileId::ITEM);
             db.GET(FileId::ITEM, 12);
             db.DELETE(FileId::ITEM);
         }},
        {"DELETE of the first active slot",
         [](data::Database& db) {
             db.OPEN(FileId::ITEM);
             db.GET(FileId::ITEM, 1);
             db.DELETE(FileId::ITEM);
         }},
    };
    return all;
}

// The folder after a change was cut short in it: the repair leaves it sound with the records of before
// or after, and says which copy it kept of a data file it mended.  True when a data file was mended.
bool repaired(const std::filesystem::path& dir, const std::string& before, const std::string& after) {
    const std::string items = read_bytes(dir / "ITEM.DAT"), rooms = read_bytes(dir / "LOCATION.DAT");
    test::Run r = run(run_check, dir, {"--repair"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    test::Run again = run(run_check, dir, {});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(again.out.find(": header"), std::string::npos) << again.out;  // warnings alone may stay
    const std::string now = records(dir);
    EXPECT_TRUE(now == before || now == after) << now;
    bool mended = false;
    for (const auto& [name, bytes] : {std::pair{"ITEM.DAT", &items}, std::pair{"LOCATION.DAT", &rooms}}) {
        const std::string said = std::string(name) + ": copied to " + name + ".damaged as it was\n";
        const bool copied = r.out.find(said) != std::string::npos;
        EXPECT_EQ(copied, std::filesystem::exists(dir / (std::string(name) + ".damaged"))) << r.out;
        if (copied) {
            EXPECT_EQ(read_bytes(dir / (std::string(name) + ".damaged")), *bytes) << name;
        }
        mended = mended || copied;
    }
    return mended;
}

struct Cuts {
    std::string before, after;
    int writes = 0;
};

Cuts prepare(const Change& change, const std::filesystem::path& base) {
    Cuts c;
    c.before = records(base);
    TempDir whole;
    copy_folder(base, whole.path());
    FaultFs counting;
    {
        data::Database db(data::DatabaseOptions{.dir = whole.path(), .fs = &counting});
        change.make(db);
        EXPECT_EQ(db.ERROR_CODE(), 0) << change.name;
    }
    c.writes = counting.writes;
    c.after = records(whole.path());
    EXPECT_NE(c.after, c.before) << change.name;
    return c;
}

TEST(CheckRepair, EveryWriteOfAChangeCutByTheFaultLayer) {
    TempDir base;
    make_base(base.path());
    int cases = 0, mended = 0;
    for (const Change& change : changes()) {
        const Cuts cuts = prepare(change, base.path());
        // The disk cut off there, as a crash would; or full there, the program going on afterwards.
        for (FaultFs::Effect effect : {FaultFs::Effect::CutOff, FaultFs::Effect::Fail}) {
            for (int n = 1; n <= cuts.writes; ++n) {
                SCOPED_TRACE(std::string(change.name) +
                             (effect == FaultFs::Effect::Fail ? ", disk full" : ", cut") + " at write " +
                             std::to_string(n));
                TempDir dir;
                copy_folder(base.path(), dir.path());
                {
                    FaultFs fs;
                    fs.arm({.op = FaultFs::Op::Write, .nth = n, .effect = effect, .error = ENOSPC});
                    data::Database db(data::DatabaseOptions{.dir = dir.path(), .fs = &fs});
                    try {
                        change.make(db);
                    } catch (const data::FatalError&) {
                    }
                    EXPECT_TRUE(fs.tripped());
                }
                mended += repaired(dir.path(), cuts.before, cuts.after) ? 1 : 0;
                ++cases;
            }
        }
    }
    // The data files a cut change leaves disagreeing with themselves are mended, not refused.
    EXPECT_GT(mended, 5);
    std::printf("%d cut changes, %d mended data files\n", cases, mended);
}

TEST(CheckRepair, EveryWriteOfAChangeCutByKillingTheProcess) {
    TempDir base;
    make_base(base.path());
    int cases = 0, mended = 0;
    for (const Change& change : changes()) {
        const Cuts cuts = prepare(change, base.path());
        for (int n = 1; n <= cuts.writes; ++n) {
            SCOPED_TRACE(std::string(change.name) + ", killed at write " + std::to_string(n));
            TempDir dir;
            copy_folder(base.path(), dir.path());
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                FaultFs fs;
                fs.arm({.op = FaultFs::Op::Write, .nth = n, .effect = FaultFs::Effect::Kill});
                try {
                    data::Database db(data::DatabaseOptions{.dir = dir.path(), .fs = &fs});
                    change.make(db);
                } catch (...) {
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            mended += repaired(dir.path(), cuts.before, cuts.after) ? 1 : 0;
            ++cases;
        }
    }
    EXPECT_GT(mended, 2);
    std::printf("%d killed changes, %d mended data files\n", cases, mended);
}

}  // namespace
}  // namespace homeinv::tools
