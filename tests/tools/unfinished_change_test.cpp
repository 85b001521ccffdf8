// What the commands say beside a change's journal: the change it names, running (its lock held) or cut
// short; and beside a journal planted by another program, which is set aside and the files checked.
#include <gtest/gtest.h>

#include "data/declarations.h"
#include "data/journal.h"
#include "tool_runner.h"

namespace homeinv::tools::test {
namespace {

std::vector<std::filesystem::path> four(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const std::string& name : data::inventory_file_names()) out.push_back(dir / name);
    return out;
}

TEST(UnfinishedChange, CommandsNameTheChangeAndTellRunningFromCutShort) {
    homeinv::test::TempDir dir;
    add_records(dir.path(), {"Hall"}, {{"Hall", "Lamp", 5}});
    {
        // A restore running: its journal is held.
        data::JournalFileSystem journal(data::FileSystem::real(), dir.path(), four(dir.path()));
        ASSERT_TRUE(journal.begin("restore").ok());
        const test::Run exported = run(run_export, dir.path(), {"items"});
        EXPECT_EQ(exported.code, 1);
        EXPECT_EQ(exported.err,
                  "homeinv export: a restore is running in this folder; try again when it has finished\n");
        const test::Run checked = run(run_check, dir.path(), {});
        EXPECT_EQ(checked.code, 1);
        EXPECT_EQ(checked.err,
                  "homeinv check: a restore is running in this folder (HOMEINV.JNL is its own)\n");
        ASSERT_TRUE(journal.commit().ok());
    }
    {
        // A room rename cut short: its journal is left, nobody holds it.
        homeinv::test::CrashFs crash(dir.path(), 1 << 30);
        data::JournalFileSystem journal(crash, dir.path(), four(dir.path()));
        ASSERT_TRUE(journal.begin("room rename").ok());
        crash.crash_now();
    }
    const test::Run exported = run(run_export, dir.path(), {"items"});
    EXPECT_EQ(exported.code, 1);
    EXPECT_EQ(exported.err, "homeinv export: a room rename did not finish here; homeinv check undoes it\n");
    const test::Run checked = run(run_check, dir.path(), {});
    EXPECT_EQ(checked.code, 0);
    EXPECT_EQ(checked.err, "homeinv check: a room rename that did not finish had changed nothing\n");
}

// A journal no change of ours wrote: set aside, never played; a command then uses the files only when
// they check out, and check lists what it finds.
TEST(UnfinishedChange, APlantedJournalIsSetAsideAndTheFilesChecked) {
    homeinv::test::TempDir dir;
    add_records(dir.path(), {"Hall"}, {{"Hall", "Lamp", 5}});
    const std::string planted = "#!/bin/sh\nrm -rf ~\n";
    const std::string attic = "room\nAttic\n", cellar = "room\nCellar\n";
    write_bytes(dir / data::kJournalName, planted);
    const test::Run imported = run(run_import, dir.path(), {"rooms", "-"}, &attic);
    EXPECT_EQ(imported.code, 0) << imported.err;
    EXPECT_NE(imported.err.find("homeinv import: HOMEINV.JNL was not played back: it is not a journal of "
                                "homeinv's; it is kept as HOMEINV.JNL.refused\n"),
              std::string::npos)
        << imported.err;
    EXPECT_EQ(read_bytes(dir / "HOMEINV.JNL.refused"), planted);

    // Beside damaged files the command stops; check goes on to list the faults.
    write_bytes(dir / data::kJournalName, planted);
    std::string item = read_bytes(dir / "ITEM.DAT");
    item[0] ^= 0x55;
    write_bytes(dir / "ITEM.DAT", item);
    const test::Run exported = run(run_import, dir.path(), {"rooms", "-"}, &cellar);
    EXPECT_EQ(exported.code, 1);
    EXPECT_NE(exported.err.find("ITEM.DAT does not check out beside it: homeinv check lists the faults"),
              std::string::npos)
        << exported.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "HOMEINV.JNL.refused-2"));
    const test::Run checked = run(run_check, dir.path(), {});
    EXPECT_EQ(checked.code, 1);
    EXPECT_NE(checked.out.find("ITEM.DAT: "), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace homeinv::tools::test
