// homeinv summary: the rooms with their items, value and share, one row per room whatever its letter
// case, named as the room list spells it.
#include <gtest/gtest.h>

#include "app/print_expected.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using homeinv::test::ItemFolder;
using homeinv::test::TempDir;

void add_room(ItemFolder& f, std::string_view room) {
    f.db().LOC.ROOM = room;
    f.db().ADD(data::FileId::LOCATION);
}

// Kitchen is in the room list and spelled three ways by its items; garage only by the items; the attic
// holds nothing; Caf\x82 is Café.
void fill(ItemFolder& f) {
    add_room(f, "Kitchen");
    add_room(f, "Attic");
    add_room(f, "Caf\x82");
    add_room(f, "KITCHEN");  // the same room again: the first in key order names it
    f.add("kitchen", "Toaster", 30);
    f.add("garage", "Bicycle", 350);
    f.add("KITCHEN", "Kettle", 25);
    f.add("Garage", "Drill", 1200000);
    f.add("Kitchen", "Pan", 45);
    f.add("Caf\x82", "Espresso machine", 899);
}

TEST(Summary, OneRowPerRoomWhateverItsCaseThenTheTotal) {
    ItemFolder f;
    fill(f);
    const auto before = test::snapshot(f.path());
    test::Run r = test::run(run_summary, f.path(), {});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "ROOM     ITEMS      VALUE   SHARE\n"
              "Attic        0          0    0.0%\n"
              "Café         1        899    0.1%\n"
              "garage       2  1,200,350   99.9%\n"
              "Kitchen      3        100    0.0%\n"
              "TOTAL        6  1,201,349  100.0%\n");
    EXPECT_EQ(test::snapshot(f.path()), before);  // the files are only read
}

TEST(Summary, CsvCarriesTheSameRows) {
    ItemFolder f;
    fill(f);
    TempDir out;
    test::Run r = test::run(run_summary, f.path(), {"--csv", "--output=" + (out / "rooms.csv").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::read_bytes(out / "rooms.csv"),
              "kind,room,items,value,share_percent\r\n"
              "room,Attic,0,0,0.0\r\n"
              "room,Caf\xC3\xA9,1,899,0.1\r\n"
              "room,garage,2,1200350,99.9\r\n"
              "room,Kitchen,3,100,0.0\r\n"
              "total,,6,1201349,100.0\r\n");
}

TEST(Summary, AnEmptyInventoryAndTheMistakes) {
    ItemFolder f;
    test::Run r = test::run(run_summary, f.path(), {});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "ROOM   ITEMS  VALUE  SHARE\n"
              "TOTAL      0      0      -\n");
    EXPECT_EQ(test::run(run_summary, f.path(), {"--csv"}).out,
              "kind,room,items,value,share_percent\r\ntotal,,0,0,\r\n");

    TempDir empty;
    struct Case {
        std::filesystem::path dir;
        std::vector<std::string> args;
        int code;
        std::string err_has;
    } cases[] = {
        {f.path(), {"rooms"}, 2, "unexpected argument 'rooms'"},
        {f.path(), {"--html"}, 2, "unexpected argument '--html'"},
        {empty.path(), {}, 1, "ITEM.DAT: FILE NOT FOUND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::Run bad = test::run(run_summary, c.dir, c.args);
        EXPECT_EQ(bad.code, c.code);
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find(c.err_has), std::string::npos) << bad.err;
    }
    test::Run help = test::run(run_summary, f.path(), {"-h"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: homeinv summary", 0), 0u);
}

}  // namespace
}  // namespace homeinv::tools
