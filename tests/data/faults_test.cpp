// Faults of the disk during ADD, PUT and DELETE: a failed, short or cut-off n-th write and a failed n-th
// sync.  Each is reported (never success), and afterwards the files pass the check, or do after the
// repair (counters and BUILD).  Also: exactly two syncs per change, in the order data file, key file.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "data/check.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

class FaultFs : public ForwardingFileSystem {
  public:
    enum class Mode { None, FailWrite, ShortWrite, CutAfter, FailSync };
    Mode mode = Mode::None;
    int at = 0;  // the n-th write (or sync) counted from arming, 1-based
    int writes = 0;
    int syncs = 0;
    bool cut = false;

    IoStatus open(const std::filesystem::path& path, OpenMode m, std::unique_ptr<File>* out) override {
        std::unique_ptr<File> f;
        IoStatus st = ForwardingFileSystem::open(path, m, &f);
        if (st.ok()) *out = std::make_unique<Faulty>(std::move(f), this);
        return st;
    }

  private:
    struct Faulty : ForwardingFile {
        Faulty(std::unique_ptr<File> f, FaultFs* fs) : ForwardingFile(std::move(f)), fs_(fs) {}
        IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
            int k = ++fs_->writes;
            if (fs_->cut) return {EIO};
            if (k == fs_->at) {
                switch (fs_->mode) {
                    case Mode::FailWrite:
                        return {ENOSPC};
                    case Mode::ShortWrite:
                        if (IoStatus st = target().write_at(offset, buf, n / 2); !st.ok()) return st;
                        return {ENOSPC};
                    case Mode::CutAfter:
                        fs_->cut = true;
                        return {EIO};
                    default:
                        break;
                }
            }
            return ForwardingFile::write_at(offset, buf, n);
        }
        IoStatus sync() override {
            int k = ++fs_->syncs;
            if (fs_->cut || (fs_->mode == Mode::FailSync && k == fs_->at)) return {EIO};
            return {};
        }
        IoStatus truncate(std::uint64_t size) override {
            return fs_->cut ? IoStatus{EIO} : ForwardingFile::truncate(size);
        }
        FaultFs* fs_;
    };
};

// The starting folder: 30 items over 3 leaves' worth of rooms, slot 5 deleted.
void make_base(const std::filesystem::path& dir) {
    CountingFs fast;
    DatabaseOptions o = options_in(dir);
    o.fs = &fast;
    Database db(o);
    db.CREATE(FileId::ITEM);
    for (int i = 0; i < 30; ++i) add_item(db, "Room " + std::to_string(i % 4), "item " + std::to_string(i));
    db.GET(FileId::ITEM, 5);
    db.DELETE(FileId::ITEM);
}

struct Op {
    const char* name;
    std::function<void(Database&)> run;
};

std::vector<Op> operations() {
    return {
        {"ADD reusing slot 5",
         [](Database& db) {
             set_item(db, "Room 0", "new");
             db.ADD(FileId::ITEM);
         }},
        {"ADD twice (append)",
         [](Database& db) {
             set_item(db, "Room 0", "new");
             db.ADD(FileId::ITEM);
             set_item(db, "Room 9", "appended");
             db.ADD(FileId::ITEM);
         }},
        {"PUT moving the key",
         [](Database& db) {
             db.GET(FileId::ITEM, 7);
             db.ITE.ROOM = "Attic";
             db.PUT(FileId::ITEM);
         }},
        {"DELETE the first active",
         [](Database& db) {
             db.GET(FileId::ITEM, 1);
             db.DELETE(FileId::ITEM);
         }},
    };
}

// How many writes and syncs an operation makes, on a copy of the base.
std::pair<int, int> count_io(const std::filesystem::path& base, const Op& op) {
    TempDir dir;
    std::filesystem::copy(base, dir.path(), std::filesystem::copy_options::recursive);
    FaultFs fs;
    DatabaseOptions o = options_in(dir.path());
    o.fs = &fs;
    Database db(o);
    db.OPEN(FileId::ITEM);
    fs.writes = fs.syncs = 0;
    op.run(db);
    EXPECT_EQ(db.ERROR_CODE(), 0);
    return {fs.writes, fs.syncs};
}

TEST(Faults, EveryWriteAndSyncOfEveryChange) {
    TempDir base;
    make_base(base.path());
    int cases = 0;
    int repaired = 0;
    for (const Op& op : operations()) {
        auto [writes, syncs] = count_io(base.path(), op);
        ASSERT_GT(writes, 2) << op.name;
        struct Arm {
            FaultFs::Mode mode;
            int count;
        } arms[] = {{FaultFs::Mode::FailWrite, writes},
                    {FaultFs::Mode::ShortWrite, writes},
                    {FaultFs::Mode::CutAfter, writes},
                    {FaultFs::Mode::FailSync, syncs}};
        for (const Arm& arm : arms) {
            for (int n = 1; n <= arm.count; ++n) {
                SCOPED_TRACE(std::string(op.name) + ", mode " + std::to_string(static_cast<int>(arm.mode)) +
                             ", n " + std::to_string(n));
                TempDir dir;
                std::filesystem::copy(base.path(), dir.path(), std::filesystem::copy_options::recursive);
                {
                    FaultFs fs;
                    DatabaseOptions o = options_in(dir.path());
                    o.fs = &fs;
                    Database db(o);
                    db.OPEN(FileId::ITEM);
                    ASSERT_EQ(db.ERROR_CODE(), 0);
                    fs.mode = arm.mode;
                    fs.at = n;
                    fs.writes = fs.syncs = 0;
                    bool reported = false;
                    try {
                        op.run(db);
                        reported = db.ERROR_CODE() != 0;
                    } catch (const FatalError& e) {
                        reported = true;
                        EXPECT_NE(e.code(), 0);
                        EXPECT_FALSE(e.message().empty());
                    }
                    EXPECT_TRUE(reported);
                }
                auto faults = check_files(dir.path(), FileId::ITEM);
                if (!faults.empty()) {
                    ++repaired;
                    ASSERT_EQ(repair_files(dir.path(), FileId::ITEM), 0);
                    faults = check_files(dir.path(), FileId::ITEM);
                }
                EXPECT_TRUE(faults.empty()) << faults.front();
                Database after(options_in(dir.path()));
                after.OPEN(FileId::ITEM);
                EXPECT_EQ(after.ERROR_CODE(), 0);
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 40);
    EXPECT_GT(repaired, 10);  // the check does see the damage a cut-off change leaves
    std::printf("%d fault cases, %d needed the repair\n", cases, repaired);
}

TEST(Faults, TwoSyncsPerChangeDataFirst) {
    TempDir dir;
    CountingFs fs;
    DatabaseOptions o = options_in(dir.path());
    o.fs = &fs;
    Database db(o);
    db.CREATE(FileId::ITEM);
    std::vector<std::string> both{"ITEM.DAT", "ITEM.K01"};
    for (int round = 0; round < 3; ++round) {
        fs.synced.clear();
        set_item(db, "Room", "x");
        db.ADD(FileId::ITEM);
        EXPECT_EQ(fs.synced, both) << "ADD";
        fs.synced.clear();
        db.ITE.ITEM = "y";
        db.PUT(FileId::ITEM);
        EXPECT_EQ(fs.synced, both) << "PUT";
        fs.synced.clear();
        db.DELETE(FileId::ITEM);
        EXPECT_EQ(fs.synced, both) << "DELETE";
    }
}

}  // namespace
}  // namespace homeinv::data::test
