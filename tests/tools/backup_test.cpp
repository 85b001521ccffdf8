// Backups: the four files copied under the lock and checked; restore checks first, saves the current
// files, and puts the backup in place all or nothing.
#include "tools/commands/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/journal.h"
#include "support/fault_fs.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"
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

    // A second backup in the same second gets a number; --keep removes the oldest backups only, and
    // folders named as backups that backup did not make are no backups: they stay, and are named.
    test::Run second = run(run_backup, dir.path(), {"--keep", "2"});
    ASSERT_EQ(second.code, 0) << second.err;
    const std::filesystem::path again = named_folder(second.out, "backed up to ");
    EXPECT_NE(again, made);
    EXPECT_EQ(second.out.find("removed"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("kept " + (dir / "backups" / "homeinv-20200101-000000").string()),
              std::string::npos)
        << second.out;
    test::Run third = run(run_backup, dir.path(), {"--keep", "2"});
    ASSERT_EQ(third.code, 0) << third.err;
    EXPECT_NE(third.out.find("removed " + made.string() + "\n"), std::string::npos) << third.out;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir / "backups"))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {again.filename(),
                                         named_folder(third.out, "backed up to ").filename(),
                                         "homeinv-20200101-000000",
                                         "homeinv-20200102-120000-2",
                                         "homeinv-old",
                                         "notes"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    // Into a folder of one's choosing.
    test::Run elsewhere = run(run_backup, dir.path(), {(dir / "safe").string()});
    ASSERT_EQ(elsewhere.code, 0) << elsewhere.err;
    EXPECT_EQ(named_folder(elsewhere.out, "backed up to ").parent_path(), dir / "safe");
}

// --keep removes only backups that backup made and completed, the oldest first, never the one just
// made; a folder of the same name shape that backup did not make, or whose mark is missing, damaged or
// no longer matches what the folder holds, stays as it is and is named.
TEST(Backup, KeepRemovesOnlyTheCompleteBackupsItMade) {
    homeinv::test::TempDir dir, elsewhere;
    fill(dir.path(), 40);
    const std::filesystem::path bk = dir / "bk";
    auto make_backup = [&] {
        test::Run r = run(run_backup, dir.path(), {bk.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        return named_folder(r.out, "backed up to ");
    };
    struct Case {
        std::string what;
        std::function<std::filesystem::path()> make;  // the folder, as the case leaves it
        std::string said;                             // the line naming it; "" when removed
    };
    const std::vector<Case> cases = {
        {"the oldest backup", make_backup, ""},
        {"a user's folder of the same name shape",
         [&] {
             std::filesystem::create_directories(bk / "homeinv-20200101-000000");
             write_bytes(bk / "homeinv-20200101-000000" / "taxes.txt", "2019 return");
             return bk / "homeinv-20200101-000000";
         },
         ": no HOMEINV.BAK"},
        {"an empty folder dated in the future",
         [&] {
             std::filesystem::create_directories(bk / "homeinv-29991231-235959");
             return bk / "homeinv-29991231-235959";
         },
         ": no HOMEINV.BAK"},
        {"a backup whose mark is damaged",
         [&] {
             const std::filesystem::path b = make_backup();
             std::string mark = read_bytes(b / "HOMEINV.BAK");
             mark[mark.size() / 2] ^= 0x01;
             write_bytes(b / "HOMEINV.BAK", mark);
             return b;
         },
         ": its HOMEINV.BAK is damaged"},
        {"a backup that now holds a file of the user's",
         [&] {
             const std::filesystem::path b = make_backup();
             write_bytes(b / "notes.txt", "keep this");
             return b;
         },
         ": it holds files its HOMEINV.BAK does not list"},
        {"a backup with a file cut short",
         [&] {
             const std::filesystem::path b = make_backup();
             std::filesystem::resize_file(b / "ITEM.DAT", std::filesystem::file_size(b / "ITEM.DAT") - 1);
             return b;
         },
         ": its files differ from its HOMEINV.BAK"},
        {"a backup with a file missing",
         [&] {
             const std::filesystem::path b = make_backup();
             std::filesystem::remove(b / "LOCATION.K01");
             return b;
         },
         ": its files differ from its HOMEINV.BAK"},
        {"a link to a backup elsewhere",
         [&] {
             test::Run r = run(run_backup, dir.path(), {elsewhere.path().string()});
             EXPECT_EQ(r.code, 0) << r.err;
             std::filesystem::create_directory_symlink(named_folder(r.out, "backed up to "),
                                                       bk / "homeinv-20200101-000001");
             return bk / "homeinv-20200101-000001";
         },
         ""},
        {"the newest backup but the one made now", make_backup, ": kept"},
    };
    std::vector<std::pair<std::filesystem::path, std::map<std::string, std::string>>> before;
    for (const Case& c : cases) {
        const std::filesystem::path folder = c.make();
        before.push_back({folder, top_files(folder)});
    }
    std::filesystem::create_directories(bk / "notes");

    test::Run r = run(run_backup, dir.path(), {bk.string(), "--keep", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::filesystem::path made = named_folder(r.out, "backed up to ");
    EXPECT_TRUE(four_files(made) == four_files(dir.path()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::filesystem::path& folder = before[i].first;
        if (i == 0) {
            EXPECT_FALSE(std::filesystem::exists(folder));
            EXPECT_NE(r.out.find("removed " + folder.string() + "\n"), std::string::npos) << r.out;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(folder));
        EXPECT_TRUE(top_files(folder) == before[i].second);
        if (cases[i].said == ": kept") {
            // Neither removed nor said to be kept (the new backup's name may start with its name).
            EXPECT_EQ(r.out.find(folder.string() + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find(folder.string() + ":"), std::string::npos) << r.out;
        } else if (!cases[i].said.empty()) {
            EXPECT_NE(r.out.find("kept " + folder.string() + cases[i].said), std::string::npos) << r.out;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(bk / "notes"));
    EXPECT_EQ(run(run_restore, dir.path(), {made.string()}).code, 0);
}

// The mark with its check line, as backup writes one: FNV-1a of the lines before it.
std::string with_check(const std::string& body) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : body) h = (h ^ c) * 0x100000001b3ull;
    char line[32];
    std::snprintf(line, sizeof line, "check %016llx\n", static_cast<unsigned long long>(h));
    return body + line;
}

TEST(BackupMark, ReadsWhatItWritesAndNothingElse) {
    const BackupMark mark{1706745599, {{"ITEM.DAT", 1536}, {"ITEM.K01", 2048}}};
    const std::string text = format_backup_mark(mark);
    EXPECT_EQ(text,
              with_check("homeinv backup 1\nmade 1706745599\nfile ITEM.DAT 1536\nfile ITEM.K01 2048\n"));
    EXPECT_EQ(text.substr(text.size() - 23), "check a49cc049d3a6f8e6\n");
    const std::optional<BackupMark> read = parse_backup_mark(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->made, mark.made);
    EXPECT_EQ(read->files, mark.files);
    // Any byte changed.
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string damaged = text;
        damaged[i] ^= 0x04;
        EXPECT_FALSE(parse_backup_mark(damaged)) << "byte " << i;
    }
    // Well checked, but not of this layout: another version, then lines wrong after the first.
    EXPECT_FALSE(parse_backup_mark(with_check("homeinv backup 2\nmade 1\nfile ITEM.DAT 1\n")));
    for (const char* rest : {"made -1\nfile ITEM.DAT 1\n", "made 1x\nfile ITEM.DAT 1\n", "file ITEM.DAT 1\n",
                             "made 1\nfile ../ITEM.DAT 1\n", "made 1\nfile notes.txt 1\n",
                             "made 1\nfile ITEM.DAT 1\nfile ITEM.DAT 2\n", "made 1\nfile ITEM.DAT\n",
                             "made 1\nfile ITEM.DAT 99999999999999999999999\n", "made 1\nsize 5\n",
                             "made 1\nmade 2\n", "made 1\n\n"}) {
        EXPECT_FALSE(parse_backup_mark(with_check(std::string("homeinv backup 1\n") + rest))) << rest;
    }
    EXPECT_FALSE(parse_backup_mark(text + "\n"));
    EXPECT_FALSE(parse_backup_mark(""));
}

// --keep goes by the time in the marks, then by the name, not by the names alone: a backup whose folder
// was renamed to a later date is as old as its mark says.
TEST(Backup, KeepGoesByTheTimeInTheMarks) {
    homeinv::test::TempDir dir;
    fill(dir.path(), 20);
    const std::filesystem::path bk = dir / "bk";
    struct Case {
        std::string name;
        std::int64_t made;
        bool stays;
    };
    const std::vector<Case> cases = {
        {"homeinv-29990101-000000", 1000, false},
        {"homeinv-20000101-000000", 3000, true},
        {"homeinv-20100101-000000-2", 2000, false},
        {"homeinv-20100101-000000-10", 2000, true},
    };
    for (const Case& c : cases) {
        test::Run r = run(run_backup, dir.path(), {bk.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::filesystem::path made = named_folder(r.out, "backed up to ");
        std::optional<BackupMark> mark = parse_backup_mark(read_bytes(made / "HOMEINV.BAK"));
        ASSERT_TRUE(mark);
        mark->made = c.made;
        write_bytes(made / "HOMEINV.BAK", format_backup_mark(*mark));
        std::filesystem::rename(made, bk / c.name);
    }
    test::Run r = run(run_backup, dir.path(), {bk.string(), "--keep", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(named_folder(r.out, "backed up to ")));
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(bk / c.name), c.stays) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("removed " + (bk / c.name).string() + "\n") == std::string::npos, c.stays);
    }
}

// Runs backup on the folder through a file system that crashes at call `at`; returns what it said.
test::Run backup_cut_short(const std::filesystem::path& dir, const std::vector<std::string>& args, long at) {
    homeinv::test::CrashFs fs(dir, at);
    std::ostringstream out, err;
    CommandContext ctx{dir, out, err, nullptr, &fs};
    test::Run r;
    r.code = run_backup(ctx, args);
    EXPECT_TRUE(fs.crashed());
    r.out = out.str();
    r.err = err.str();
    return r;
}

// The hidden folders in `root` whose names end in ".partial".
std::vector<std::filesystem::path> partials_in(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.' && name.size() > 8 && name.substr(name.size() - 8) == ".partial")
            found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A backup cut short leaves its partial folder; the next backup of the same files removes it, and no
// other: the partial folders of another inventory's backups (which may be running now), folders of
// another shape, links, and what a user put into one stay.
TEST(Backup, RemovesThePartialFoldersOfItsOwnBackupsCutShort) {
    homeinv::test::TempDir dir, other, elsewhere;
    fill(dir.path(), 30);
    fill(other.path(), 5);
    const std::filesystem::path bk = dir / "bk";
    ASSERT_EQ(run(run_backup, dir.path(), {bk.string()}).code, 0);  // so that bk is there

    EXPECT_EQ(backup_cut_short(other.path(), {bk.string()}, 4).code, 1);
    const std::vector<std::filesystem::path> others = partials_in(bk);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(backup_cut_short(dir.path(), {bk.string()}, 6).code, 1);
    std::vector<std::filesystem::path> dead;
    for (const auto& p : partials_in(bk)) {
        if (p != others[0]) dead.push_back(p);
    }
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dead[0] / "ITEM.DAT"));
    // Named as this inventory's: ".homeinv-STAMP.TAG.partial".
    const std::string ours = dead[0].filename().string();
    const std::string tag_part = ours.substr(ours.find('.', 1));
    std::filesystem::create_directories(bk / ".homeinv-20200101-000000.partial");
    write_bytes(bk / ".homeinv-20200101-000000.partial" / "ITEM.DAT", "an older program's");
    std::filesystem::create_directories(bk / ".homeinv-notes.partial");
    std::filesystem::create_directories(bk / (".homeinv-20200101-000001" + tag_part));
    write_bytes(bk / (".homeinv-20200101-000001" + tag_part) / "ITEM.DAT", "cut short");
    write_bytes(bk / (".homeinv-20200101-000001" + tag_part) / "mine.txt", "a user's");
    write_bytes(elsewhere / "ITEM.DAT", "not in bk");
    std::filesystem::create_directory_symlink(elsewhere.path(), bk / (".homeinv-20200101-000002" + tag_part));

    // Not while another program holds the files: that could be the backup that is making it.
    {
        data::DatabaseOptions options;
        options.dir = dir.path();
        data::Database running(options);
        running.OPEN(data::FileId::ITEM);
        ASSERT_EQ(running.ERROR_CODE(), 0);
        EXPECT_EQ(run(run_backup, dir.path(), {bk.string()}).code, 1);
        EXPECT_TRUE(std::filesystem::exists(dead[0] / "ITEM.DAT"));
    }
    const auto before = top_files(bk);
    test::Run r = run(run_backup, dir.path(), {bk.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("removed " + dead[0].string() + ", left by a backup cut short\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dead[0]));
    EXPECT_NE(r.out.find("kept " + (bk / (".homeinv-20200101-000001" + tag_part)).string() +
                         ": it holds files backup did not make\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(top_files(bk / (".homeinv-20200101-000001" + tag_part)),
              (std::map<std::string, std::string>{{"mine.txt", "a user's"}}));
    for (const std::filesystem::path& kept :
         {others[0], bk / ".homeinv-20200101-000000.partial", bk / ".homeinv-notes.partial",
          bk / (".homeinv-20200101-000002" + tag_part)}) {
        EXPECT_EQ(before.count(kept.filename().string()), 1u) << kept;
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    }
    EXPECT_EQ(read_bytes(elsewhere / "ITEM.DAT"), "not in bk");
    EXPECT_EQ(read_bytes(bk / ".homeinv-20200101-000000.partial" / "ITEM.DAT"), "an older program's");
    EXPECT_TRUE(std::filesystem::exists(others[0] / "ITEM.DAT"));
}

// A backup killed at any call, or the power failing there, leaves no folder named as a backup that
// is not a complete one: each holds the files as they were and a sound mark.  The next backup leaves
// no partial folder behind.  And a backup that has said it is made is there after a power cut.
TEST(Backup, CrashAtEveryCallLeavesOnlyCompleteBackups) {
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "the first backup, its folder made" : "into backups, --keep 1");
        homeinv::test::TempDir base;
        fill(base.path(), 120);
        const auto files = four_files(base.path());
        const std::filesystem::path bk = base / "bk";
        if (!first) {
            ASSERT_EQ(run(run_backup, base.path(), {bk.string()}).code, 0);
            std::filesystem::create_directories(bk / "homeinv-20200101-000000");
            write_bytes(bk / "homeinv-20200101-000000" / "taxes.txt", "2019 return");
            // Cut short here: in the copies that the crashes are made in, another inventory's.
            EXPECT_EQ(backup_cut_short(base.path(), {bk.string()}, 5).code, 1);
            ASSERT_EQ(partials_in(bk).size(), 1u);
        }
        const std::vector<std::filesystem::path> foreign =
            first ? std::vector<std::filesystem::path>{}
                  : std::vector<std::filesystem::path>{partials_in(bk)[0].filename()};
        std::string said;
        auto backup = [&](const CommandContext& ctx) {
            std::ostringstream out;
            CommandContext mine{ctx.dir, out, ctx.err, ctx.in, ctx.fs};
            const int code = run_backup(mine, {(ctx.dir / "bk").string(), "--keep", "1"});
            said = out.str();
            return code;
        };
        // Every backup in the folder is complete; the new one is there if it was said to be made.
        auto sound = [&](const std::filesystem::path& d, const std::string& made) {
            EXPECT_TRUE(four_files(d) == files);
            if (!std::filesystem::exists(d / "bk")) return;
            if (!first) {
                EXPECT_EQ(read_bytes(d / "bk" / "homeinv-20200101-000000" / "taxes.txt"), "2019 return");
            }
            bool found = made.empty();
            for (const auto& e : std::filesystem::directory_iterator(d / "bk")) {
                const std::string name = e.path().filename().string();
                if (name[0] == '.' || name == "homeinv-20200101-000000") continue;
                SCOPED_TRACE(name);
                found = found || name == made;
                const std::optional<BackupMark> mark =
                    parse_backup_mark(read_bytes(e.path() / "HOMEINV.BAK"));
                ASSERT_TRUE(mark);
                EXPECT_EQ(mark->files.size(), 4u);
                EXPECT_TRUE(four_files(e.path()) == files);
            }
            EXPECT_TRUE(found) << made;
        };
        const long calls =
            test::crash_at_every_call(base.path(), backup, [&](const std::filesystem::path& d) {
                const std::string made = said.find("backed up to ") == std::string::npos
                                             ? ""
                                             : named_folder(said, "backed up to ").filename();
                sound(d, made);
                // The next backup finishes what was cut short.
                test::Run next = run(run_backup, d, {(d / "bk").string(), "--keep", "1"});
                ASSERT_EQ(next.code, 0) << next.err;
                std::vector<std::filesystem::path> partials;
                for (const std::filesystem::path& p : partials_in(d / "bk")) partials.push_back(p.filename());
                EXPECT_EQ(partials, foreign) << next.out;
                std::vector<std::string> left;
                for (const auto& e : std::filesystem::directory_iterator(d / "bk"))
                    left.push_back(e.path().filename());
                EXPECT_EQ(left.size(), first ? 1u : 3u) << next.out;
            });
        EXPECT_GT(calls, 15);

        // Run through, then the power cut: what it said it made is there, and what it removed is gone.
        homeinv::test::TempDir d;
        test::copy_tree(base.path(), d.path());
        {
            homeinv::test::CrashFs fs(d.path(), 1 << 30);
            std::ostringstream out, err;
            ASSERT_EQ(backup(CommandContext{d.path(), out, err, nullptr, &fs}), 0) << err.str();
            fs.power_cut();
        }
        const std::string made = named_folder(said, "backed up to ").filename();
        sound(d.path(), made);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(d / "bk"))
            left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = {made};
        if (!first) expected = {foreign[0].string(), "homeinv-20200101-000000", made};
        EXPECT_EQ(left, expected);
    }
}

// Each call of the file layer that a backup makes failing in turn (a full disk, a write put down in
// half, the disk cut off from then on), the backup tidying a partial folder of its own and pruning an
// older backup with --keep 1: the files stay as they were, every folder named as a backup is a complete
// one, a backup said to be made is there, and every failure is said.
TEST(Backup, EveryCallFailingOrCutOffLeavesOnlyCompleteBackups) {
    using homeinv::test::FaultFs;
    homeinv::test::TempDir base;
    fill(base.path(), 12);
    const auto files = four_files(base.path());
    const test::Run first = run(run_backup, base.path(), {(base / "bk").string()});  // the older backup
    ASSERT_EQ(first.code, 0) << first.err;
    const std::string older = named_folder(first.out, "backed up to ").filename();
    std::map<FaultFs::Op, int> failed;  // runs that a fault of the kind made fail
    FaultFs::each_fault([&](const FaultFs::Fault& fault) {
        SCOPED_TRACE(FaultFs::name_of(fault));
        homeinv::test::TempDir d;
        test::copy_tree(base.path(), d.path());
        const std::filesystem::path bk = d / "bk";
        EXPECT_EQ(backup_cut_short(d.path(), {bk.string()}, 5).code, 1);  // a partial of its own
        FaultFs fs;
        fs.arm(fault);
        const test::Run r = run(run_backup, d.path(), {bk.string(), "--keep", "1"}, nullptr, &fs);
        if (!fs.tripped()) {
            EXPECT_EQ(r.code, 0) << r.err;
            return false;
        }
        EXPECT_TRUE(four_files(d.path()) == files);
        std::size_t backups = 0;
        for (const auto& e : std::filesystem::directory_iterator(bk)) {
            const std::string name = e.path().filename().string();
            if (name[0] == '.') continue;  // partial: hidden, and removed by the next backup
            SCOPED_TRACE(name);
            ++backups;
            const std::optional<BackupMark> mark = parse_backup_mark(read_bytes(e.path() / "HOMEINV.BAK"));
            EXPECT_TRUE(mark && mark->files.size() == 4u);
            EXPECT_TRUE(four_files(e.path()) == files);
        }
        EXPECT_GE(backups, 1u);  // the older one goes only once the new one is made
        if (r.out.find("backed up to ") != std::string::npos) {
            EXPECT_TRUE(std::filesystem::exists(named_folder(r.out, "backed up to ") / "HOMEINV.BAK"));
        }
        if (r.code == 0) {
            // The older backup gone, or named as kept when it could not be read.
            EXPECT_EQ(r.err, "");
            if (backups != 1) {
                EXPECT_NE(r.out.find("kept " + (bk / older).string() + ": it cannot be read: "),
                          std::string::npos)
                    << r.out;
            }
            return true;
        }
        ++failed[fault.op];
        EXPECT_EQ(r.code, 1);
        EXPECT_FALSE(r.err.empty());
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("homeinv backup: ", 0), 0u) << line;
        return true;
    });
    // Every kind of call a backup makes was met: the copies, the mark, the folders made, synced,
    // renamed, listed and removed.
    for (FaultFs::Op op :
         {FaultFs::Op::Read, FaultFs::Op::Open, FaultFs::Op::Write, FaultFs::Op::Sync, FaultFs::Op::SyncDir,
          FaultFs::Op::MakeDir, FaultFs::Op::Rename, FaultFs::Op::Remove, FaultFs::Op::Look})
        EXPECT_GT(failed[op], 0) << FaultFs::name_of(op);
}

// A file layer on which the sync of the backups' folder fails once a backup is named there, and the
// take-back that follows stops after `removes` removals, as by a power cut.
class TakeBackCutShort : public data::ForwardingFileSystem {
  public:
    TakeBackCutShort(std::filesystem::path root, int removes) : root_(std::move(root)), removes_(removes) {}
    data::IoStatus rename_to_new(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        data::IoStatus st = ForwardingFileSystem::rename_to_new(from, to);
        if (st.ok() && to.filename().string().rfind("homeinv-", 0) == 0) named_ = true;
        return st;
    }
    data::IoStatus sync_dir(const std::filesystem::path& dir) override {
        if (!named_ || failed_ || dir != root_) return ForwardingFileSystem::sync_dir(dir);
        failed_ = true;
        return {EIO};
    }
    data::IoStatus remove(const std::filesystem::path& path) override {
        return stopped() ? data::IoStatus{EIO} : ForwardingFileSystem::remove(path);
    }
    data::IoStatus remove_dir(const std::filesystem::path& path) override {
        return stopped() ? data::IoStatus{EIO} : ForwardingFileSystem::remove_dir(path);
    }

  private:
    bool stopped() { return failed_ && removes_-- <= 0; }
    std::filesystem::path root_;
    int removes_;
    bool named_ = false;
    bool failed_ = false;
};

// A backup named but not made durable (the sync of its folder failed) is taken back, under a partial
// name first: a take-back cut short leaves no folder named as a backup that is not a complete one.
TEST(Backup, ATakeBackCutShortLeavesNoIncompleteBackupNamed) {
    homeinv::test::TempDir dir;
    fill(dir.path(), 8);
    const auto files = four_files(dir.path());
    const std::filesystem::path bk = dir / "bk";
    std::filesystem::create_directory(bk);
    for (int removes = 0; removes <= 6; ++removes) {
        SCOPED_TRACE(std::to_string(removes) + " removals");
        TakeBackCutShort fs(bk, removes);
        const test::Run r = run(run_backup, dir.path(), {bk.string()}, nullptr, &fs);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("cannot write " + bk.string() + ": Input/output error; nothing was backed up"),
                  std::string::npos)
            << r.err;
        for (const auto& e : std::filesystem::directory_iterator(bk)) {
            if (e.path().filename().string()[0] == '.') continue;
            SCOPED_TRACE(e.path().filename().string());
            EXPECT_TRUE(parse_backup_mark(read_bytes(e.path() / "HOMEINV.BAK")));
            EXPECT_TRUE(four_files(e.path()) == files);
        }
    }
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
    test::Run sound = run(run_backup, dir.path(), {});  // a complete backup, which --keep 1 would remove
    ASSERT_EQ(sound.code, 0) << sound.err;
    const std::filesystem::path old = named_folder(sound.out, "backed up to ");
    damage_key(dir / "ITEM.K01");
    test::Run r = run(run_backup, dir.path(), {"--keep", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ITEM.K01"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("it is kept, but restore refuses it"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(old / kBackupMarkName));
    std::size_t folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "backups")) folders += e.is_directory();
    EXPECT_EQ(folders, 2u);
}

// A DIR of one's choosing is made when missing, but only in a folder that is there: a missing parent is
// a drive not mounted or a mistyped path, and the backup must not land elsewhere unseen.  The default,
// backups beside the files, is made as needed.
TEST(Backup, IntoAFolderWhoseParentIsMissingIsRefused) {
    homeinv::test::TempDir dir;
    fill(dir.path(), 5);
    const auto before = top_files(dir.path());
    for (const std::filesystem::path& target :
         {dir / "stick" / "backups", dir / "stick" / "backups" / "", dir / "a" / "b" / "c"}) {
        test::Run r = run(run_backup, dir.path(), {target.string()});
        EXPECT_EQ(r.code, 1) << target;
        EXPECT_NE(r.err.find("is not there (is a drive not mounted?); nothing was backed up"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(target.parent_path().parent_path().string()), std::string::npos) << r.err;
        EXPECT_TRUE(top_files(dir.path()) == before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "stick"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));

    // One level, in a folder that is there; and the default with its parents.
    test::Run r = run(run_backup, dir.path(), {(dir / "new").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(named_folder(r.out, "backed up to ").parent_path(), dir / "new");
    r = run(run_backup, dir.path(), {});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(named_folder(r.out, "backed up to ").parent_path(), dir / "backups");
}

// The backup a damaged inventory is sent back to: the newest complete one (by the time in the marks)
// whose files check out, as restore would take it.
TEST(Backup, TheNewestBackupIsTheNewestCompleteOneThatChecksOut) {
    homeinv::test::TempDir dir;
    fill(dir.path(), 30);
    data::FileSystem& fs = data::FileSystem::real();
    EXPECT_FALSE(newest_backup(fs, dir / "backups"));  // no folder yet
    std::vector<std::filesystem::path> made;
    for (int i = 0; i < 3; ++i) {
        test::Run r = run(run_backup, dir.path(), {});
        ASSERT_EQ(r.code, 0) << r.err;
        made.push_back(named_folder(r.out, "backed up to "));
    }
    std::filesystem::create_directories(dir / "backups" / "homeinv-29991231-235959");  // no mark: not one
    EXPECT_EQ(newest_backup(fs, dir / "backups"), made[2]);
    damage_key(made[2] / "ITEM.K01");  // restore would refuse it
    EXPECT_EQ(newest_backup(fs, dir / "backups"), made[1]);
    std::filesystem::remove(made[1] / kBackupMarkName);  // not complete
    EXPECT_EQ(newest_backup(fs, dir / "backups"), made[0]);
    write_bytes(made[0] / "stray.txt", "x");  // holds more than its mark lists
    EXPECT_FALSE(newest_backup(fs, dir / "backups"));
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

    // Into an empty folder, nothing needs saving first; a backup without a mark (as older ones are)
    // restores as well.
    ASSERT_TRUE(std::filesystem::remove(backup / kBackupMarkName));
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
    // The folder of the backups rather than one of them: said so, with the newest to restore.
    std::filesystem::remove_all(backup);
    test::Run newer = run(run_backup, dir.path(), {(dir / "b").string()});
    ASSERT_EQ(newer.code, 0) << newer.err;
    const std::filesystem::path newest = named_folder(newer.out, "backed up to ");
    const auto now = top_files(dir.path());
    r = run(run_restore, dir.path(), {(dir / "b").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "homeinv restore: " + (dir / "b").string() +
                         " holds backups, not the files of one; 'homeinv -C " + dir.path().string() +
                         " restore " + newest.string() + "' restores the newest; nothing was restored\n");
    EXPECT_TRUE(top_files(dir.path()) == now);
    std::filesystem::remove_all(newest);
    std::filesystem::create_directories(dir / "b" / "homeinv-20200101-000000");
    r = run(run_restore, dir.path(), {(dir / "b").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "homeinv restore: " + (dir / "b").string() +
                  " holds backups, not the files of one; none of them is a complete backup that checks "
                  "out; nothing was restored\n");
    EXPECT_TRUE(top_files(dir.path()) == now);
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
