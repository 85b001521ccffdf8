#include "data/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "data/files.h"
#include "data/fs.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using homeinv::test::Bytes;
using homeinv::test::DataFileBytes;
using homeinv::test::file_bytes;
using homeinv::test::KeyFileBytes;
using test::read_bytes;
using test::run;
using test::snapshot;
using test::write_bytes;

// A folder with enough items for a key of several nodes.
void fill(const std::filesystem::path& dir) {
    std::string items = "room,item,value,serial_number\n";
    for (int i = 0; i < 30; ++i)
        items += "Room " + std::to_string(i % 4) + ",Item " + std::to_string(i) + ",1,\n";
    ASSERT_EQ(run(run_import, dir, {"items", "-"}, &items).code, 0);
}

// Flips bytes of the first entry of a node: its record number and the first byte of its key value.
void damage_node(const std::filesystem::path& key_file, std::uint32_t node) {
    Bytes bytes = file_bytes(key_file);
    ASSERT_GE(bytes.size(), (node + 1) * data::kBlockSize);
    KeyFileBytes key(bytes);
    key.node(node).number(0) ^= 0x5A;
    bytes[key.node(node).key_at(0)] ^= 0x01;
    homeinv::test::write_bytes(key_file, bytes);
}

TEST(Check, SoundFilesGiveNoOutputAndExitZero) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    test::Run r = run(run_check, dir.path(), {});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Check, MissingFilesAreFaults) {
    homeinv::test::TempDir dir;
    test::Run r = run(run_check, dir.path(), {});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ITEM.DAT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LOCATION.DAT"), std::string::npos) << r.out;

    fill(dir.path());
    std::filesystem::remove(dir / "LOCATION.K01");
    r = run(run_check, dir.path(), {});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "LOCATION.K01: missing\n");

    // --repair rebuilds a missing key file too.
    r = run(run_check, dir.path(), {"--repair"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rebuilt LOCATION.K01"), std::string::npos) << r.out;
    EXPECT_EQ(run(run_check, dir.path(), {}).out, "");
}

TEST(Check, ADamagedKeyIsNamedAndRepairRebuildsItLeavingTheDataFileAlone) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    const std::string exported = run(run_export, dir.path(), {"items"}).out;
    const std::string data_file = read_bytes(dir / "ITEM.DAT");
    damage_node(dir / "ITEM.K01", 1);

    test::Run r = run(run_check, dir.path(), {});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    std::size_t first_line_end = r.out.find('\n');
    std::string first = r.out.substr(0, first_line_end);
    EXPECT_NE(first.find("ITEM.K01"), std::string::npos) << r.out;
    EXPECT_NE(first.find("node 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LOCATION"), std::string::npos) << r.out;

    r = run(run_check, dir.path(), {"--repair"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rebuilt ITEM.K01"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LOCATION.K01"), std::string::npos) << r.out;  // the sound key is left as it is

    test::Run again = run(run_check, dir.path(), {});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(read_bytes(dir / "ITEM.DAT"), data_file);
    EXPECT_EQ(run(run_export, dir.path(), {"items"}).out, exported);
}

TEST(Check, RepairRebuildsKeyFilesTooDamagedToOpen) {
    struct Case {
        const char* name;
        void (*damage)(KeyFileBytes& key);
    };
    const Case cases[] = {
        {"shorter than its header", [](KeyFileBytes& key) { key.bytes.resize(20); }},
        {"wrong key attributes", [](KeyFileBytes& key) { key.header.attributes = 0x10; }},
        {"wrong entry length", [](KeyFileBytes& key) { key.header.entry_length = 65; }},
        {"root out of range", [](KeyFileBytes& key) { key.header.root = 99; }},
    };
    for (const auto& c : cases) {
        homeinv::test::TempDir dir;
        fill(dir.path());
        const std::string data_file = read_bytes(dir / "ITEM.DAT");
        const std::string exported = run(run_export, dir.path(), {"items"}).out;
        Bytes key = file_bytes(dir / "ITEM.K01");
        KeyFileBytes view(key);
        c.damage(view);
        homeinv::test::write_bytes(dir / "ITEM.K01", key);

        test::Run r = run(run_check, dir.path(), {});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.out.rfind("ITEM.K01: ", 0), 0u) << c.name << ": " << r.out;

        r = run(run_check, dir.path(), {"--repair"});
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "rebuilt ITEM.K01\n") << c.name;
        EXPECT_EQ(run(run_check, dir.path(), {}).out, "") << c.name;
        EXPECT_EQ(read_bytes(dir / "ITEM.DAT"), data_file) << c.name;
        EXPECT_EQ(run(run_export, dir.path(), {"items"}).out, exported) << c.name;
    }
}

// A data file the program stops on (here a field descriptor cut short by a wrong count of them) is not
// one the repair can know better: it is reported and left as it is, and the other file is still mended.
TEST(Check, RepairLeavesADamagedHeaderAloneAndStillMendsTheOtherFile) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    Bytes data_bytes = file_bytes(dir / "ITEM.DAT");
    DataFileBytes(data_bytes).header.slot_length = 82;
    homeinv::test::write_bytes(dir / "ITEM.DAT", data_bytes);
    const std::string data_file = read_bytes(dir / "ITEM.DAT");
    const std::string item_key = read_bytes(dir / "ITEM.K01");
    std::filesystem::remove(dir / "LOCATION.K01");

    test::Run r = run(run_check, dir.path(), {"--repair"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ITEM.DAT: header: slot length 82, not 81: the program stops with INVALID RECORD "
                         "DECLARATION\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ITEM.DAT: not repaired"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rebuilt LOCATION.K01"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rebuilt ITEM.K01"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / "ITEM.DAT"), data_file);
    EXPECT_EQ(read_bytes(dir / "ITEM.K01"), item_key);
    EXPECT_FALSE(std::filesystem::exists(dir / "ITEM.DAT.damaged"));
    EXPECT_TRUE(std::filesystem::exists(dir / "LOCATION.K01"));
}

// A data file no repair can mend is one the backups can bring back: check and check --repair name the
// restore of the newest backup that would be taken, when there is one, and only for such a fault.
TEST(Check, ADataFileNoRepairMendsNamesTheRestoreOfTheNewestBackup) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    auto damage_signature = [&] {
        Bytes bytes = file_bytes(dir / "ITEM.DAT");
        DataFileBytes(bytes).header.signature = 0x5858;
        homeinv::test::write_bytes(dir / "ITEM.DAT", bytes);
    };
    const std::string sound = read_bytes(dir / "ITEM.DAT");
    damage_signature();
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--repair"}}) {
        test::Run r = run(run_check, dir.path(), args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out.find("restore"), std::string::npos) << r.out;  // no backup yet
    }
    write_bytes(dir / "ITEM.DAT", sound);
    ASSERT_EQ(run(run_backup, dir.path(), {}).code, 0);
    test::Run made = run(run_backup, dir.path(), {});
    ASSERT_EQ(made.code, 0);
    const std::string newest =
        made.out.substr(made.out.rfind(' ') + 1, made.out.size() - made.out.rfind(' ') - 2);
    const std::string hint = "ITEM.DAT: 'homeinv -C " + dir.path().string() + " restore " + newest +
                             "' brings back the newest backup, the four files as they were then\n";

    // A key file the repair rebuilds gets no such line.
    std::filesystem::remove(dir / "ITEM.K01");
    EXPECT_EQ(run(run_check, dir.path(), {}).out.find("restore"), std::string::npos);
    ASSERT_EQ(run(run_check, dir.path(), {"--repair"}).code, 0);

    damage_signature();
    test::Run r = run(run_check, dir.path(), {});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(
        r.out,
        "ITEM.DAT: header: signature 0x5858, not 0x3343: the program stops with INVALID DATA FILE\n" + hint);
    r = run(run_check, dir.path(), {"--repair"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ITEM.DAT: not repaired"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), hint.size())), hint) << r.out;
}

// A change cut short after its slot was written (here an ADD that reused a deleted slot): the data file's
// header and the key are as before the change, the record is in its slot, on the free chain.  The
// repair copies the data file aside as it was, rebuilds its counters and free chain from the slots, then
// the key, which then holds the record.
TEST(Check, RepairMendsATornChangeKeepingItsRecord) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    {
        data::DatabaseOptions options;
        options.dir = dir.path();
        data::Database db(options);
        db.OPEN(data::FileId::ITEM);
        db.GET(data::FileId::ITEM, 3);
        db.DELETE(data::FileId::ITEM);
    }
    const std::string header_before = read_bytes(dir / "ITEM.DAT").substr(0, data::dhdr::kSize);
    const std::string key_before = read_bytes(dir / "ITEM.K01");
    {
        data::DatabaseOptions options;
        options.dir = dir.path();
        data::Database db(options);
        db.OPEN(data::FileId::ITEM);
        db.CLEAR(data::FileId::ITEM);
        db.ITE.ROOM = "Attic";
        db.ITE.ITEM = "Torn";
        db.ADD(data::FileId::ITEM);
        ASSERT_EQ(db.POINTER(data::FileId::ITEM), 3);  // the deleted slot was reused
    }
    std::string data_file = read_bytes(dir / "ITEM.DAT");
    data_file.replace(0, data::dhdr::kSize, header_before);
    write_bytes(dir / "ITEM.DAT", data_file);
    write_bytes(dir / "ITEM.K01", key_before);

    test::Run checked = run(run_check, dir.path(), {});
    EXPECT_EQ(checked.code, 1);
    EXPECT_NE(checked.out.find("ITEM.DAT: free chain, slot 3: slot is not deleted"), std::string::npos)
        << checked.out;

    test::Run r = run(run_check, dir.path(), {"--repair"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "ITEM.DAT: copied to ITEM.DAT.damaged as it was\n"
              "ITEM.DAT: rebuilt the header's counters and the free chain from the slots\n"
              "rebuilt ITEM.K01\n");
    EXPECT_EQ(read_bytes(dir / "ITEM.DAT.damaged"), data_file);
    test::Run exported = run(run_export, dir.path(), {"items"});
    EXPECT_NE(exported.out.find("Attic,Torn,0,"), std::string::npos) << exported.out;
    EXPECT_EQ(std::count(exported.out.begin(), exported.out.end(), '\n'), 31);  // the header, 30 items
    test::Run after = run(run_check, dir.path(), {});
    EXPECT_EQ(after.code, 0) << after.out;
    EXPECT_EQ(after.out,
              "warning: room Attic is not in the room list (1 item)\n");  // the inventory's, not the files'
}

// A busy marker or lock bit that no program holds: the program refuses the file as in use by another
// program; the check says so, and the repair, holding the lock itself, clears it after saying so.
TEST(Check, ABusyMarkerNoProgramHoldsIsNamedAndCleared) {
    struct Case {
        const char* name;
        void (*mark)(DataFileBytes&);
        const char* found;
        const char* cleared;
    } cases[] = {
        {"busy marker", [](DataFileBytes& d) { d.header.busy = 7; }, "ITEM.DAT: header: busy marker 7, not 0",
         "ITEM.DAT: cleared the busy marker 7: no program holds the file"},
        {"lock bit", [](DataFileBytes& d) { d.header.attributes |= data::ATTR_LOCKED; },
         "ITEM.DAT: header: attribute word 0x00A1, the lock bit (0x0001) is set",
         "ITEM.DAT: cleared the lock bit of the attribute word: no program holds the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        homeinv::test::TempDir dir;
        fill(dir.path());
        const std::string exported = run(run_export, dir.path(), {"items"}).out;
        Bytes bytes = file_bytes(dir / "ITEM.DAT");
        DataFileBytes view(bytes);
        c.mark(view);
        homeinv::test::write_bytes(dir / "ITEM.DAT", bytes);

        test::Run r = run(run_check, dir.path(), {});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, std::string(c.found) +
                             ": the program refuses the file with FILE IN USE BY ANOTHER PROGRAM\n");

        // Beside a program that does hold the file (its lock), nothing is cleared.
        {
            std::unique_ptr<data::File> held;
            ASSERT_TRUE(
                data::FileSystem::real().open(dir / "ITEM.DAT", data::OpenMode::ReadWrite, &held).ok());
            ASSERT_TRUE(held->lock().ok());
            test::Run refused = run(run_check, dir.path(), {"--repair"});
            EXPECT_EQ(refused.code, 1);
            EXPECT_NE(refused.err.find("nothing was repaired"), std::string::npos) << refused.err;
            EXPECT_EQ(file_bytes(dir / "ITEM.DAT"), bytes);
        }

        r = run(run_check, dir.path(), {"--repair"});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.cleared), std::string::npos) << r.out;
        EXPECT_EQ(read_bytes(dir / "ITEM.DAT.damaged"), std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(run(run_check, dir.path(), {}).out, "");
        EXPECT_EQ(run(run_export, dir.path(), {"items"}).out, exported);
    }
}

// A key file replaced by a folder: the rebuild cannot create it, and says so naming its error once.
TEST(Check, ARebuildThatCannotCreateTheKeyNamesTheErrorOnce) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    std::filesystem::remove(dir / "ITEM.K01");
    std::filesystem::create_directory(dir / "ITEM.K01");
    test::Run r = run(run_check, dir.path(), {"--repair"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "homeinv check: ITEM.K01: ERROR IN CREATE (ACCESS DENIED (Is a directory))\n");
}

// The check tells how far it has come, file by file: the data file's slots, then the key's entries, each
// counting up to its total (the progress line on a terminal shows these).
TEST(Check, ProgressCountsTheSlotsThenTheEntries) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    std::vector<std::string> files;
    std::uint64_t last_done = 0, last_total = 0;
    bool rising = true;
    data::check_report(dir.path(), data::FileId::ITEM, nullptr,
                       [&](std::string_view file, std::uint64_t done, std::uint64_t total) {
                           if (files.empty() || files.back() != file) {
                               if (!files.empty()) rising = rising && last_done == last_total;
                               files.emplace_back(file);
                               last_done = 0;
                           }
                           rising = rising && done == last_done + 1 && done <= total;
                           last_done = done;
                           last_total = total;
                       });
    EXPECT_EQ(files, (std::vector<std::string>{"ITEM.DAT", "ITEM.K01"}));
    EXPECT_TRUE(rising);
    EXPECT_EQ(last_done, 30u);
}

TEST(Check, RepairOnSoundFilesChangesNothing) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    const auto before = snapshot(dir.path());
    test::Run r = run(run_check, dir.path(), {"--repair"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST(Check, RepairBesideARunningProgramFailsAndWritesNothing) {
    homeinv::test::TempDir dir;
    fill(dir.path());
    damage_node(dir / "ITEM.K01", 1);
    const auto before = snapshot(dir.path());

    data::DatabaseOptions options;
    options.dir = dir.path();
    data::Database running(options);
    running.OPEN(data::FileId::LOCATION);
    running.OPEN(data::FileId::ITEM);  // a damaged key still opens: only its header and root are read

    test::Run r = run(run_check, dir.path(), {"--repair"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("IN USE"), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(dir.path()) == before);

    // The check alone takes no lock.
    EXPECT_EQ(run(run_check, dir.path(), {}).code, 1);
}

}  // namespace
}  // namespace homeinv::tools
