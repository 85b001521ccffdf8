// Backups: the four files copied under the lock and checked; restore checks first, saves the current
// files, and puts the backup in place all or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/journal.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "tools/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using test::read_bytes;
using test::run;
using test::write_bytes;

const std::vector<std::string> kFour = {"ITEM.DAT", "ITEM.K01", "LOCATION.DAT", "LOCATION.K01"};

void fill(const std::filesystem::path& dir, int n, const std::string& tag = "") {
    std::string csv = "room,item,value,serial_number\n";
    for (int i = 0; i < n; ++i)
        csv += "Room " + std::to_string(i % 4) + ",Thing " + tag + std::to_string(i) + "," +
               std::to_string(i) + ",\n";
    ASSERT_EQ(run(run_import, dir, {"items", "-"}, &csv).code, 0);
}

// The folder the last line "... to PATH" names.
std::filesystem::path named_folder(const std::string& out, const std::string& before) {
    const std::size_t at = out.rfind(before);
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) return {};
    std::string rest = out.substr(at + before.size());
    return rest.substr(0, rest.find('\n'));
}

// The folder's own files and their bytes (its subfolders left out) and the names of its subfolders.
std::map<std::string, std::string> top_files(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files[e.path().filename().string()] = e.is_directory() ? "(folder)" : read_bytes(e.path());
    return files;
}

std::map<std::string, std::string> four_files(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : kFour) files[name] = read_bytes(dir / name);
    return files;
}

// Flips bytes of the root node of a key file.
void damage_key(const std::filesystem::path& key_file) {
    std::string bytes = read_bytes(key_file);
    ASSERT_GT(bytes.size(), 1030u);
    bytes[512 + 13 + 2] ^= 0x5A;
    bytes[512 + 13 + 3] ^= 0x33;
    write_bytes(key_file, bytes);
}

TEST(Backup, CopiesTheFourFilesChecksThemAndKeepsTheNewest) {
    homeinv::test::TempDir dir;
    fill(dir.path(), 50);
    std::filesystem::create_directories(dir / "backups" / "homeinv-20200101-000000");
    std::filesystem::create_directories(dir / "backups" / "homeinv-20200102-120000-2");
    std::filesystem::create_directories(dir / "backups" / "homeinv-old");
    std::filesystem::create_directories(dir / "backups" / "notes");

    test::Run first = run(run_backup, dir.path(), {});
    ASSERT_EQ(first.code, 0) << first.err;
    const std::filesystem::path made = named_folder(first.out, "backed up to ");
    EXPECT_EQ(made.parent_path(), dir / "backups");
    EXPECT_EQ(made.filename().string().rfind("homeinv-", 0), 0u);
    EXPECT_TRUE(four_files(made) == four_files(dir.path()));
    EXPECT_EQ(run(run_check, made, {}).code, 0);

    // A second backup in the same second gets a number; --keep removes the oldest backups only.
    test::Run second = run(run_backup, dir.path(), {"--keep", "2"});
    ASSERT_EQ(second.code, 0) << second.err;
    const std::filesystem::path again = named_folder(second.out, "backed up to ");
    EXPECT_NE(again, made);
    EXPECT_NE(second.out.find("removed " + (dir / "backups" / "homeinv-20200101-000000").string()),
              std::string::npos)
        << second.out;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir / "backups"))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {made.filename(), again.filename(), "homeinv-old", "notes"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    // Into a folder of one's choosing.
    test::Run elsewhere = run(run_backup, dir.path(), {(dir / "safe").string()});
    ASSERT_EQ(elsewhere.code, 0) << elsewhere.err;
    EXPECT_EQ(named_folder(elsewhere.out, "backed up to ").parent_path(), dir / "safe");
}

TEST(Backup, RefusedWhileAnotherProgramHoldsTheFilesAndWhenThereIsNothing) {
    homeinv::test::TempDir dir;
    test::Run empty = run(run_backup, dir.path(), {});
    EXPECT_EQ(empty.code, 1);
    EXPECT_NE(empty.err.find("no ITEM.DAT or LOCATION.DAT"), std::string::npos) << empty.err;

    fill(dir.path(), 5);
    test::Run made = run(run_backup, dir.path(), {});
    ASSERT_EQ(made.code, 0);
    const std::filesystem::path backup = named_folder(made.out, "backed up to ");
    const auto before = top_files(dir.path());
    {
        data::DatabaseOptions options;
        options.dir = dir.path();
        data::Database running(options);
        running.OPEN(data::FileId::ITEM);
        ASSERT_EQ(running.ERROR_CODE(), 0);
        for (const auto& [command, args] : std::vector<std::pair<test::Command, std::vector<std::string>>>{
                 {run_backup, {(dir / "other").string()}}, {run_restore, {backup.string()}}}) {
            test::Run r = run(command, dir.path(), args);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("in use by another program (is homeinv running?)"), std::string::npos)
                << r.err;
            EXPECT_TRUE(top_files(dir.path()) == before);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "other"));
    }
    for (const auto& args : std::vector<std::vector<std::string>>{{"--keep", "0"}, {"--keep"}, {"a", "b"}})
        EXPECT_EQ(run(run_backup, dir.path(), args).code, 2);
    EXPECT_EQ(run(run_restore, dir.path(), {}).code, 2);
}

TEST(Backup, OfDamagedFilesIsKeptButSaidAndPrunesNothing) {
    homeinv::test::TempDir dir;
    fill(dir.path(), 300);
    std::filesystem::create_directories(dir / "backups" / "homeinv-20200101-000000");
    damage_key(dir / "ITEM.K01");
    test::Run r = run(run_backup, dir.path(), {"--keep", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ITEM.K01"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("it is kept, but restore refuses it"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "backups" / "homeinv-20200101-000000"));
    std::size_t folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "backups")) folders += e.is_directory();
    EXPECT_EQ(folders, 2u);
}

TEST(Restore, BackupThenDamageThenRestore) {
    homeinv::test::TempDir dir;
    fill(dir.path(), 300);
    const auto good = four_files(dir.path());
    const std::string good_export = run(run_export, dir.path(), {"items"}).out;
    test::Run made = run(run_backup, dir.path(), {(dir / "b").string()});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::filesystem::path backup = named_folder(made.out, "backed up to ");

    // Later work, and then damage.
    fill(dir.path(), 40, "later ");
    damage_key(dir / "ITEM.K01");
    ASSERT_EQ(run(run_check, dir.path(), {}).code, 1);
    const auto damaged = four_files(dir.path());

    test::Run r = run(run_restore, dir.path(), {backup.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(four_files(dir.path()) == good);
    EXPECT_EQ(run(run_check, dir.path(), {}).code, 0);
    EXPECT_EQ(run(run_export, dir.path(), {"items"}).out, good_export);
    EXPECT_FALSE(std::filesystem::exists(dir / data::kJournalName));
    // The files as they were before the restore are kept too.
    const std::filesystem::path saved = named_folder(r.out, "backed up the current files to ");
    EXPECT_EQ(saved.parent_path(), dir / "backups");
    EXPECT_TRUE(four_files(saved) == damaged);
    EXPECT_NE(r.out.find("restored " + backup.string()), std::string::npos) << r.out;

    // Into an empty folder, nothing needs saving first.
    homeinv::test::TempDir fresh;
    r = run(run_restore, fresh.path(), {backup.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(four_files(fresh.path()) == good);
    EXPECT_FALSE(std::filesystem::exists(fresh / "backups"));
}

TEST(Restore, RefusesADamagedOrIncompleteBackupAndChangesNothing) {
    homeinv::test::TempDir dir;
    fill(dir.path(), 300);
    test::Run made = run(run_backup, dir.path(), {(dir / "b").string()});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::filesystem::path backup = named_folder(made.out, "backed up to ");
    fill(dir.path(), 3, "later ");
    const auto before = top_files(dir.path());

    damage_key(backup / "ITEM.K01");
    test::Run r = run(run_restore, dir.path(), {backup.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ITEM.K01"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("is damaged (the faults are listed); nothing was restored"), std::string::npos)
        << r.err;
    EXPECT_TRUE(top_files(dir.path()) == before);  // and no backup of the current files was made

    std::filesystem::remove(backup / "ITEM.K01");
    r = run(run_restore, dir.path(), {backup.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ITEM.K01: missing"), std::string::npos) << r.out;
    write_bytes(backup / data::kJournalName, "HIJRNL01");
    r = run(run_restore, dir.path(), {backup.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("holds a change that did not finish"), std::string::npos) << r.err;
    r = run(run_restore, dir.path(), {(dir / "nowhere").string()});
    EXPECT_EQ(r.code, 1);
    r = run(run_restore, dir.path(), {dir.path().string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("holds the current files"), std::string::npos) << r.err;
    EXPECT_TRUE(top_files(dir.path()) == before);
}

// A restore killed at any write, truncate, sync or removal, or the power failing there, leaves the old
// files or the backup's once the next command has played the journal back.
TEST(Restore, CrashAtEveryCallLeavesTheOldFilesOrTheNew) {
    homeinv::test::TempDir base, source;
    fill(source.path(), 200, "old ");
    const auto restored = four_files(source.path());
    test::Run made = run(run_backup, source.path(), {(source / "b").string()});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string backup = named_folder(made.out, "backed up to ").string();
    fill(base.path(), 120, "current ");  // smaller files: the restore lengthens them
    const auto current = four_files(base.path());

    int old_set = 0, new_set = 0;
    const long calls = test::crash_at_every_call(
        base.path(), [&](const CommandContext& ctx) { return run_restore(ctx, {backup}); },
        [&](const std::filesystem::path& d) {
            test::Run undo = run(run_check, d, {});
            EXPECT_EQ(undo.err.find("could not be undone"), std::string::npos) << undo.err;
            EXPECT_FALSE(std::filesystem::exists(d / data::kJournalName));
            const auto now = four_files(d);
            if (now == current) {
                ++old_set;
            } else {
                ++new_set;
                EXPECT_TRUE(now == restored);
            }
            EXPECT_EQ(run(run_check, d, {}).code, 0);
        });
    EXPECT_GT(calls, 20);
    EXPECT_GT(old_set, 0);
    EXPECT_GT(new_set, 0);
}

}  // namespace
}  // namespace homeinv::tools
