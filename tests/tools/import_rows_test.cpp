// The reader of an import's rows: every pass after the first reads the input again and must find the rows
// the first found; standard input is read once and kept for the later passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/commands/import/rows.h"
#include "tools/tool_runner.h"

namespace homeinv::tools::importing {
namespace {

using data::FileId;
using data::Status;

// The rooms a pass hands over, or its failure.
std::string rooms_of(Rows& rows, bool first) {
    std::string seen;
    const RowVisit take = [&](std::uint64_t index, const Row& row) {
        seen += std::to_string(index) + ":" + std::string(row.room.ROOM.trimmed()) + " ";
        return Status();
    };
    const Status st = first ? rows.check(take) : rows.each(take);
    return st.ok() ? seen : st.message();
}

TEST(ImportRows, EveryLaterPassFindsTheRowsOfTheFirstOrStops) {
    struct Case {
        const char* name;
        const char* now;  // the file after the first pass; nullptr: removed
        std::string said;
    };
    homeinv::test::TempDir dir;
    const std::string path = (dir / "rooms.csv").string();
    const Case cases[] = {
        {"unchanged", "room\nHall\nAttic\n", "0:Hall 1:Attic "},
        {"a row more", "room\nHall\nAttic\nCellar\n", path + " changed while it was imported"},
        {"a row fewer", "room\nHall\n", path + " changed while it was imported"},
        {"a row at fault", "room\nHall\n \n", path + " changed while it was imported"},
        {"a header of no column", "rum\nHall\nAttic\n", path + " changed while it was imported"},
        {"removed", nullptr, "cannot open " + path + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_bytes(path, "room\nHall\nAttic\n");
        std::istringstream in;
        std::ostringstream err;
        Rows rows(FileId::LOCATION, path, in, err);
        ASSERT_EQ(rooms_of(rows, true), "0:Hall 1:Attic ");
        EXPECT_EQ(rows.count(), 2u);
        EXPECT_EQ(rooms_of(rows, false), "0:Hall 1:Attic ");  // a second pass reads the same
        if (c.now) {
            test::write_bytes(path, c.now);
        } else {
            std::filesystem::remove(path);
        }
        // Every pass after the change says so, the third as the second.
        EXPECT_EQ(rooms_of(rows, false), c.said);
        EXPECT_EQ(rooms_of(rows, false), c.said);
        EXPECT_EQ(err.str(), "");  // a later pass reports no fault of its own
    }
}

TEST(ImportRows, StandardInputIsReadOnceAndAFailingTakeEndsThePass) {
    std::istringstream in("room\r\nHall\r\nAttic\r\nCellar\r\n");
    std::ostringstream err;
    Rows rows(FileId::LOCATION, "-", in, err);
    EXPECT_EQ(rows.label(), "<stdin>");
    ASSERT_EQ(rooms_of(rows, true), "0:Hall 1:Attic 2:Cellar ");
    EXPECT_EQ(rooms_of(rows, false), "0:Hall 1:Attic 2:Cellar ");
    std::vector<std::uint64_t> taken;
    const Status st = rows.each([&](std::uint64_t index, const Row&) {
        taken.push_back(index);
        return index == 1 ? Status::error("LOCATION.DAT: DISK FULL") : Status();
    });
    EXPECT_EQ(st.message(), "LOCATION.DAT: DISK FULL");
    EXPECT_EQ(taken, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(rooms_of(rows, false), "0:Hall 1:Attic 2:Cellar ");  // and the next pass starts over
}

}  // namespace
}  // namespace homeinv::tools::importing
