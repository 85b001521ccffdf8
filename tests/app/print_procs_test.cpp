// CONFIRM_PRT, PRINT_INV and PRINT_SER driven with the script console: the confirmation box, what
// reaches the printer, typed keys while printing, and printer faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/print_expected.h"
#include "platform/screen/runtime.h"
#include "platform/screen/script_console.h"
#include "shell/app.h"

namespace homeinv {
namespace {

using test::Expected;
using test::FlakyPrinter;
using test::ItemFolder;
using test::kDateText;

constexpr std::string_view kPrompt = "ESC TO CANCEL-ANY KEY TO PRINT";

struct Session {
    ItemFolder folder;
    ScriptConsole console;
    Runtime rt{console};
    FlakyPrinter printer;
    App app{rt, folder.db(), &printer};
    Session() {
        app.report_today = [] { return test::kDate; };
        rt.CLEAR_AREA();
    }
};

std::string row_text(const Frame& f, int row, int col, int width) {
    std::string s;
    for (int c = col; c < col + width; ++c) s.push_back(static_cast<char>(f.cells[row - 1][c - 1].ch));
    return s;
}

// The screen row of the box's top edge in a frame that shows the prompt, if it does.
std::optional<int> box_top(const Frame& f) {
    for (int row = 1; row <= kRows; ++row) {
        if (row_text(f, row, 26, 30) == kPrompt) return row - 2;
    }
    return std::nullopt;
}

// A row's characters with the blanks around them taken off.
std::string row_trimmed(const Frame& f, int row) {
    const std::string s = row_text(f, row, 1, kCols);
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string one_room_report() {
    Expected e;
    e.reset().inv_header(kDateText).room("DEN").detail("DESK", "     120").subtotal("     120");
    e.total("     120").feed(54 - 6).inv_footer("  1");
    return e.str();
}

std::string one_room_serials() {
    Expected e;
    e.reset().ser_header().ser_detail("DEN", "DESK", "D-1").end_of_list().feed(55).ser_footer();
    return e.str();
}

TEST(ConfirmPrt, EscPrintsNothingFromEitherMenuChoice) {
    Session s;
    s.folder.add("DEN", "DESK", 120, "D-1");
    // From the menu: PRINT SERIAL NUMBER LIST, Esc; PRINT INVENTORY LIST, Esc; leave.
    s.console.type(
        {keys::Down, keys::Down, keys::Enter, keys::Esc, keys::Down, keys::Enter, keys::Esc, keys::CtrlEsc});
    s.app.MAIN();
    EXPECT_EQ(s.printer.writes, 0);
    EXPECT_TRUE(s.printer.jobs.empty());
    EXPECT_EQ(s.rt.LAST_KEY(), keys::CtrlEsc);

    // The box in each of its two places, framed, bright white on red, and the menu restored after it.
    const auto& frames = s.console.frames();
    std::vector<int> tops;
    for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
        auto top = box_top(frames[i]);
        if (!top || box_top(frames[i - 1])) continue;
        tops.push_back(*top);
        const Frame& f = frames[i];
        EXPECT_EQ(f.cells[*top - 1][20].ch, 0xC9);
        EXPECT_EQ(f.cells[*top - 1][59].ch, 0xBB);
        EXPECT_EQ(f.cells[*top + 3][20].ch, 0xC8);
        EXPECT_EQ(f.cells[*top + 3][59].ch, 0xBC);
        EXPECT_EQ(f.cells[*top + 1][25].attr, 0x4F);
        EXPECT_EQ(f.cells[*top - 1][40].attr, 0x4F);
        std::size_t after = i + 1;
        while (after < frames.size() && box_top(frames[after])) ++after;
        ASSERT_LT(after, frames.size());
        EXPECT_EQ(frames[after].cells, frames[i - 1].cells) << frame_text(frames[after]);
    }
    EXPECT_EQ(tops, (std::vector<int>{11, 13}));
}

// From the item list the box opens below the selection bar, or above it when the bar is on row 21 or 22.
TEST(ConfirmPrt, OpensNextToTheItemListBar) {
    Session s;
    for (int i = 0; i < 25; ++i) s.folder.add("DEN", "ITEM " + std::to_string(100 + i), 1, "S");
    s.console.type({keys::F10, keys::Esc});
    for (int i = 0; i < 17; ++i) s.console.type(keys::Down);  // the bar on screen row 21
    s.console.type({keys::F9, keys::Esc, keys::Down, keys::F10, keys::Esc, keys::CtrlEsc});
    s.app.SHOW_ITEMS();
    EXPECT_TRUE(s.printer.jobs.empty());
    std::vector<int> tops;
    const auto& frames = s.console.frames();
    for (std::size_t i = 1; i < frames.size(); ++i) {
        auto top = box_top(frames[i]);
        if (top && !box_top(frames[i - 1])) tops.push_back(*top);
    }
    EXPECT_EQ(tops, (std::vector<int>{5, 16, 17}));
}

// Every key but Esc prints: Enter, a letter, F1 (the box has no help), and the caller's exit keys.
TEST(ConfirmPrt, AnyOtherKeyPrints) {
    for (keys::Key k : {keys::Enter, keys::Key{'a'}, keys::F1, keys::CtrlEsc, keys::CtrlEnter}) {
        SCOPED_TRACE(k);
        Session s;
        s.folder.add("DEN", "DESK", 120, "D-1");
        s.rt.EXIT_KEYS();
        s.rt.EXIT_KEYS(keys::CtrlEsc);
        s.rt.EXIT_KEYS(keys::CtrlEnter);
        s.console.type({k, k});
        s.app.PRINT_INV();
        EXPECT_EQ(s.rt.LAST_KEY(), k);
        s.app.PRINT_SER();
        ASSERT_EQ(s.printer.jobs.size(), 2u);
        EXPECT_EQ(s.printer.jobs[0], one_room_report());
        EXPECT_EQ(s.printer.jobs[1], one_room_serials());
        EXPECT_EQ(s.console.beeps(), 0);
        EXPECT_EQ(s.rt.open_windows(), 0);
    }
}

TEST(ConfirmPrt, UpBeepsAndWaitsForTheNextKey) {
    Session s;
    s.folder.add("DEN", "DESK", 120, "D-1");
    s.console.type({keys::Up, keys::Up, keys::Enter});
    s.app.PRINT_INV();
    EXPECT_EQ(s.console.beeps(), 2);
    ASSERT_EQ(s.printer.jobs.size(), 1u);
    EXPECT_EQ(s.printer.jobs[0], one_room_report());
    EXPECT_EQ(s.app.REPORT_PAGE, 1);
}

// The screen the terminal shows while the printer takes the list: the confirmation box has gone, and the
// bottom row says that printing is under way and which key stops it: Ctrl-Esc, or Alt-Esc where the
// terminal has not said that it sends Ctrl-Esc apart from Esc; once the list has gone, the bottom row is
// as it was.
TEST(PrintProcs, TheBoxClosesBeforePrintingAndTheBottomRowSaysItPrints) {
    struct WatchingPrinter : FlakyPrinter {
        const ScriptConsole* console = nullptr;
        std::optional<Frame> shown;  // the frame on the terminal when the first bytes arrived
        std::size_t write(std::string_view bytes, std::string* error) override {
            if (!shown) shown = console->last_frame();
            return FlakyPrinter::write(bytes, error);
        }
    };
    for (const auto& [report, by_alt] : {std::pair{keys::F10, false}, std::pair{keys::F9, true}}) {
        ItemFolder folder;
        for (int i = 0; i < 30; ++i) folder.add("DEN", "ITEM " + std::to_string(100 + i), 1, "S");
        ScriptConsole console;
        console.set_ctrl_esc_as_alt_esc(by_alt);
        Runtime rt{console};
        WatchingPrinter printer;
        printer.console = &console;
        App app{rt, folder.db(), &printer};
        console.type({report, keys::Enter, keys::CtrlEsc});
        app.SHOW_ITEMS();
        ASSERT_TRUE(printer.shown);
        const Frame& during = *printer.shown;
        EXPECT_FALSE(box_top(during)) << frame_text(during);
        EXPECT_EQ(row_trimmed(during, 25),
                  by_alt ? "PRINTING - ALT-ESC TO STOP" : "PRINTING - CTRL-ESC TO STOP")
            << frame_text(during);
        EXPECT_EQ(during.cells[24][0].attr, 0x70);
        // The list's own bottom row is back at the next wait, which looks as the one before the box.
        const auto& waits = console.wait_frames();
        ASSERT_EQ(waits.size(), 3u);
        EXPECT_EQ(waits[2].cells, waits[0].cells) << frame_text(waits[2]);
        ASSERT_EQ(printer.jobs.size(), 1u);
    }
}

// Keys typed while the printer delivers the job at the end of the run (a spooler taking it) are thrown
// away like those typed while the list printed: they do not reach the menu afterwards.
TEST(PrintProcs, KeysTypedWhileTheJobIsDeliveredDoNotReachTheMenu) {
    struct TypingPrinter : FlakyPrinter {
        ScriptConsole* console = nullptr;
        bool end_run(std::string* error) override {
            for (keys::Key k : {keys::Key{'q'}, keys::Enter, keys::Enter}) console->type_ahead(k);
            return FlakyPrinter::end_run(error);
        }
    };
    ItemFolder folder;
    folder.add("DEN", "DESK", 120, "D-1");
    ScriptConsole console;
    Runtime rt{console};
    TypingPrinter printer;
    printer.console = &console;
    App app{rt, folder.db(), &printer};
    app.report_today = [] { return test::kDate; };
    // PRINT INVENTORY LIST, confirmed.  Reaching the menu, "q" and Enter would take QUIT; dropped, the
    // menu waits for a key after the list.
    console.type({keys::Down, keys::Down, keys::Down, keys::Enter, keys::Enter});
    EXPECT_THROW(app.MAIN(), ScriptExhausted) << "the menu took the keys typed while printing";
    EXPECT_EQ(console.keys_left(), 0u);
    EXPECT_EQ(console.keys_read(), 5);
    ASSERT_EQ(printer.jobs.size(), 1u);
    EXPECT_EQ(printer.jobs[0], one_room_report());
}

// Keys typed while printing are read and dropped; Ctrl-Esc ends the list with the current page's footer.
TEST(PrintProcs, CtrlEscTypedAheadEndsTheListWithTheFooter) {
    Session s;
    for (int i = 0; i < 80; ++i) s.folder.add("DEN", "ITEM " + std::to_string(100 + i), 1, "S");
    s.console.type(keys::Enter);
    s.console.type_ahead('x');
    s.console.type_ahead(keys::F10);
    s.console.type_ahead(keys::CtrlEsc);
    s.app.PRINT_INV();
    Expected e;
    e.reset().inv_header(kDateText).room("DEN").feed(53).inv_footer("  1");
    ASSERT_EQ(s.printer.jobs.size(), 1u);
    EXPECT_EQ(s.printer.jobs[0], e.str());
    EXPECT_EQ(s.console.keys_left(), 0u);

    s.console.type(keys::Enter);
    s.console.type_ahead(keys::CtrlEsc);
    s.app.PRINT_SER();
    Expected ser;
    ser.reset().ser_header().ser_detail("DEN", "ITEM 100", "S").feed(55).ser_footer();
    ASSERT_EQ(s.printer.jobs.size(), 2u);
    EXPECT_EQ(s.printer.jobs[1], ser.str());
}

// A printer fault shows the critical-error prompt; the procedure goes on to its end whatever the answer.
TEST(PrintProcs, PrinterFaultsGoToTheCriticalErrorPrompt) {
    const std::string full = one_room_report();
    const std::size_t header_end = 1 + 61;  // the reset CR and the page header
    struct Case {
        keys::Key answer;
        std::vector<std::string> jobs;
    };
    const std::vector<Case> cases = {
        {'r', {full}},                                          // Retry: the rest of the header is sent
        {'i', {full.substr(0, 40) + full.substr(header_end)}},  // Ignore: the rest of the header is lost
        {'f', {full.substr(0, 40) + full.substr(header_end)}},  // Fail: the same
        {'a', {}},                                              // Abort: nothing of the run is sent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.answer));
        Session s;
        s.folder.add("DEN", "DESK", 120, "D-1");
        s.printer.budget = 40;
        s.printer.faults_before_paper = 1;
        s.console.type({keys::Enter, c.answer});
        s.app.PRINT_INV();
        EXPECT_EQ(s.printer.jobs, c.jobs);
        EXPECT_EQ(s.console.keys_left(), 0u);
        bool prompted = false;
        for (const Frame& f : s.console.frames()) {
            if (frame_text(f).find("PRINTER: PRINTER OUT OF PAPER") != std::string::npos) prompted = true;
        }
        EXPECT_TRUE(prompted);
        EXPECT_EQ(s.rt.open_windows(), 0);
    }
}

// Without lp the printing goes to the default file, which no screen names: after the run the bottom row
// says where, until the next key, which then acts as usual.  The screen itself never holds the note, and
// a run on a named printer, a cancelled one, or one that printed nothing shows none.
TEST(PrintProcs, APrintoutInTheDefaultFileIsNamedOnTheBottomRowUntilTheNextKey) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "homeinv-print.prn";
    const std::string note = "PRINTED TO FILE " + file.string() + " - lp NOT FOUND";
    struct Case {
        const char* what;
        bool default_file;
        std::vector<keys::Key> keys;  // from the list, up to the key after the run
        std::size_t budget;
        bool noted;
    };
    const Case cases[] = {
        {"F10", true, {keys::F10, keys::Enter, keys::Down}, SIZE_MAX, true},
        {"F9", true, {keys::F9, 'x', keys::Down}, SIZE_MAX, true},
        {"a named printer", false, {keys::F10, keys::Enter, keys::Down}, SIZE_MAX, false},
        {"cancelled", true, {keys::F10, keys::Esc, keys::Down}, SIZE_MAX, false},
        {"nothing printed (Abort)", true, {keys::F10, keys::Enter, 'a', keys::Down}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.folder.add("DEN", "DESK", 120, "D-1");
        s.folder.add("DEN", "LAMP", 20, "L-1");
        if (c.default_file) s.printer.set_default_file(file);
        s.printer.budget = c.budget;
        for (keys::Key k : c.keys) s.console.type(k);
        s.console.type(keys::CtrlEsc);
        s.app.SHOW_ITEMS();
        const auto& waits = s.console.wait_frames();
        ASSERT_GE(waits.size(), 4u);
        const Frame& before = waits[0];
        const Frame& after_run = waits[waits.size() - 2];
        const Frame& after_key = waits.back();
        for (int row = 1; row < kRows; ++row)
            EXPECT_EQ(after_run.cells[row - 1], before.cells[row - 1]) << row;
        if (c.noted) {
            EXPECT_EQ(row_trimmed(after_run, 25), note) << frame_text(after_run);
            EXPECT_EQ(after_run.cells[24][0].attr, 0x70);
        } else {
            EXPECT_EQ(after_run.cells[24], before.cells[24]) << frame_text(after_run);
        }
        // The key after the run moved the bar, and the list's own bottom row is back.
        EXPECT_EQ(after_key.cells[24], before.cells[24]) << frame_text(after_key);
        EXPECT_NE(after_key.cells[4], before.cells[4]);
    }
}

}  // namespace
}  // namespace homeinv
