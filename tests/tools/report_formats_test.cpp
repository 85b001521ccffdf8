// The readable forms of the two lists: text from the printer's bytes, CSV and HTML from the same rows,
// against fixtures; and `homeinv report --format` choosing among them.
#include "tools/formats/report_formats.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/print_expected.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using homeinv::test::blanks;
using homeinv::test::ItemFolder;

// Rests on HOMEINV_SOURCE_DIR and not on the working directory.
const std::filesystem::path kFixtures = std::filesystem::path(HOMEINV_SOURCE_DIR) / "tests/tools/fixtures";

// Rooms as the printed list groups them: "bedroom" sorts with "Bedroom" but starts a room of its own.
// Stored as code page 437 ("Caf\x82" is Café).
void fill(ItemFolder& f) {
    // Added out of order on purpose: Bed comes fifth here but first in the lists, which sort by
    // room and then item. The mirror's name needs quoting in CSV and escaping in HTML, and " 9"
    // has a leading blank that must survive. Lamp and Rug carry no serial number, so the serials
    // list has to leave them out.
    f.add("Bedroom", "Lamp", 1500);
    f.add("Study", "Mirror <antique> & \"co\"", 1234567, "M&M's");
    f.add("bedroom", "Rug", 75);
    f.add("Caf\x82", "Espresso machine", 899, "EM 7");
    f.add("Bedroom", "Bed", 20, " 9");
    f.add("Garage", "Bicycle", 350, "B-77");
}

// Calls a format function directly, without the command around it. The date is fixed, so pages can
// be compared with stored fixtures on any day. The writer appends each piece to out as it arrives,
// so the result is the whole output whatever pieces it came in.
std::string run_format(ItemFolder& f, void (*format)(const ReadableReport&)) {
    std::string out;
    f.db().set_read_ahead(data::FileId::ITEM, true);
    format({.db = f.db(), .date = {1989, 1, 5}, .write = [&](std::string_view s) { out += s; }});
    return out;
}

std::string fixture(const std::string& name) {
    return test::read_bytes(kFixtures / name);
}

// "bedroom" gets a subtotal of its own, 75, beside Bedroom's 20 + 1500 = 1520. The total adds the
// subtotals: 1520 + 75 + 899 + 350 + 1234567 = 1237411. Values are written without separators.
TEST(ReportFormats, InventoryCsvHasItemsSubtotalsAndTheTotal) {
    ItemFolder f;
    fill(f);
    EXPECT_EQ(run_format(f, inventory_csv),
              "kind,room,item,value,serial_number\r\n"
              "item,Bedroom,Bed,20,\" 9\"\r\n"
              "item,Bedroom,Lamp,1500,\r\n"
              "subtotal,Bedroom,,1520,\r\n"
              "item,bedroom,Rug,75,\r\n"
              "subtotal,bedroom,,75,\r\n"
              "item,Caf\xC3\xA9,Espresso machine,899,EM 7\r\n"
              "subtotal,Caf\xC3\xA9,,899,\r\n"
              "item,Garage,Bicycle,350,B-77\r\n"
              "subtotal,Garage,,350,\r\n"
              "item,Study,\"Mirror <antique> & \"\"co\"\"\",1234567,M&M's\r\n"
              "subtotal,Study,,1234567,\r\n"
              "total,,,1237411,\r\n");
    // Without items there is no subtotal row, but the header and a total of 0 remain.
    ItemFolder empty;
    EXPECT_EQ(run_format(empty, inventory_csv), "kind,room,item,value,serial_number\r\ntotal,,,0,\r\n");
}

// Four of the six items have a serial number. This list has neither a kind column nor totals.
TEST(ReportFormats, SerialsCsvListsTheItemsThatCarryOne) {
    ItemFolder f;
    fill(f);
    EXPECT_EQ(run_format(f, serials_csv),
              "room,item,serial_number\r\n"
              "Bedroom,Bed,\" 9\"\r\n"
              "Caf\xC3\xA9,Espresso machine,EM 7\r\n"
              "Garage,Bicycle,B-77\r\n"
              "Study,\"Mirror <antique> & \"\"co\"\"\",M&M's\r\n");
}

// Whole pages are compared byte for byte, so any change to the markup or the styles has to be
// carried into the fixtures too.
TEST(ReportFormats, HtmlPagesMatchTheirFixtures) {
    ItemFolder f;
    fill(f);
    EXPECT_EQ(run_format(f, inventory_html), fixture("inventory.html"));
    EXPECT_EQ(run_format(f, serials_html), fixture("serials.html"));
    ItemFolder empty;
    EXPECT_EQ(run_format(empty, inventory_html), fixture("inventory-empty.html"));
}

// These rules are tested apart from the fixtures, so a fixture updated along with a faulty page
// would not hide the fault.
TEST(ReportFormats, HtmlPagesStandAloneAndPrint) {
    ItemFolder f;
    fill(f);
    // The mirror has a serial number, so it is on both pages and the escaping checks below hold
    // for each.
    for (const std::string& page : {run_format(f, inventory_html), run_format(f, serials_html)}) {
        EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
        EXPECT_NE(page.find("@page"), std::string::npos);
        EXPECT_NE(page.find("thead { display: table-header-group; }"), std::string::npos);  // on every page
        // A page must load nothing from elsewhere. The search covers the whole page, item names
        // included, so an item in fill() containing one of these words would fail it.
        for (const char* outside : {"<script", "<link", "src=", "url(", "http"}) {
            EXPECT_EQ(page.find(outside), std::string::npos) << outside;
        }
        EXPECT_NE(page.find("Mirror &lt;antique&gt; &amp; &quot;co&quot;"), std::string::npos);
        EXPECT_EQ(page.find("<antique>"), std::string::npos);
    }
}

// The text of the printer's bytes: lines as on paper, without CR, FF, trailing blanks or the feed.
std::vector<std::string> lines_of(const std::string& text) {
    // Blank lines are kept, so an index is a line's place in the output: "a\n\nb\n" gives "a", ""
    // and "b". Text after the last line end is not returned, but it makes the expectation below
    // fail, since at then stops short of the size.
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(text.substr(at, nl - at));
    }
    EXPECT_EQ(at, text.size()) << "the text ends with a line end";
    return lines;
}

TEST(ReportFormats, TextIsThePrintedPageWithoutTheFeed) {
    ItemFolder f;
    f.add("GARAGE", "BICYCLE", 350, "B-77");
    f.add("BEDROOM", "LAMP", 1500);
    f.add("BEDROOM", "BED", 20, " 9");
    test::Run r = test::run(run_report, f.path(), {"inventory", "--format", "text"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find_first_of("\r\f"), std::string::npos);
    // An item starts at column 24, its name fills 35 columns, then come 4 blanks and a value 8
    // wide: 24 + 35 + 4 = 63, where the rule and the subtotals start. The total line reaches the
    // same column with 37 + 23 + 3.
    std::vector<std::string> want = {
        "",  // the header's date, checked below
        "",
        blanks(4) + "BEDROOM",
        blanks(24) + "BED" + blanks(32) + blanks(4) + "      20",
        blanks(24) + "LAMP" + blanks(31) + blanks(4) + "   1,500",
        blanks(63) + "---------",
        blanks(63) + "   1,520",
        blanks(4) + "GARAGE",
        blanks(24) + "BICYCLE" + blanks(28) + blanks(4) + "     350",
        blanks(63) + "---------",
        blanks(63) + "     350",
        "",
        blanks(37) + "TOTAL PERSONAL PROPERTY" + blanks(3) + "   1,870",
    };
    want.push_back("");  // for the feed to the foot of the page and the footer's two line feeds
    want.push_back(blanks(64) + "PAGE   1");
    std::vector<std::string> got = lines_of(r.out);
    // Stops the test here on a wrong count, before got[0] is used.
    ASSERT_EQ(got.size(), want.size()) << r.out;
    EXPECT_EQ(got[0].rfind(blanks(24) + "HOME INVENTORY AS OF  ", 0), 0u) << got[0];
    // The command prints today's date, so only its width is tested: 24 blanks, 22 characters of
    // title with its two blanks, and 11 for a date such as "JAN  5,1989". The line is then cleared
    // to match the empty first entry of want.
    EXPECT_EQ(got[0].size(), 24 + 22 + 11u);
    got[0].clear();
    EXPECT_EQ(got, want);
}

// The text is for reading: every value and sum in full "," groups, right-aligned on the column of the
// printer's, whatever its width.  The printer gets its picture, with one separator ("6693,879").
TEST(ReportFormats, TextGroupsEveryValueAndThePrinterKeepsItsPicture) {
    ItemFolder f;
    f.add("OFFICE", "DESK", 6693879);
    f.add("OFFICE", "LAMP", 1200000);
    f.add("OFFICE", "PEN", 5);
    f.add("SAFE", "GOLD", 9999999);
    f.add("SAFE", "SILVER", 10);
    test::Run r = test::run(run_report, f.path(), {"inventory", "--format", "text"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Every number ends at the same column, 71, and a wider one takes blanks from its left: 24 +
    // 35 + 3 + 9 for the desk, 62 + 9 and 61 + 10 for the subtotals, 37 + 23 + 1 + 10 for the
    // total.
    const std::vector<std::string> want = {
        blanks(4) + "OFFICE",
        blanks(24) + "DESK" + blanks(31) + blanks(3) + "6,693,879",
        blanks(24) + "LAMP" + blanks(31) + blanks(3) + "1,200,000",
        blanks(24) + "PEN" + blanks(32) + blanks(4) + "       5",
        blanks(63) + "---------",
        blanks(62) + "7,893,884",
        blanks(4) + "SAFE",
        blanks(24) + "GOLD" + blanks(31) + blanks(3) + "9,999,999",
        blanks(24) + "SILVER" + blanks(29) + blanks(4) + "      10",
        blanks(63) + "---------",
        blanks(61) + "10,000,009",
        "",
        blanks(37) + "TOTAL PERSONAL PROPERTY" + blanks(1) + "17,893,893",
    };
    std::vector<std::string> got = lines_of(r.out);
    // The date line and the blank line under it are skipped. The size is asserted first because
    // the range below would otherwise run past the end of got.
    ASSERT_GE(got.size(), want.size() + 2) << r.out;
    EXPECT_EQ(
        std::vector<std::string>(got.begin() + 2, got.begin() + 2 + static_cast<std::ptrdiff_t>(want.size())),
        want);

    // The same items in the printer's form: 6693,879 is 8 wide and so keeps the 4 blanks before
    // it, where the text form needs 9 columns and leaves 3.
    test::Run printed = test::run(run_report, f.path(), {"inventory", "--format", "printer"});
    ASSERT_EQ(printed.code, 0) << printed.err;
    for (const std::string& text : {"DESK" + blanks(31) + blanks(4) + "6693,879\r",
                                    "\r" + blanks(63) + "7893,884\r", "\r" + blanks(61) + "10,000,009\r"})
        EXPECT_NE(printed.out.find(text), std::string::npos) << text;
}

TEST(ReportFormats, TextPagesAreSeparatedByOneBlankLine) {
    ItemFolder f;
    // Numbering from 100 keeps the names equally long, so they sort in the order of their numbers;
    // "Jar 10" would otherwise come before "Jar 9". Each jar has a serial number, so all 60 are
    // listed.
    for (int n = 0; n < 60; ++n)
        f.add("Cellar", "Jar " + std::to_string(100 + n), 1, "J" + std::to_string(n));
    test::Run r = test::run(run_report, f.path(), {"serials", "--format=text"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // A page: the title, a blank line, the headings, 56 body lines; then one blank line between pages.
    ASSERT_EQ(lines.size(), 59u + 1 + 3 + 4);
    EXPECT_EQ(lines[0], blanks(28) + "ITEMS WITH SERIAL NUMBERS");
    // Three lines of heading put the first body line at index 3 and the 56th, Jar 155, at 58. On
    // the second page, which starts at 60, Jar 156 is at 63.
    EXPECT_EQ(lines[3].rfind("Cellar" + blanks(21) + "Jar 100", 0), 0u);
    EXPECT_EQ(lines[58].rfind("Cellar" + blanks(21) + "Jar 155", 0), 0u);
    EXPECT_EQ(lines[59], "");
    EXPECT_EQ(lines[60], lines[0]);
    EXPECT_EQ(lines[63].rfind("Cellar" + blanks(21) + "Jar 156", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Cellar" + blanks(21) + "Jar 159", 0), 0u);  // nothing fed after it
}

// Only the start of each output is compared, enough to tell the formats apart. The cases also
// cover both ways of writing the option, the option before the list's name, and "-o -" for
// standard output.
TEST(ReportFormats, TheCommandChoosesTheFormat) {
    ItemFolder f;
    fill(f);
    struct Case {
        std::vector<std::string> args;
        std::string starts;
    } cases[] = {
        {{"inventory"}, "\r" + blanks(24) + "HOME INVENTORY AS OF"},  // not a terminal: the printer's bytes
        {{"inventory", "--format", "printer"}, "\r" + blanks(24) + "HOME INVENTORY AS OF"},
        {{"inventory", "--format", "text"}, blanks(24) + "HOME INVENTORY AS OF"},
        {{"inventory", "--format=csv"}, "kind,room,item,value,serial_number\r\nitem,Bedroom,Bed"},
        {{"--format", "html", "serials"}, "<!DOCTYPE html>"},
        {{"serials", "--format", "csv", "-o", "-"}, "room,item,serial_number\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::Run r = test::run(run_report, f.path(), c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out.substr(0, 80);
    }
    // An unknown format is a wrong command line, code 2, and the message names the choices. Asking
    // for help is no error: code 0, with the usage on standard output.
    test::Run bad = test::run(run_report, f.path(), {"inventory", "--format", "pdf"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--format takes printer, text, csv or html, not 'pdf'"), std::string::npos);
    test::Run help = test::run(run_report, f.path(), {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: homeinv report", 0), 0u);
}

}  // namespace
}  // namespace homeinv::tools
