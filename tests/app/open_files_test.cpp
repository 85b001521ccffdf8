// The start-up: opening, creating and rebuilding the files, and the failures that end in the stop box or
// the error report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app_harness.h"
#include "data/datafile.h"
#include "data/errors.h"
#include "data/keyfile.h"
#include "support/fault_fs.h"

namespace homeinv::test {
namespace {

namespace fs = std::filesystem;

// How many presented frames show `text` on the bottom row from `col` on, the whole row in `attr`.
int frames_with_bottom_line(const ScriptConsole& console, const std::string& text, int col,
                            std::uint8_t attr) {
    int n = 0;
    for (const Frame& f : console.frames()) {
        if (row_text(f, 25, 1, 80) != std::string(static_cast<std::size_t>(col - 1), ' ') + text) continue;
        bool all = true;
        for (const Cell& c : f.cells[24]) all = all && c.attr == attr;
        if (all) ++n;
    }
    return n;
}

// The items' descriptions in key order, read through the item key.
std::vector<std::string> items_in_key_order(data::Database& db) {
    std::vector<std::string> seen;
    db.SET(data::ItemRecord::ITEM_KEY);
    while (!db.EOF_(data::FileId::ITEM)) {
        db.NEXT(data::FileId::ITEM);
        seen.emplace_back(db.ITE.ITEM.trimmed());
    }
    return seen;
}

int waits_showing(const ScriptConsole& console, const std::string& text) {
    int n = 0;
    for (const Frame& f : console.wait_frames()) {
        for (const std::string& row : rows_text(f, 1, 1, 25, 80)) {
            if (row.find(text) != std::string::npos) {
                ++n;
                break;
            }
        }
    }
    return n;
}

TEST(OpenFiles, FirstRunCreatesAllFourFilesAndShowsOnlyTheOpeningLines) {
    AppHarness h;
    EXPECT_FALSE(h.run([&] { h.app.CONTENTS(); }));  // ends waiting in the menu
    EXPECT_EQ(fs::file_size(h.dir / "ITEM.DAT"), 224u);
    EXPECT_EQ(fs::file_size(h.dir / "ITEM.K01"), 1024u);
    EXPECT_EQ(fs::file_size(h.dir / "LOCATION.DAT"), 137u);
    EXPECT_EQ(fs::file_size(h.dir / "LOCATION.K01"), 1024u);
    EXPECT_GE(frames_with_bottom_line(h.console, "OPENING FILE: ITEM", 32, 0x07), 1);
    EXPECT_GE(frames_with_bottom_line(h.console, "OPENING FILE: LOCATION", 30, 0x07), 1);
    EXPECT_EQ(h.console.beeps(), 0);
    const Frame& menu = h.console.wait_frames().at(0);  // the menu on an otherwise blank screen
    EXPECT_EQ(row_text(menu, 25, 1, 80), "");
    EXPECT_EQ(menu.cells[1][9].ch, 0xC9);
}

TEST(OpenFiles, MissingKeyFilesAreRebuiltWithTheRebuildLinesShown) {
    TempDir folder;
    {
        AppHarness setup(folder.path());
        setup.add_item({"Den", "Chair", 10, ""});
        setup.add_item({"", "", 3, ""});  // a blank key: not in the rebuilt key either
        setup.add_item({"Attic", "Box", 5, ""});
        setup.add_room("Den");
    }
    fs::remove(folder / "ITEM.K01");
    fs::remove(folder / "LOCATION.K01");
    AppHarness h(folder.path());
    EXPECT_FALSE(h.run([&] { h.app.CONTENTS(); }));
    EXPECT_GE(frames_with_bottom_line(h.console, "REBUILDING KEY FILES FOR ITEM", 27, 0x70), 1);
    EXPECT_GE(frames_with_bottom_line(h.console, "REBUILDING KEY FILES FOR LOCATION", 25, 0x70), 1);
    EXPECT_EQ(row_text(h.console.wait_frames().at(0), 25, 1, 80), "");  // the row is blanked afterwards
    EXPECT_EQ(items_in_key_order(h.db), (std::vector<std::string>{"Box", "Chair"}));
}

TEST(OpenFiles, AMissingDataFileIsCreatedAfreshOverItsOldKeyFile) {
    TempDir folder;
    {
        AppHarness setup(folder.path());
        setup.add_item({"Den", "Chair", 10, ""});
        setup.add_room("Den");
    }
    fs::remove(folder / "ITEM.DAT");
    AppHarness h(folder.path());
    EXPECT_FALSE(h.run([&] { h.app.CONTENTS(); }));
    EXPECT_EQ(fs::file_size(folder / "ITEM.DAT"), 224u);
    EXPECT_EQ(fs::file_size(folder / "ITEM.K01"), 1024u);
    EXPECT_GT(fs::file_size(folder / "LOCATION.DAT"), 137u);
}

// A first run on a disk that fills up while the files are created ends with the error report; whatever
// write it stopped at, CREATE leaves none of the files it made behind it, so the next run creates them
// again instead of finding a 0-byte key file ("INVALID KEY FILE").
TEST(OpenFiles, ACreateCutShortByAFullDiskLeavesNothingBehind) {
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth) + " fails");
        TempDir folder;
        FaultFs full;
        full.arm({.op = FaultFs::Op::Write, .nth = nth, .error = ENOSPC, .and_later = true});
        {
            ScriptConsole console;
            Runtime rt{console};
            data::Database db(data::DatabaseOptions{.dir = folder.path(), .fs = &full});
            App app(rt, db);
            try {
                app.CONTENTS();
            } catch (const data::FatalError&) {
            } catch (const ScriptExhausted&) {
            }
        }
        if (!full.tripped()) break;  // every write of the start-up done: nothing more to cut
        for (const char* name : {"ITEM.DAT", "ITEM.K01", "LOCATION.DAT", "LOCATION.K01"}) {
            if (fs::exists(folder / name)) {
                EXPECT_GT(fs::file_size(folder / name), 0u) << name;
            }
        }
        AppHarness again(folder.path());
        EXPECT_FALSE(again.run([&] { again.app.CONTENTS(); }));  // the menu waits
        EXPECT_EQ(waits_showing(again.console, "Press Esc to quit program"), 0);
        EXPECT_EQ(fs::file_size(folder / "ITEM.K01"), 1024u);
        EXPECT_EQ(fs::file_size(folder / "LOCATION.K01"), 1024u);
        ASSERT_LT(nth, 50);
    }
}

// A change cut short between the data file and the key file (the disk filled up while an item was added,
// after its record was written): at the next start the key's entry count disagrees with the records, and
// the key is rebuilt, with the rebuild line, so that the item is in the list again.
TEST(OpenFiles, AKeyFileThatMissesTheLastChangeIsRebuiltAtStart) {
    TempDir folder;
    {
        AppHarness setup(folder.path());
        setup.add_item({"Den", "Chair", 10, ""});
        setup.add_item({"", "", 3, ""});  // a blank key is in no key file, rightly
        setup.add_room("Den");
    }
    {
        FaultFs full;
        data::Database db(data::DatabaseOptions{.dir = folder.path(), .fs = &full});
        db.OPEN(data::FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
        db.CLEAR(data::FileId::ITEM);
        db.ITE.ROOM = "Attic";
        db.ITE.ITEM = "Box";
        full.arm({.op = FaultFs::Op::Write, .error = ENOSPC, .and_later = true, .file = "ITEM.K01"});
        EXPECT_THROW(db.ADD(data::FileId::ITEM), data::FatalError);
        ASSERT_TRUE(full.tripped());
    }
    AppHarness h(folder.path());
    EXPECT_FALSE(h.run([&] { h.app.CONTENTS(); }));
    EXPECT_GE(frames_with_bottom_line(h.console, "REBUILDING KEY FILES FOR ITEM", 27, 0x70), 1);
    EXPECT_EQ(frames_with_bottom_line(h.console, "REBUILDING KEY FILES FOR LOCATION", 25, 0x70), 0);
    EXPECT_EQ(row_text(h.console.wait_frames().at(0), 25, 1, 80), "");
    EXPECT_EQ(items_in_key_order(h.db), (std::vector<std::string>{"Box", "Chair"}));

    // Sound files (a blank key among them) are not rebuilt.
    AppHarness again(folder.path());
    EXPECT_FALSE(again.run([&] { again.app.CONTENTS(); }));
    EXPECT_EQ(frames_with_bottom_line(again.console, "REBUILDING KEY FILES FOR ITEM", 27, 0x70), 0);
}

TEST(OpenFiles, AShortKeyFileGivesTheStopBoxAgainAndAgainUntilEsc) {
    TempDir folder;
    {
        AppHarness setup(folder.path());
        setup.open_files();
    }
    fs::resize_file(folder / "ITEM.K01", 20);
    AppHarness h(folder.path());
    h.console.type({keys::Enter, keys::Enter, keys::Esc});
    try {
        h.app.CONTENTS();
        ADD_FAILURE() << "the program went on";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(waits_showing(h.console, "'ITEM: INVALID KEY FILE'"), 3);
    EXPECT_EQ(waits_showing(h.console, "Press Esc to quit program, Enter to continue"), 3);
}

// DATA FILE DOES NOT MATCH PROGRAM comes from a key file made for another key (its entry length) or from
// a data file marked as of another kind.  The stop box is the same; only the key file is one that
// `check --repair` rebuilds, so only it is named for the note after the program ends.
TEST(OpenFiles, AMismatchOfTheKeyFileIsNamedForRepairAndOneOfTheDataFileIsNot) {
    struct Case {
        const char* what;
        const char* file;
        std::size_t at;
        std::uint8_t value;
        std::string repairable;
    };
    const Case cases[] = {
        {"the key file's entry length", "ITEM.K01", data::khdr::kEntryLength, 7, "ITEM.K01"},
        {"the data file's foreign bit", "ITEM.DAT", data::dhdr::kAttributes, 0x10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        {
            AppHarness setup(folder.path());
            setup.open_files();
        }
        {
            std::fstream f(folder / c.file, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(static_cast<std::streamoff>(c.at));
            const int old = f.get();
            f.seekp(static_cast<std::streamoff>(c.at));
            f.put(static_cast<char>(c.at == data::dhdr::kAttributes ? (old | c.value) : c.value));
        }
        AppHarness h(folder.path());
        h.console.type({keys::Enter, keys::Esc});
        EXPECT_THROW(h.app.CONTENTS(), ProgramExit);
        EXPECT_EQ(waits_showing(h.console, "'ITEM: DATA FILE DOES NOT MATCH PROGRAM'"), 2);
        EXPECT_EQ(h.app.repairable_key_file, c.repairable);
    }
}

TEST(OpenFiles, AForeignDataFileEndsTheProgramWithTheErrorReport) {
    TempDir folder;
    std::ofstream(folder / "ITEM.DAT", std::ios::binary) << std::string(300, 'x');
    AppHarness h(folder.path());
    try {
        h.app.CONTENTS();
        ADD_FAILURE() << "the program went on";
    } catch (const data::FatalError& e) {
        EXPECT_EQ(e.code(), data::err::kInvalidDataFile);
        EXPECT_EQ(e.message(), "INVALID DATA FILE");
        EXPECT_NE(e.file().find("ITEM.DAT"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(folder / "ITEM.K01"));  // no key file was looked at or made
}

TEST(OpenFiles, ASecondProgramOnTheSameFilesIsRefusedAndWritesNothing) {
    AppHarness first;
    first.add_item({"Den", "Chair", 10, ""});
    first.add_room("Den");
    const auto before = fs::file_size(first.dir / "ITEM.DAT");
    AppHarness second(first.dir);
    second.console.type(keys::Esc);
    EXPECT_THROW(second.app.CONTENTS(), ProgramExit);
    EXPECT_EQ(waits_showing(second.console, "'ITEM: "), 1);
    EXPECT_EQ(fs::file_size(first.dir / "ITEM.DAT"), before);
}

}  // namespace
}  // namespace homeinv::test
