// homeinv report: the printed lists without the screen, to standard output or a file.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "app/print_expected.h"
#include "support/file_bytes.h"
#include "tools/cli/output.h"
#include "tools/commands/commands.h"
#include "tools/tool_runner.h"

namespace homeinv::tools {
namespace {

using homeinv::test::blanks;
using homeinv::test::Expected;
using homeinv::test::ItemFolder;
using homeinv::test::TempDir;
using test::Command;

// Today as the report's header prints it, from the C library's clock.
std::string today_text() {
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s %2d,%04d", kMonths[t.tm_mon], t.tm_mday, t.tm_year + 1900);
    return buf;
}

void fill(ItemFolder& f) {
    f.add("GARAGE", "BICYCLE", 350, "B-77");
    f.add("BEDROOM", "LAMP", 1500);
    f.add("BEDROOM", "BED", 20, " 9");
}

std::string inventory_bytes(const std::string& date) {
    Expected e;
    e.reset().inv_header(date);
    e.room("BEDROOM").detail("BED", "      20").detail("LAMP", "   1,500").subtotal("   1,520");
    e.room("GARAGE").detail("BICYCLE", "     350").subtotal("     350");
    e.total("   1,870").feed(54 - (2 + 3 + 4 + 2)).inv_footer("  1");
    return e.str();
}

std::string serial_bytes() {
    Expected e;
    e.reset().ser_header().ser_detail("BEDROOM", "BED", " 9").ser_detail("GARAGE", "BICYCLE", "B-77");
    e.end_of_list().feed(54).ser_footer();
    return e.str();
}

TEST(ReportCommand, PrintsTheListsToStandardOutputOrAFile) {
    ItemFolder f;
    fill(f);
    auto before = test::snapshot(f.path());

    std::string date = today_text();
    test::Run inv = test::run(run_report, f.path(), {"inventory"});
    if (inv.out != inventory_bytes(date)) date = today_text();  // the day changed meanwhile
    EXPECT_EQ(inv.code, 0) << inv.err;
    EXPECT_EQ(inv.out, inventory_bytes(date));
    EXPECT_EQ(inv.err, "");

    TempDir out_dir;
    auto target = out_dir / "serials.prn";
    test::write_bytes(target, "old contents");
    test::Run ser = test::run(run_report, f.path(), {"serials", "-o", target.string()});
    EXPECT_EQ(ser.code, 0) << ser.err;
    EXPECT_EQ(ser.out, "");
    EXPECT_EQ(test::read_bytes(target), serial_bytes());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir.path()), {}),
              1);  // no temporary left

    test::Run dash = test::run(run_report, f.path(), {"-o", "-", "serials"});
    EXPECT_EQ(dash.code, 0);
    EXPECT_EQ(dash.out, serial_bytes());

    EXPECT_EQ(test::snapshot(f.path()), before);  // the files are only read
}

// An inventory without items prints its empty lists, in every format, as the printed lists show them:
// one room heading without a room, subtotal and total 0.
TEST(ReportCommand, AnEmptyInventoryPrintsItsEmptyListsInEveryFormat) {
    ItemFolder f;
    std::string date = today_text();
    auto empty_inventory = [&] {
        Expected e;
        e.reset().inv_header(date);
        e.heading(std::string(25, '\0')).subtotal("       0").total("       0");
        e.feed(54 - 5).inv_footer("  1");
        return e.str();
    };
    test::Run printed = test::run(run_report, f.path(), {"inventory", "--format", "printer"});
    if (printed.out != empty_inventory()) date = today_text();  // the day changed meanwhile
    EXPECT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(printed.out, empty_inventory());
    struct Case {
        std::vector<std::string> args;
        std::string has;
    } cases[] = {
        {{"inventory", "--format", "text"}, "TOTAL PERSONAL PROPERTY" + blanks(3) + "       0\n"},
        {{"inventory", "--format", "csv"}, "kind,room,item,value,serial_number\r\ntotal,,,0,\r\n"},
        {{"inventory", "--format", "html"}, "</html>"},
        {{"serials", "--format", "printer"}, "ITEMS WITH SERIAL NUMBERS"},
        {{"serials", "--format", "text"}, "ITEMS WITH SERIAL NUMBERS"},
        {{"serials", "--format", "csv"}, "room,item,serial_number\r\n"},
        {{"serials", "--format", "html"}, "</html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::Run r = test::run(run_report, f.path(), c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.has), std::string::npos) << r.out;
    }
}

// -o FILE without --format takes the format from FILE's extension: what a file named so is read with.
// An explicit --format wins; a redirection (standard output) keeps the printer's bytes.
TEST(ReportCommand, TheFormatOfAnOutputFileFollowsItsExtension) {
    ItemFolder f;
    f.add("Caf\x82", "LAMP", 1500);  // Café, in the file's code page
    TempDir out_dir;
    struct Case {
        std::string name;
        std::vector<std::string> format;
        std::string has;
    } cases[] = {
        {"list.txt", {}, "    Caf\xC3\xA9\n"},
        {"LIST.TXT", {}, "    Caf\xC3\xA9\n"},
        {"list.csv", {}, "kind,room,item,value,serial_number\r\nitem,Caf\xC3\xA9,LAMP,1500,\r\n"},
        {"list.html", {}, "<!DOCTYPE html>"},
        {"list.htm", {}, "<!DOCTYPE html>"},
        {"list.prn", {}, "\r    Caf\x82"},
        {"list", {}, "\r    Caf\x82"},
        {"list.out", {}, "\r    Caf\x82"},
        {"list.txt", {"--format", "printer"}, "\r    Caf\x82"},
        {"list.pdf", {"--format", "html"}, "<!DOCTYPE html>"},
        {"list.prn", {"--format=csv"}, "kind,room,item,value,serial_number\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + testing::PrintToString(c.format));
        const auto target = out_dir / c.name;
        std::vector<std::string> args = {"inventory", "-o", target.string()};
        args.insert(args.end(), c.format.begin(), c.format.end());
        test::Run r = test::run(run_report, f.path(), args);
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string written = test::read_bytes(target);
        EXPECT_NE(written.find(c.has), std::string::npos) << written.substr(0, 300);
        std::filesystem::remove(target);
    }
    // There is no PDF format: refused before anything is written, naming what there is.
    test::Run pdf = test::run(run_report, f.path(), {"serials", "-o", (out_dir / "list.pdf").string()});
    EXPECT_EQ(pdf.code, 2);
    EXPECT_EQ(pdf.err.substr(0, pdf.err.find('\n')),
              "homeinv report: " + (out_dir / "list.pdf").string() +
                  ": there is no PDF format; name the file .prn, .txt, .csv or .html, or give --format "
                  "printer, text, csv or html (an HTML page prints to PDF from a browser)");
    EXPECT_TRUE(std::filesystem::is_empty(out_dir.path()));

    // Redirected standard output is the printer's bytes, whatever the file is called.
    test::Run piped = test::run(run_report, f.path(), {"inventory"});
    EXPECT_EQ(piped.code, 0);
    EXPECT_NE(piped.out.find("\r    Caf\x82"), std::string::npos);
}

TEST(ReportCommand, FailuresAreErrorsAndLeaveNoOutput) {
    ItemFolder f;
    fill(f);
    TempDir empty;
    struct Case {
        std::filesystem::path dir;
        std::vector<std::string> args;
        int code;
        std::string err_has;
    };
    const std::vector<Case> cases = {
        {f.path(), {}, 2, "usage"},
        {f.path(), {"items"}, 2, "unexpected argument 'items'"},
        {f.path(), {"inventory", "serials"}, 2, "unexpected argument"},
        {f.path(), {"inventory", "-o"}, 2, "usage"},
        {empty.path(), {"inventory", "-o", (empty / "out.prn").string()}, 1, "ITEM.DAT"},
        {f.path(), {"serials", "-o", (empty / "no" / "such" / "out.prn").string()}, 1, "homeinv report: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::Run r = test::run(run_report, c.dir, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(empty / "out.prn"));
    EXPECT_FALSE(std::filesystem::exists(empty / "ITEM.DAT"));  // nothing created

    // Standard output that cannot be written.
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    CommandContext ctx{f.path(), out, err, nullptr};
    EXPECT_EQ(run_report(ctx, {"inventory"}), 1);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();

    // A full disk behind -o.
    test::Run full = test::run(run_report, f.path(), {"inventory", "-o", "/dev/full"});
    EXPECT_EQ(full.code, 1);
    EXPECT_NE(full.err.find("homeinv report: "), std::string::npos);
}

// A key entry that names a record the data file does not hold: report and export fail, name the
// record, and leave nothing behind on standard output or in the -o file (the total would be short).
TEST(ReportCommand, AnUnreadableRecordFailsNamingItAndWritesNothing) {
    ItemFolder f;
    fill(f);
    {
        homeinv::test::Bytes bytes = homeinv::test::file_bytes(f.path() / "ITEM.K01");
        homeinv::test::KeyFileBytes key(bytes);
        ASSERT_EQ(key.header.depth, 1);
        ASSERT_EQ(key.node(key.header.root).number(1), 2u);  // BEDROOM/LAMP
        key.node(key.header.root).number(1) = 9;
        homeinv::test::write_bytes(f.path() / "ITEM.K01", bytes);
    }
    const std::string named = "ITEM.K01: INVALID KEY FILE (ENTRY FOR RECORD 9 NAMES NO RECORD)";
    TempDir out_dir;
    struct Case {
        Command command;
        std::vector<std::string> args;
    } cases[] = {
        {run_report, {"inventory"}},
        {run_report, {"serials"}},
        {run_report, {"inventory", "-o", (out_dir / "inv.prn").string()}},
        {run_export, {"items"}},
        {run_export, {"items", "-o", (out_dir / "items.csv").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::Run r = test::run(c.command, f.path(), c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(out_dir.path()));
}

TEST(Visible, ControlCharactersBecomeEscapes) {
    struct Case {
        std::string text;
        bool utf8;
        std::string shown;
    } cases[] = {
        {"plain text", true, "plain text"},
        {"bell\a esc\x1b]52;c;aGk=\x07", true, "bell\\x07 esc\\x1B]52;c;aGk=\\x07"},
        {"tab\tcr\rlf\n del\x7f", true, "tab\\x09cr\\x0Dlf\\x0A del\\x7F"},
        {"Caf\xC3\xA9 \xC2\x9B"
         "1m",
         true, "Caf\xC3\xA9 \\u009B1m"},  // a C1 CSI in UTF-8
        // A C1 byte that is no part of a well-formed UTF-8 sequence is the control itself to a terminal
        // that reads bytes; the continuation bytes of well-formed sequences are text.
        {"lone \x9b"
         "1m",
         true, "lone \\x9B1m"},
        {"cut \xE2\x9B"
         "1m, over-long \xC1\x9B, at the end \xE2\x80",
         true, "cut \xE2\\x9B1m, over-long \xC1\\x9B, at the end \xE2\\x80"},
        {"euro \xE2\x82\xAC, \xE2\x9B\xBF, latin \xE9", true, "euro \xE2\x82\xAC, \xE2\x9B\xBF, latin \xE9"},
        {"\x9b"
         "1m \xe9",
         false, "\\x9B1m \xe9"},  // code page bytes: C1 range only
    };
    for (const Case& c : cases) EXPECT_EQ(visible(c.text, c.utf8), c.shown) << c.text;
}

}  // namespace
}  // namespace homeinv::tools
