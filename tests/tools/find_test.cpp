// homeinv find: the items that hold every text given, as a table or as the export's CSV, with grep's
// exit codes.
#include <gtest/gtest.h>

#include "app/print_expected.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using homeinv::test::ItemFolder;
using homeinv::test::TempDir;

// Stored as code page 437: "Caf\x82" is Café, "\x80" the C cedilla.
void fill(ItemFolder& f) {
    f.add("Living room", "Brass lamp", 150, "SN-4471");
    f.add("Caf\x82", "Espresso machine", 899, "EM 7");
    f.add("Attic", "Box of lamps", 5);
    f.add("kitchen", "Lamp over the table", 1500000, "");
    f.add("Kitchen", "Toaster", 30, "T-LAMP");
    f.add(
        "\x80"
        "ellar",
        "Wine rack", 120);
}

TEST(Find, ATableOfTheMatchesInKeyOrderWithTheCountAndTotal) {
    ItemFolder f;
    fill(f);
    const auto before = test::snapshot(f.path());
    test::Run r = test::run(run_find, f.path(), {"LAMP"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "ROOM         ITEM                    VALUE  SERIAL NUMBER\n"
              "Attic        Box of lamps                5\n"
              "kitchen      Lamp over the table  1500,000\n"
              "Kitchen      Toaster                    30  T-LAMP\n"
              "Living room  Brass lamp                150  SN-4471\n"
              "4 items, total value 1,500,185\n");
    EXPECT_EQ(test::snapshot(f.path()), before);  // the files are only read
}

TEST(Find, CaseAccentsAndSeveralWords) {
    ItemFolder f;
    fill(f);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> items;  // the ITEM column of the rows, in order
    } cases[] = {
        {{"cafe"}, {"Espresso machine"}},
        {{"CAF\xC3\x89"}, {"Espresso machine"}},                    // É typed: é stored
        {{"cellar"}, {"Wine rack"}},                                // Ç stored, C typed
        {{"kitchen", "lamp"}, {"Lamp over the table", "Toaster"}},  // room and item, room and serial
        {{"lamp", "brass", "4471"}, {"Brass lamp"}},
        {{"em 7"}, {"Espresso machine"}},  // one text with a blank in it
        {{"--", "-lamp"}, {"Toaster"}},    // after --, a text that starts with "-"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::Run r = test::run(run_find, f.path(), c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> items;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            if (line.find(" total value ") != std::string::npos) break;
            const std::size_t item = line.find_first_not_of(' ', line.find("  "));
            items.push_back(line.substr(item, line.find("  ", item) - item));
        }
        EXPECT_EQ(items, c.items) << r.out;
    }
}

TEST(Find, CsvIsTheExportsRowsOfTheMatches) {
    ItemFolder f;
    fill(f);
    TempDir out;
    test::Run r = test::run(run_find, f.path(), {"--csv", "lamp", "-o", (out / "lamps.csv").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    test::Run all = test::run(run_export, f.path(), {"items"});
    ASSERT_EQ(all.code, 0);
    std::string want;
    std::istringstream lines(all.out);
    for (std::string line; std::getline(lines, line);) {
        if (want.empty() || line.find("amp") != std::string::npos || line.find("AMP") != std::string::npos)
            want += line + "\n";
    }
    EXPECT_EQ(test::read_bytes(out / "lamps.csv"), want);
}

// A deleted item's slot keeps its texts in ITEM.DAT: find lists it no more.
TEST(Find, ADeletedItemIsNotListed) {
    ItemFolder f;
    fill(f);
    f.db().GET(data::FileId::ITEM, 3);  // Attic, Box of lamps
    f.db().DELETE(data::FileId::ITEM);
    ASSERT_EQ(f.db().ERROR_CODE(), 0);
    test::Run r = test::run(run_find, f.path(), {"lamp"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("Box of lamps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 items, total value 1,500,180"), std::string::npos) << r.out;
}

// More matches than find keeps in memory to order (65,536) are listed in the same order, read in key
// order instead: the export's rows, in the slot order of an import in no order.
TEST(Find, MoreMatchesThanAreGatheredAreListedInKeyOrderToo) {
    TempDir dir, in;
    std::string csv = "room,item,value,serial_number\r\n";
    for (int n = 0; n < 70'000; ++n) {
        const int k = n * 7919 % 70'000;  // not in key order
        csv += "Cellar " + std::to_string(k % 3) + ",Jar " + std::to_string(k) + "," +
               std::to_string(k % 10) + ",\r\n";
        if (n % 1000 == 0) csv += "Hall,Lamp " + std::to_string(n) + ",1,\r\n";
    }
    test::write_bytes(in / "items.csv", csv);
    ASSERT_EQ(test::run(run_import, dir.path(), {"items", (in / "items.csv").string()}).code, 0);
    test::Run found = test::run(run_find, dir.path(), {"--csv", "jar"});
    EXPECT_EQ(found.code, 0) << found.err;
    test::Run all = test::run(run_export, dir.path(), {"items"});
    ASSERT_EQ(all.code, 0);
    std::string want;
    std::istringstream lines(all.out);
    for (std::string line; std::getline(lines, line);) {
        if (want.empty() || line.find("Jar") != std::string::npos) want += line + "\n";
    }
    EXPECT_EQ(found.out.size(), want.size());
    EXPECT_TRUE(found.out == want);  // not printed: 70,000 rows
}

TEST(Find, NothingFoundIsExitCodeOneAndErrorsAreTwo) {
    ItemFolder f;
    fill(f);
    TempDir empty;
    struct Case {
        std::filesystem::path dir;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err_has;
    } cases[] = {
        {f.path(), {"sofa"}, 1, "", "homeinv find: no item holds \"sofa\"\n"},
        {f.path(), {"lamp", "sofa"}, 1, "", "no item holds \"lamp\" \"sofa\""},
        {f.path(), {"--csv", "sofa"}, 1, "room,item,value,serial_number\r\n", "no item holds"},
        {f.path(), {}, 2, "", "give the text to look for"},
        {f.path(), {"--cvs", "lamp"}, 2, "", "unexpected argument '--cvs'; did you mean '--csv'?"},
        {f.path(), {"lamp", "-o"}, 2, "", "-o needs a file name"},
        {f.path(), {"\xC3"}, 2, "", "is not UTF-8 text"},
        {f.path(), {"\xE2\x82\xAC"}, 2, "", "'\xE2\x82\xAC' is no character the inventory can hold"},
        {empty.path(), {"lamp"}, 2, "", "ITEM.DAT: FILE NOT FOUND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::Run r = test::run(run_find, c.dir, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    test::Run help = test::run(run_find, f.path(), {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: homeinv find", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

}  // namespace
}  // namespace homeinv::tools
