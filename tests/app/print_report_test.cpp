// The two printed lists, byte for byte, from small folders of items.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/print_expected.h"
#include "print/reports.h"

namespace homeinv {
namespace {

using test::blanks;
using test::Expected;
using test::ItemFolder;
using test::kDateText;
using test::MemoryOutput;

struct Printed {
    std::string bytes;
    std::int16_t pages = 0;
};

// Runs a list's body; `stop_at` makes the n-th keyboard check (1-based) see Ctrl-Esc.
Printed inventory(
    ItemFolder& f, int stop_at = 0, std::function<CalendarDate()> today = [] { return test::kDate; }) {
    MemoryOutput out;
    Printed p;
    int checks = 0;
    print::ReportRun run{.db = f.db(),
                         .out = out,
                         .REPORT_PAGE = p.pages,
                         .stop_requested = [&] { return ++checks == stop_at; },
                         .today = std::move(today)};
    InventoryLocals locals;
    print::print_inventory(run, locals);
    p.bytes = out.str();
    return p;
}

Printed serials(ItemFolder& f, int stop_at = 0) {
    MemoryOutput out;
    Printed p;
    int checks = 0;
    print::ReportRun run{.db = f.db(), .out = out, .REPORT_PAGE = p.pages, .stop_requested = [&] {
                             return ++checks == stop_at;
                         }};
    SerialLocals locals;
    print::print_serials(run, locals);
    p.bytes = out.str();
    return p;
}

std::string item_name(int i) {
    std::string s = "ITEM " + std::to_string(1000 + i);
    return s;
}

TEST(InventoryList, ThreeRoomsWithSubtotalsAndTotal) {
    ItemFolder f;
    f.add("KITCHEN", "TOASTER", 25);
    f.add("BEDROOM", "LAMP", 1500);
    f.add("GARAGE", "BICYCLE", 350);
    f.add("BEDROOM", "BED", 0);
    f.add("KITCHEN", "FRIDGE", 1234567);

    Expected e;
    e.reset().inv_header(kDateText);
    e.room("BEDROOM").detail("BED", "       0").detail("LAMP", "   1,500").subtotal("   1,500");
    e.room("GARAGE").detail("BICYCLE", "     350").subtotal("     350");
    e.room("KITCHEN").detail("FRIDGE", "1234,567").detail("TOASTER", "      25").subtotal("1234,592");
    e.total("1236,442");
    e.feed(54 - (3 + 5 + 3 * 2 + 2)).inv_footer("  1");

    Printed p = inventory(f);
    EXPECT_EQ(p.bytes, e.str());
    EXPECT_EQ(p.pages, 1);
}

TEST(InventoryList, EmptyFileHasOneBlankRoomAndZeroTotals) {
    ItemFolder f;
    Expected e;
    e.reset().inv_header(kDateText);
    e.heading(std::string(25, '\0')).subtotal("       0").total("       0");
    e.feed(54 - 5).inv_footer("  1");
    EXPECT_EQ(inventory(f).bytes, e.str());
}

// The locals keep their values between runs; a run on a file emptied since the last one prints exactly
// what a first run on an empty file prints.
TEST(InventoryList, LocalsLeftByAnEarlierRunChangeNothing) {
    ItemFolder f;
    f.add("ATTIC", "BOX", 9);
    f.add("ATTIC", "LAMP", 8);
    MemoryOutput first, second;
    std::int16_t page = 0;
    InventoryLocals locals;
    print::ReportRun run{
        .db = f.db(), .out = first, .REPORT_PAGE = page, .today = [] { return test::kDate; }};
    print::print_inventory(run, locals);
    EXPECT_NE(locals.last_recno, 0);
    for (std::int64_t recno : {1, 2}) {
        f.db().GET(data::FileId::ITEM, recno);
        f.db().DELETE(data::FileId::ITEM);
    }
    print::ReportRun again{
        .db = f.db(), .out = second, .REPORT_PAGE = page, .today = [] { return test::kDate; }};
    print::print_inventory(again, locals);
    Expected e;
    e.reset().inv_header(kDateText);
    e.heading(std::string(25, '\0')).subtotal("       0").total("       0");
    e.feed(54 - 5).inv_footer("  1");
    EXPECT_EQ(second.str(), e.str());
}

// Page breaks: 51 items fill the page exactly with their heading and subtotal (the footer follows with
// no LF) and the next room's heading moves to page 2; 52 items push the subtotal over; 50 items leave
// room for the subtotal but not for the grand total.
TEST(InventoryList, SectionsThatDoNotFitMoveToTheNextPage) {
    struct Case {
        int items;
        bool second_room;
    };
    for (Case c : {Case{51, true}, Case{52, false}, Case{50, false}, Case{49, false}}) {
        SCOPED_TRACE(c.items);
        ItemFolder f;
        for (int i = 0; i < c.items; ++i) f.add("ATTIC", item_name(i), 1);
        if (c.second_room) f.add("BASEMENT", "BOX", 2);

        std::string sum = blanks(6) + std::to_string(c.items);
        Expected e;
        int used = 0;
        int page = 1;
        auto fit = [&](int lines) {
            if (used + lines > 54) {
                e.feed(54 - used).inv_footer("  " + std::to_string(page)).inv_header(kDateText);
                ++page;
                used = 0;
            }
            used += lines;
        };
        e.reset().inv_header(kDateText);
        fit(1);
        e.room("ATTIC");
        for (int i = 0; i < c.items; ++i) {
            fit(1);
            e.detail(item_name(i), "       1");
        }
        fit(2);
        e.subtotal(sum);
        if (c.second_room) {
            ASSERT_EQ(used, 54);
            fit(1);
            e.room("BASEMENT");
            fit(1);
            e.detail("BOX", "       2");
            fit(2);
            e.subtotal("       2");
        }
        fit(2);
        e.total(c.second_room ? blanks(6) + std::to_string(c.items + 2) : sum);
        e.feed(54 - used).inv_footer("  " + std::to_string(page));
        EXPECT_EQ(page, c.items == 49 ? 1 : 2);

        Printed p = inventory(f);
        EXPECT_EQ(p.bytes, e.str());
        EXPECT_EQ(p.pages, page);
    }
}

// The key ignores letter case, so these rooms sort together; the grouping compares the texts exactly,
// so each change of case starts a new heading.  Identical items are both printed.
TEST(InventoryList, GroupsCompareRoomTextsExactly) {
    ItemFolder f;
    f.add("Kitchen", "Apple", 1);
    f.add("KITCHEN", "Bowl", 2);
    f.add("Kitchen", "Cup", 3);
    f.add("Kitchen", "Cup", 4);

    Expected e;
    e.reset().inv_header(kDateText);
    e.room("Kitchen").detail("Apple", "       1").subtotal("       1");
    e.room("KITCHEN").detail("Bowl", "       2").subtotal("       2");
    e.room("Kitchen").detail("Cup", "       3").detail("Cup", "       4").subtotal("       7");
    e.total("      10");
    e.feed(54 - (3 + 4 + 6 + 2)).inv_footer("  1");
    EXPECT_EQ(inventory(f).bytes, e.str());
}

// A sum past the seven-digit picture keeps its amount and widens to the left.
TEST(InventoryList, SumsPastThePictureArePrintedInFull) {
    ItemFolder f;
    f.add("ATTIC", "GOLD", 9999999);
    f.add("ATTIC", "SILVER", 9999999);
    f.add("BARN", "TRACTOR", 5);

    Expected e;
    e.reset().inv_header(kDateText);
    e.room("ATTIC").detail("GOLD", "9999,999").detail("SILVER", "9999,999").subtotal("19,999,998");
    e.room("BARN").detail("TRACTOR", "       5").subtotal("       5");
    e.total("20,000,003");
    e.feed(54 - (2 + 3 + 4 + 2)).inv_footer("  1");
    std::string bytes = inventory(f).bytes;
    EXPECT_EQ(bytes, e.str());
    // The sum still ends on column 71 and the label keeps its place.
    EXPECT_NE(bytes.find(blanks(37) + "TOTAL PERSONAL PROPERTY 20,000,003\r"), std::string::npos);
}

// The date is taken again after every item: a page started after midnight carries the new date.
TEST(InventoryList, DateIsTakenAgainAfterEveryItem) {
    ItemFolder f;
    for (int i = 0; i < 60; ++i) f.add("ATTIC", item_name(i), 0);
    int calls = 0;
    auto clock = [&calls] { return ++calls <= 10 ? CalendarDate{1989, 12, 31} : CalendarDate{1990, 1, 1}; };
    std::string bytes = inventory(f, 0, clock).bytes;
    std::size_t first = bytes.find("HOME INVENTORY AS OF  DEC 31,1989\r");
    std::size_t second = bytes.find("HOME INVENTORY AS OF  JAN  1,1990\r");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(calls, 61);  // once at the start, then after each item
}

// Ctrl-Esc seen at a keyboard check ends the list with the current page's footer, without the total.
TEST(InventoryList, StopEndsWithTheCurrentPagesFooter) {
    ItemFolder f;
    f.add("ATTIC", "BOX", 1);
    f.add("ATTIC", "LAMP", 2);
    f.add("BARN", "TRACTOR", 3);
    struct Case {
        int stop_at;  // checks: heading, BOX, LAMP, subtotal, heading, TRACTOR, subtotal, total
        Expected expected;
    };
    auto start = [] { return Expected().reset().inv_header(kDateText).room("ATTIC"); };
    std::vector<Case> cases;
    cases.push_back({1, start().feed(53).inv_footer("  1")});
    cases.push_back(
        {3, start().detail("BOX", "       1").detail("LAMP", "       2").feed(51).inv_footer("  1")});
    cases.push_back({4, start()
                            .detail("BOX", "       1")
                            .detail("LAMP", "       2")
                            .subtotal("       3")
                            .feed(49)
                            .inv_footer("  1")});
    Expected all = start().detail("BOX", "       1").detail("LAMP", "       2").subtotal("       3");
    all.room("BARN").detail("TRACTOR", "       3").subtotal("       3").total("       6");
    cases.push_back({8, all.feed(54 - 11).inv_footer("  1")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop_at);
        EXPECT_EQ(inventory(f, c.stop_at).bytes, c.expected.str());
    }
}

TEST(SerialList, EmptyFileIsOnePageOfHeadings) {
    ItemFolder f;
    f.add("ATTIC", "BOX", 1, "");
    f.add("ATTIC", "LAMP", 2, "            ");
    Expected e;
    e.reset().ser_header().end_of_list().feed(56).ser_footer();
    EXPECT_EQ(serials(f).bytes, e.str());
}

TEST(SerialList, FiftySixLinesFillAPageAndTheNextStartsPageTwo) {
    for (int n : {56, 57}) {
        SCOPED_TRACE(n);
        ItemFolder f;
        for (int i = 0; i < n; ++i) f.add("DEN", item_name(i), 0, "SN" + std::to_string(i));
        Expected e;
        e.reset().ser_header();
        for (int i = 0; i < 56; ++i) e.ser_detail("DEN", item_name(i), "SN" + std::to_string(i));
        if (n == 56) {
            e.end_of_list().feed(0).ser_footer();
        } else {
            e.feed(0).ser_footer().ser_header().ser_detail("DEN", item_name(56), "SN56");
            e.end_of_list().feed(55).ser_footer();
        }
        Printed p = serials(f);
        EXPECT_EQ(p.bytes, e.str());
        EXPECT_EQ(p.pages, n == 56 ? 1 : 2);
    }
}

// Only all-blank serial numbers are left out; a leading blank is printed as stored.  Items stand in key
// order, duplicates both listed.
TEST(SerialList, ListsEveryItemWithASerialNumberInKeyOrder) {
    ItemFolder f;
    f.add("kitchen", "MIXER", 1, "  A-17");
    f.add("BEDROOM", "CLOCK", 1, "            ");
    f.add("Bedroom", "TV", 1, "X1");
    f.add("BEDROOM", "RADIO", 1, "R9");
    f.add("KITCHEN", "MIXER", 1, "B-2");
    Expected e;
    e.reset().ser_header();
    e.ser_detail("BEDROOM", "RADIO", "R9").ser_detail("Bedroom", "TV", "X1");
    e.ser_detail("kitchen", "MIXER", "  A-17").ser_detail("KITCHEN", "MIXER", "B-2");
    e.end_of_list().feed(56 - 4).ser_footer();
    EXPECT_EQ(serials(f).bytes, e.str());
}

TEST(SerialList, StopEndsWithTheFooter) {
    ItemFolder f;
    f.add("DEN", "A", 0, "1");
    f.add("DEN", "B", 0, "2");
    Expected e;
    e.reset().ser_header().ser_detail("DEN", "A", "1").feed(55).ser_footer();
    EXPECT_EQ(serials(f, 1).bytes, e.str());
    // Stopped at the check after the end of the list: the same bytes as a full run.
    Expected full;
    full.reset().ser_header().ser_detail("DEN", "A", "1").ser_detail("DEN", "B", "2");
    full.end_of_list().feed(54).ser_footer();
    EXPECT_EQ(serials(f, 3).bytes, full.str());
}

}  // namespace
}  // namespace homeinv
