// The item list on real files: paging, scrolling, the bar, and what it never shows.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/app_harness.h"
#include "platform/console/cp437.h"
#include "platform/printing/printer.h"

namespace homeinv::test {
namespace {

constexpr int kTop = 4, kRows = 19;
constexpr std::uint8_t kBar = 0x17;

std::string item_name(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "Item %02d", n);
    return buf;
}

// The item column of the 19 list rows.
std::vector<std::string> items_shown(const Frame& f) {
    return rows_text(f, kTop, 32, kRows, 35);
}
std::vector<std::string> expected(int first, int last) {
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) out.push_back(item_name(n));
    out.resize(kRows);
    return out;
}
int bar_of(const Frame& f) {
    auto bars = bar_rows(f, kTop, 3, kRows, kBar);
    return bars.size() == 1 ? bars[0] : -static_cast<int>(bars.size());
}

class ShowItems : public ::testing::Test {
  protected:
    void add_numbered(int count) {
        for (int n = 1; n <= count; ++n) h.add_item({"Room", item_name(n), n * 10, ""});
    }
    AppHarness h;
};

TEST_F(ShowItems, TwentyFiveItemsWalk) {
    add_numbered(25);
    h.console.type({keys::CtrlPgDn, keys::PgUp, keys::Down, keys::PgDn});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const auto& w = h.console.wait_frames();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(items_shown(w[0]), expected(1, 19));
    EXPECT_EQ(bar_of(w[0]), 1);
    EXPECT_EQ(items_shown(w[1]), expected(7, 25));  // Ctrl-PgDn: the last page, bar on the last item
    EXPECT_EQ(bar_of(w[1]), 19);
    EXPECT_EQ(items_shown(w[2]), expected(1, 19));  // PgUp: the bar stays on row 19
    EXPECT_EQ(bar_of(w[2]), 19);
    EXPECT_EQ(items_shown(w[3]), expected(2, 20));  // Down on the bottom row slides by one
    EXPECT_EQ(bar_of(w[3]), 19);
    EXPECT_EQ(items_shown(w[4]), expected(7, 25));  // PgDn slides by what is left
    EXPECT_EQ(bar_of(w[4]), 19);
}

TEST_F(ShowItems, ValuesThroughThePicture) {
    h.add_item({"Den", "Lamp", 0, ""});
    h.add_item({"Den", "Sofa", 1500, ""});
    h.add_item({"Den", "Piano", 9999999, ""});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const Frame& f = h.console.wait_frames().at(0);
    EXPECT_EQ(row_text(f, 4, 69, 8), "       0");
    EXPECT_EQ(row_text(f, 5, 69, 8), "9999,999");
    EXPECT_EQ(row_text(f, 6, 69, 8), "   1,500");
    EXPECT_EQ(row_text(f, 4, 4, 25), "Den");
}

TEST_F(ShowItems, PrintingKeepsThePageAndTheBar) {
    add_numbered(25);
    std::string error;
    auto printer = make_printer("FILE:" + (h.dir / "printed.prn").string(), &error);
    ASSERT_TRUE(printer) << error;
    h.app.printer = printer.get();
    h.console.type({keys::PgDn, keys::Down, keys::Down, keys::F10, keys::Enter, keys::F9, keys::Esc});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const auto& w = h.console.wait_frames();
    ASSERT_EQ(w.size(), 8u);
    for (std::size_t i : {5u, 7u}) {  // after printing, and after the cancelled confirmation
        EXPECT_EQ(items_shown(w[i]), expected(7, 25));
        EXPECT_EQ(bar_of(w[i]), 3);
    }
    EXPECT_GT(std::filesystem::file_size(h.dir / "printed.prn"), 0u);
}

TEST_F(ShowItems, ExactlyOnePagePagesOntoItself) {
    add_numbered(19);
    h.console.type({keys::PgDn, keys::PgUp, keys::CtrlPgDn});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    for (const Frame& f : h.console.wait_frames()) EXPECT_EQ(items_shown(f), expected(1, 19));
    EXPECT_EQ(bar_of(h.console.wait_frames().at(3)), 19);
}

TEST_F(ShowItems, ShortListDownRunsOffTheEndAndComesBackOnTop) {
    add_numbered(5);
    h.console.type({keys::Up, keys::Down, keys::Down, keys::Down, keys::Down, keys::Down});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const auto& w = h.console.wait_frames();
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(bar_of(w[1]), 1);  // Up on the first item does nothing
    EXPECT_EQ(items_shown(w[1]), expected(1, 5));
    EXPECT_EQ(bar_of(w[5]), 5);
    EXPECT_EQ(bar_of(w[6]), 1);  // past the last item: back on the first
    EXPECT_EQ(items_shown(w[6]), expected(1, 5));
}

TEST_F(ShowItems, EndsOfTheFileDoNotMove) {
    add_numbered(22);
    h.console.type({keys::CtrlPgDn, keys::Down, keys::CtrlPgUp, keys::Up});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const auto& w = h.console.wait_frames();
    EXPECT_EQ(items_shown(w[2]), expected(4, 22));
    EXPECT_EQ(bar_of(w[2]), 19);
    EXPECT_EQ(items_shown(w[4]), expected(1, 19));
    EXPECT_EQ(bar_of(w[4]), 1);
}

TEST_F(ShowItems, UnusedKeysBeepOthersCompleteQuietly) {
    add_numbered(3);
    h.console.type({keys::F(2), keys::Tab, 'x', keys::Backspace});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    EXPECT_EQ(h.console.beeps(), 1);
    EXPECT_EQ(items_shown(h.console.wait_frames().back()), expected(1, 3));
}

TEST_F(ShowItems, OrderIgnoresCaseKeepsDuplicatesAndHidesBlankKeys) {
    h.add_item({"kitchen", "Toaster", 1, ""});
    h.add_item({"", "", 5, "SN-HIDDEN"});  // a blank key: stored, never listed
    h.add_item({"KITCHEN", "Kettle", 2, ""});
    h.add_item({"Attic", "Box", 3, ""});
    h.add_item({"kitchen", "Toaster", 4, ""});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const Frame& f = h.console.wait_frames().at(0);
    EXPECT_EQ(rows_text(f, 4, 4, 5, 25),
              (std::vector<std::string>{"Attic", "KITCHEN", "kitchen", "kitchen", ""}));
    EXPECT_EQ(rows_text(f, 4, 32, 4, 35), (std::vector<std::string>{"Box", "Kettle", "Toaster", "Toaster"}));
    EXPECT_EQ(row_text(f, 6, 69, 8), "       1");  // the lower record number first
    EXPECT_EQ(row_text(f, 7, 69, 8), "       4");
}

TEST_F(ShowItems, EscAndCtrlEscLeaveWithTheRequestCodeAsOnEntry) {
    add_numbered(2);
    for (keys::Key leave : {keys::Esc, keys::CtrlEsc}) {
        h.console.type({keys::Down, leave});
        EXPECT_TRUE(h.run([&] { h.app.SHOW_ITEMS(); }));
        EXPECT_EQ(h.app.REQUEST_CODE, request::kDone);
        EXPECT_EQ(h.rt.open_windows(), 0);
    }
}

TEST_F(ShowItems, EmptyFileOpensTheAddFormAtOnceAndLeavesWhenDeclined) {
    h.open_files();
    h.console.type(keys::Esc);  // Esc in the unchanged ROOM field leaves the form
    EXPECT_TRUE(h.run([&] { h.app.SHOW_ITEMS(); }));
    ASSERT_EQ(h.console.wait_frames().size(), 1u);
    // The form (red, 0x4B) stood over the list with the cursor in ROOM.
    const Frame& f = h.console.wait_frames()[0];
    EXPECT_EQ(f.cells[4][16].attr, 0x4B);
    EXPECT_NE(row_text(f, 5 + 3, 17 + 3, 7).find("ROOM"), std::string::npos);
    EXPECT_EQ(h.rt.open_windows(), 0);
}

// Adds, changes and deletes through the form, and the page rebuilt around the record concerned.
class ShowItemsChanges : public ShowItems {
  protected:
    void SetUp() override { h.add_room("Room"); }
    void type_item(const std::string& item, const std::string& value) {
        h.console.type_text("Room");
        h.console.type(keys::Enter);
        h.console.type_text(item);
        h.console.type(keys::Enter);
        h.console.type_text(value);
        h.console.type({keys::Enter, keys::Enter});
    }
};

TEST_F(ShowItemsChanges, DeletingTheBottomRowOfTheLastPageKeepsTheBarThere) {
    add_numbered(22);
    h.console.type({keys::CtrlPgDn, keys::Del, keys::Enter});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const Frame& after = h.console.wait_frames().back();
    EXPECT_EQ(items_shown(after), expected(3, 21));
    EXPECT_EQ(bar_of(after), 19);
}

TEST_F(ShowItemsChanges, DeletingTheLastOfAShortListPutsTheBarOnTop) {
    add_numbered(5);
    h.console.type({keys::Down, keys::Down, keys::Down, keys::Down, keys::Del, keys::Enter});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    EXPECT_EQ(items_shown(h.console.wait_frames().back()), expected(1, 4));
    EXPECT_EQ(bar_of(h.console.wait_frames().back()), 1);
}

TEST_F(ShowItemsChanges, DeletingTheOnlyItemOpensTheAddFormAndDecliningLeaves) {
    add_numbered(1);
    h.console.type({keys::Del, keys::Enter, keys::Esc});
    EXPECT_TRUE(h.run([&] { h.app.SHOW_ITEMS(); }));
    ASSERT_EQ(h.console.wait_frames().size(), 3u);
    const Frame& form = h.console.wait_frames()[2];
    bool form_open = false;
    for (const std::string& row : rows_text(form, 1, 1, 25, 80))
        form_open |= row.find("ROOM  :") != std::string::npos;
    EXPECT_TRUE(form_open);
    EXPECT_EQ(rows_text(form, kTop, 4, kRows, 12), std::vector<std::string>(kRows, ""));  // nothing listed
}

TEST_F(ShowItemsChanges, AnAddWithinTheLastPageShowsTheLastPageWithTheBarOnIt) {
    add_numbered(25);
    h.console.type(keys::Ins);
    type_item("Item 20a", "1");
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    std::vector<std::string> want = expected(8, 20);
    want.resize(13);
    want.push_back("Item 20a");
    for (int n = 21; n <= 25; ++n) want.push_back(item_name(n));
    EXPECT_EQ(items_shown(h.console.wait_frames().back()), want);
    EXPECT_EQ(bar_of(h.console.wait_frames().back()), 14);
}

TEST_F(ShowItemsChanges, AnAddElsewhereStartsThePageAtTheRecord) {
    add_numbered(25);
    h.console.type(keys::Ins);
    type_item("Item 03a", "1");
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    std::vector<std::string> want{"Item 03a"};
    for (int n = 4; n <= 21; ++n) want.push_back(item_name(n));
    EXPECT_EQ(items_shown(h.console.wait_frames().back()), want);
    EXPECT_EQ(bar_of(h.console.wait_frames().back()), 1);
}

TEST_F(ShowItemsChanges, AChangeStartsThePageAtTheRecordAndACancelChangesNothing) {
    add_numbered(25);
    h.console.type({keys::Down, keys::Down, keys::Enter, keys::Esc});  // a change left at once
    h.console.type({keys::Enter, keys::Enter, keys::Enter});           // a change written
    h.console.type_text("77");
    h.console.type({keys::Enter, keys::Enter});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const auto& w = h.console.wait_frames();
    EXPECT_EQ(items_shown(w.at(4)), expected(1, 19));  // after the cancel: the same page, the bar kept
    EXPECT_EQ(bar_of(w.at(4)), 3);
    EXPECT_EQ(items_shown(w.back()), expected(3, 21));
    EXPECT_EQ(row_text(w.back(), kTop, 69, 8), "      77");
    EXPECT_EQ(bar_of(w.back()), 1);
}

// F3 and Shift-F3: the bar onto the next item that holds the words asked for.
class ShowItemsFind : public ShowItems {
  protected:
    // Items 01 to 30 in one room; 03, 12, 25 and 30 hold "lamp" in some spelling.
    static std::string name(int n) {
        switch (n) {
            case 3:
                return item_name(n) + " lamp";
            case 12:
                return item_name(n) + " LAMP";
            case 25:
                return item_name(n) + " l\x83mp";  // a with circumflex
            case 30:
                return item_name(n) + " Lampe";
            default:
                return item_name(n);
        }
    }
    void SetUp() override {
        for (int n = 1; n <= 30; ++n) h.add_item({"Room", name(n), n, ""});
    }
    static std::vector<std::string> names(int first, int last) {
        std::vector<std::string> out;
        for (int n = first; n <= last; ++n) out.push_back(cp437_to_utf8(name(n)));
        out.resize(kRows);
        return out;
    }
    void find(std::string_view text) {
        h.console.type(keys::F(3));
        h.console.type_text(text);
        h.console.type(keys::Enter);
    }
    // The screens at which the list waited for a key (not the prompt).
    std::vector<Frame> list_waits() const {
        std::vector<Frame> out;
        for (const Frame& f : h.console.wait_frames()) {
            if (row_text(f, 24, 7, 32) == "PRESS F9 TO PRINT SERIAL NUMBERS") out.push_back(f);
        }
        return out;
    }
};

TEST_F(ShowItemsFind, EachMatchInTurnOnThePageAndBeyondItThenABeepAtTheEnd) {
    find("LAMP");
    h.console.type({keys::ShiftF(3), keys::ShiftF(3), keys::ShiftF(3), keys::ShiftF(3), keys::Down});
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const std::vector<Frame> w = list_waits();
    ASSERT_EQ(w.size(), 7u);
    struct Step {
        int first, bar;
    } steps[] = {
        {1, 1},    // on entry
        {1, 3},    // item 03 is on the page: the bar moves
        {1, 12},   // Shift-F3: the next, 12
        {12, 14},  // 25 lies among the last 19 items: the last page, the bar on it
        {12, 19},  // 30
        {12, 19},  // nothing after 30: a beep and no move
        {12, 19},  // the list goes on as before: Down at the end of the file stays
    };
    for (std::size_t i = 0; i < w.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items_shown(w[i]), names(steps[i].first, steps[i].first + kRows - 1));
        EXPECT_EQ(bar_of(w[i]), steps[i].bar);
    }
    EXPECT_EQ(h.console.beeps(), 1);
    EXPECT_EQ(w[5].cells, w[4].cells);
}

TEST_F(ShowItemsFind, FarMatchesStartThePageAndTheSearchStartsAtTheBar) {
    for (int n = 31; n <= 80; ++n) h.add_item({"Room", item_name(n), n, ""});
    h.add_item({"Room", "Item 45 lamp", 45, ""});
    h.console.type({keys::Down, keys::Down});
    find("lamp");  // at the bar: item 03 itself
    h.console.type(keys::CtrlPgUp);
    h.console.type({keys::Down, keys::Down, keys::Down, keys::Down, keys::Down, keys::Down, keys::Down});
    find("item 4 lamp");  // from item 08: both words in 45's texts only
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const std::vector<Frame> w = list_waits();
    ASSERT_EQ(w.size(), 13u);
    EXPECT_EQ(bar_of(w[3]), 3);
    EXPECT_EQ(items_shown(w[3]), names(1, 19));
    const Frame& last = w.back();
    EXPECT_EQ(row_text(last, kTop, 32, 35), "Item 45 lamp");  // the page starts at it
    EXPECT_EQ(bar_of(last), 1);
}

TEST_F(ShowItemsFind, TheFindPromptAndItsKeys) {
    h.console.type(keys::F(3));
    h.console.type_text("lamp");
    h.console.type(keys::Esc);                     // leaves the prompt: nothing found, nothing remembered
    h.console.type({keys::ShiftF(3), keys::Esc});  // with nothing remembered, Shift-F3 asks
    find("lamp");
    h.console.type({keys::F(3), keys::Enter});  // an empty answer: the next one
    h.console.type({keys::F(3), keys::F(3)});   // F3 with the prompt empty: the next one
    find("sofa");                               // no item: a beep, the list as it was
    EXPECT_FALSE(h.run([&] { h.app.SHOW_ITEMS(); }));
    const auto& all = h.console.wait_frames();
    const Frame& prompt = all.at(1);
    EXPECT_EQ(row_text(prompt, 24, 1, 80),
              "║ FIND:                                      ENTER: FIND  F3: NEXT  ESC: BACK  ║");
    EXPECT_EQ(row_text(all.at(5), 24, 9, 35), "lamp");
    const std::vector<Frame> w = list_waits();
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(w[1].cells, w[0].cells);  // after Esc: the list and row 24 as before
    EXPECT_EQ(w[2].cells, w[0].cells);  // after the empty Shift-F3 prompt, left with Esc
    EXPECT_EQ(bar_of(w[3]), 3);
    EXPECT_EQ(bar_of(w[4]), 12);
    EXPECT_EQ(items_shown(w[5]), names(12, 30));
    EXPECT_EQ(bar_of(w[5]), 14);
    EXPECT_EQ(w[6].cells, w[5].cells);
    EXPECT_EQ(h.console.beeps(), 1);
    EXPECT_EQ(h.app.SHOW_ITEMS_.FIND_TEXT, "sofa");
}

}  // namespace
}  // namespace homeinv::test
