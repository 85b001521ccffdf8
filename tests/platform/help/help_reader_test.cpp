#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/help/help.h"
#include "platform/help/help_format.h"
#include "platform/screen/runtime_fixture.h"
#include "support/temp_dir.h"

namespace homeinv {
namespace {

using help::CrossRef;
using help::NamedWindow;
using help::Window;
using test::Rig;

constexpr std::uint8_t kAttr = 0x70;
constexpr std::uint8_t kLink = 0x71;

// A window from text rows (all the same width), with its cross-references shown in kLink.
Window text_window(const std::vector<std::string>& rows, std::vector<CrossRef> xrefs, bool fixed = false,
                   int top = 0, int left = 0) {
    Window w;
    w.height = static_cast<int>(rows.size());
    w.width = static_cast<int>(rows[0].size());
    w.fixed = fixed;
    w.top = top;
    w.left = left;
    for (const auto& r : rows) {
        for (char c : r) {
            w.chars.push_back(static_cast<std::uint8_t>(c));
            w.attrs.push_back(kAttr);
        }
    }
    for (auto& x : xrefs) {
        for (int c = 0; c < x.length; ++c)
            w.attrs[static_cast<std::size_t>((x.row - 1) * w.width + x.col - 1 + c)] = kLink;
        x.target = help::normalize_name(x.target);
    }
    w.xrefs = std::move(xrefs);
    return w;
}

// MAIN.HLP: fixed at row 3, column 10, with four cross-references in reading order: Second, Third, Gone
// (names a window the file does not have) and Sub (on a lower row).
const std::vector<std::string> kMainRows = {
    "MAIN WINDOW                   ", " Second  Third  Gone          ", "                              ",
    " Sub                          ", "                              ",
};
const std::vector<CrossRef> kMainRefs = {
    {2, 2, 6, "SECOND"}, {2, 10, 5, "THIRD"}, {2, 17, 4, "GONE"}, {4, 2, 3, "SECOND"}};
const std::vector<std::string> kSecondRows = {"SECOND WINDOW       ", "                    ",
                                              "no references here  ", "                    "};
const std::vector<std::string> kThirdRows = {"THIRD WINDOW", "            ", " Main       "};

std::vector<std::uint8_t> sample_file(std::uint16_t mark = help::kMarkPacked) {
    return help::write_file(
        {
            {"MAIN.HLP", text_window(kMainRows, kMainRefs, true, 3, 10)},
            {"SECOND", text_window(kSecondRows, {})},
            {"THIRD", text_window(kThirdRows, {{3, 2, 4, "MAIN.HLP"}})},
        },
        mark);
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Does any presented frame show this text on some row?
bool some_frame_shows(const ScriptConsole& con, const std::string& text) {
    for (const auto& f : con.frames()) {
        if (frame_text(f).find(text) != std::string::npos) return true;
    }
    return false;
}

// Which of MAIN.HLP's cross-references is highlighted in a frame (-1: none).
int highlighted(const Frame& f) {
    for (std::size_t i = 0; i < kMainRefs.size(); ++i) {
        const auto& x = kMainRefs[i];
        const Cell& c =
            f.cells[static_cast<std::size_t>(3 + x.row - 2)][static_cast<std::size_t>(10 + x.col - 2)];
        if (c.attr == reverse_attr(kLink)) return static_cast<int>(i);
    }
    return -1;
}

class HelpReader : public ::testing::Test {
  protected:
    void SetUp() override {
        install_help(rig.rt);
        rig.rt.SHOW(1, 1, "the screen beneath");
        rig.rt.SHOW(25, 70, "last line");
        rig.rt.screen().set_last_area(Area{10, 30, 1, 10});
        write_bytes(file, sample_file());
        rig.rt.SET_HELP(file.string(), "MAIN.HLP");
    }

    // Presses F1 with the keys given for help, then 'x', which must come back out of the wait.
    void press_f1(std::initializer_list<keys::Key> keys) {
        rig.con.type(keys::F1);
        rig.con.type(keys);
        rig.con.type('x');
        before = rig.rt.save_screen();
        EXPECT_EQ(rig.rt.wait_key(), 'x');
    }
    // The last frame presented while help (or its message) showed.
    const Frame& last_help_frame() const {
        const auto& fs = rig.con.wait_frames();
        return fs[fs.size() - 2];
    }
    void expect_restored() const {
        EXPECT_EQ(rig.con.last_frame(), before) << frame_text(rig.con.last_frame());
    }

    test::TempDir dir;
    std::filesystem::path file = dir / "TESTHELP.HLP";
    Rig rig;
    Frame before;
};

TEST_F(HelpReader, FixedWindowShowsAtItsPlaceAndEscRestoresTheScreen) {
    press_f1({keys::Esc});
    const Frame& shown = rig.con.wait_frames().at(1);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(test::row_chars(shown, 3 + r, 10, 30), kMainRows[static_cast<std::size_t>(r)])
            << "row " << r;
    }
    EXPECT_EQ(test::row_chars(shown, 1, 1, 18), "the screen beneath");
    EXPECT_EQ(highlighted(shown), 0);  // the first cross-reference starts highlighted
    EXPECT_EQ(shown.cells[3][9].attr, kAttr);
    EXPECT_FALSE(shown.cursor_visible);
    expect_restored();
    EXPECT_EQ(rig.con.beeps(), 0);
}

TEST_F(HelpReader, CrossReferenceSelectionKeys) {
    struct Case {
        std::vector<keys::Key> keys;
        int selected;
        int beeps;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{keys::Tab}, 1, 0},
        {{keys::Right, keys::Right, keys::Right, keys::Right}, 0, 0},  // wraps
        {{keys::Left}, 3, 0},
        {{keys::ShiftTab, keys::ShiftTab}, 2, 0},
        {{keys::End}, 3, 0},
        {{keys::End, keys::Home}, 0, 0},
        {{keys::Down}, 3, 0},              // the row below
        {{keys::Down, keys::Down}, 0, 0},  // past the last row: the top row, nearest column
        {{keys::Up}, 3, 0},                // above the top row: the bottom row
        {{keys::Tab, keys::Down}, 3, 0},
        {{'s'}, 3, 0},  // the next one beginning with S after Second: Sub
        {{'s', 'S'}, 0, 0},
        {{keys::Alt('G')}, 2, 0},
        {{keys::Ctrl('T')}, 1, 0},
        {{'q'}, 0, 1},
        {{keys::F(2)}, 0, 1},
        {{keys::F1}, 0, 0},  // help is already showing
    };
    for (const auto& c : cases) {
        Rig r;
        install_help(r.rt);
        r.rt.SET_HELP(file.string(), "MAIN.HLP");
        r.con.type(keys::F1);
        for (keys::Key k : c.keys) r.con.type(k);
        r.con.type({keys::Esc, 'x'});
        ASSERT_EQ(r.rt.wait_key(), 'x');
        const auto& fs = r.con.wait_frames();
        EXPECT_EQ(highlighted(fs[fs.size() - 2]), c.selected)
            << "case with " << c.keys.size() << " keys, first " << (c.keys.empty() ? 0 : c.keys[0]);
        EXPECT_EQ(r.con.beeps(), c.beeps) << "first key " << (c.keys.empty() ? 0 : c.keys[0]);
    }
}

TEST_F(HelpReader, EnterShowsTheNamedWindowPlacedNextToTheLastArea) {
    press_f1({keys::Tab, keys::Enter, keys::Esc});
    // THIRD (3 x 12) next to the last area (row 10, column 30, width 10): below it, to its right.
    const Frame& f = last_help_frame();
    EXPECT_EQ(test::row_chars(f, 11, 40, 12), "THIRD WINDOW");
    EXPECT_EQ(test::row_chars(f, 13, 40, 12), " Main       ");
    EXPECT_EQ(f.cells[12][40].attr, reverse_attr(kLink));  // its one cross-reference, highlighted
    // The window it replaced is gone: the screen beneath shows around it.
    EXPECT_EQ(test::row_chars(f, 3, 10, 11), std::string(11, ' '));
    expect_restored();
}

TEST_F(HelpReader, PgDnFollowsPgUpGoesBackAndEnterClosesAWindowWithoutReferences) {
    press_f1({keys::PgDn, keys::PgUp, keys::PgUp, keys::Esc});
    EXPECT_TRUE(some_frame_shows(rig.con, "SECOND WINDOW"));
    EXPECT_EQ(test::row_chars(last_help_frame(), 3, 10, 11), "MAIN WINDOW");
    EXPECT_EQ(rig.con.beeps(), 1);  // PgUp in the first window
    expect_restored();

    rig.con.reset_beeps();
    press_f1({keys::Enter, keys::CtrlEnter});  // Enter follows, Ctrl-Enter closes SECOND and all help
    expect_restored();
    press_f1({keys::Enter, keys::Enter});
    expect_restored();
    press_f1({keys::Enter, 'z', keys::CtrlEsc});  // a stray key beeps; Ctrl-Esc closes
    EXPECT_EQ(rig.con.beeps(), 1);
    expect_restored();
}

TEST_F(HelpReader, AReferenceToAMissingWindowGivesAMessageAndStays) {
    press_f1({keys::End, keys::Left, keys::Enter, keys::Esc, keys::Esc});
    EXPECT_TRUE(some_frame_shows(rig.con, "No help for this topic can be found"));
    EXPECT_EQ(test::row_chars(last_help_frame(), 3, 10, 11), "MAIN WINDOW");
    EXPECT_EQ(highlighted(last_help_frame()), 2);
    expect_restored();
}

TEST_F(HelpReader, MessagesWhenTheFileOrTheTopicIsMissing) {
    struct Case {
        const char* what;
        std::string file;
        std::string name;
        std::string message;
    };
    write_bytes(dir / "BADMARK.HLP", std::vector<std::uint8_t>{0x12, 0x34, 7, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> past_end = sample_file();
    past_end[2] = 0xFF;  // the index offset now points far past the end of the file
    past_end[5] = 0x7F;
    write_bytes(dir / "PASTEND.HLP", past_end);
    const Case cases[] = {
        {"no file", (dir / "MISSING.HLP").string(), "MAIN.HLP", "No help is available"},
        {"an unusable file", (dir / "BADMARK.HLP").string(), "MAIN.HLP", "No help is available"},
        {"a name not in the index", file.string(), "NOSUCH", "No help for this topic can be found"},
        {"an index past the end of the file", (dir / "PASTEND.HLP").string(), "MAIN.HLP",
         "No help for this topic can be found"},
    };
    for (const auto& c : cases) {
        Rig r;
        install_help(r.rt);
        r.rt.SHOW(5, 5, "beneath");
        r.rt.SET_HELP(c.file, c.name);
        r.con.type({keys::F1, keys::Esc, 'x'});
        const Frame start = r.rt.save_screen();
        ASSERT_EQ(r.rt.wait_key(), 'x') << c.what;
        EXPECT_TRUE(some_frame_shows(r.con, c.message)) << c.what;
        EXPECT_GE(r.con.beeps(), 1) << c.what;
        EXPECT_EQ(r.con.wait_frames().back(), start) << c.what;
    }
}

TEST_F(HelpReader, TheFileRemovedAfterTheFirstRequestCannotBeFound) {
    press_f1({keys::Esc});
    std::filesystem::remove(file);
    press_f1({keys::Esc});
    EXPECT_TRUE(some_frame_shows(rig.con, "Help file cannot be found"));
    expect_restored();
}

TEST_F(HelpReader, AFirstRequestThatFoundNothingIsTriedAgain) {
    rig.rt.SET_HELP((dir / "LATER.HLP").string(), "MAIN.HLP");
    press_f1({keys::Esc});
    EXPECT_TRUE(some_frame_shows(rig.con, "No help is available"));
    write_bytes(dir / "LATER.HLP", sample_file(help::kMarkStored));
    press_f1({keys::Esc});
    EXPECT_TRUE(some_frame_shows(rig.con, "MAIN WINDOW"));
}

TEST_F(HelpReader, ReturnShowsNothing) {
    rig.rt.SET_HELP(file.string(), "RETURN");
    press_f1({});
    EXPECT_EQ(rig.con.beeps(), 0);
    for (const auto& f : rig.con.wait_frames()) EXPECT_EQ(f, before);
}

TEST_F(HelpReader, F1InTheMenuShowsItsWindowAndTheMenuWaitsOnUnchanged) {
    Rig r;
    install_help(r.rt);
    r.rt.SET_HELP(file.string());
    r.rt.CLEAR_AREA();  // as at start: the menu is then placed at row 2, column 10
    Runtime::Procedure proc(r.rt, "MAIN");
    r.rt.OPEN(test::menu_screen("SECOND"));
    r.rt.GOTO_FIELD(3);
    r.con.type({keys::Down, keys::F1, keys::Esc, keys::Enter});
    r.rt.ACCEPT();
    EXPECT_EQ(r.rt.MENU_CHOICE(), 2);
    // SECOND (4 x 20) next to the highlighted "UPDATE ROOMS" (screen row 8, columns 35 to 46).
    const auto& fs = r.con.wait_frames();
    std::size_t shown = 0;
    for (std::size_t i = 0; i < fs.size() && shown == 0; ++i) {
        if (test::row_chars(fs[i], 9, 47, 13) == "SECOND WINDOW") shown = i;
    }
    ASSERT_GT(shown, 0u) << "help window not seen";
    // The menu before F1 and after Esc is the same, highlight on choice 2.
    ASSERT_LT(shown + 1, fs.size());
    EXPECT_EQ(fs[shown + 1], fs[shown - 1]);
    EXPECT_EQ(test::row_chars(fs[shown + 1], 8, 35, 12), "UPDATE ROOMS");
    EXPECT_EQ(fs[shown + 1].cells[7][34].attr, 0x03);
}

TEST(HelpSearch, TheFileIsLookedForUnderItsNameThenItsBareNameAlongTheWay) {
    const auto paths = help::search_paths("D:\\TAVRINE\\PROGRAMS\\CONTENTS.HLP", "/usr/bin:;/opt/x;:/bin",
                                          "/usr/share/homeinv", "/opt/homeinv/bin");
    const std::vector<std::filesystem::path> expected = {
        "D:\\TAVRINE\\PROGRAMS\\CONTENTS.HLP",
        "CONTENTS.HLP",
        "/usr/bin/CONTENTS.HLP",
        "/opt/x/CONTENTS.HLP",
        "/bin/CONTENTS.HLP",
        "/usr/share/homeinv/CONTENTS.HLP",
        "/opt/homeinv/bin/CONTENTS.HLP",
        "/opt/homeinv/share/homeinv/CONTENTS.HLP",
    };
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(help::search_paths("A:HELP.HLP", "", "", "").back(), "HELP.HLP");
    EXPECT_EQ(help::search_paths("docs/HELP.HLP", "", "", ""),
              (std::vector<std::filesystem::path>{"docs/HELP.HLP", "HELP.HLP"}));
}

// PATH is the one place a test can steer the search without changing the current directory.
class PathGuard {
  public:
    explicit PathGuard(const std::string& value) {
        if (const char* old = ::getenv("PATH")) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathGuard() { ::setenv("PATH", old_.c_str(), 1); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

  private:
    std::string old_;
};

TEST(HelpSearch, ADosPathIsFoundAlongPathPassingOverWhatIsNotAFile) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "fifo");
    std::filesystem::create_directory(dir / "subdir");
    std::filesystem::create_directory(dir / "real");
    ASSERT_EQ(::mkfifo((dir / "fifo" / "PATHHELP.HLP").c_str(), 0600), 0);  // would block a plain open
    std::filesystem::create_directory(dir / "subdir" / "PATHHELP.HLP");     // a directory of that name
    write_bytes(dir / "real" / "PATHHELP.HLP", sample_file());
    PathGuard path("/nonexistent:" + (dir / "fifo").string() + ";" + (dir / "subdir").string() + ":" +
                   (dir / "real").string());
    Rig r;
    install_help(r.rt);
    r.rt.SET_HELP("D:\\TAVRINE\\PROGRAMS\\PATHHELP", "MAIN.HLP");  // SET_HELP adds the .HLP
    r.con.type({keys::F1, keys::Esc, 'x'});
    ASSERT_EQ(r.rt.wait_key(), 'x');
    EXPECT_TRUE(some_frame_shows(r.con, "MAIN WINDOW"));
}

TEST(HelpPlacement, NextToTheLastAreaElseCentred) {
    struct Case {
        Area area;
        int h, w;
        Position expected;
    };
    const Case cases[] = {
        {{1, 1, 0, 0}, 5, 20, {2, 1}},        // program start
        {{1, 1, 25, 80}, 20, 67, {2, 8}},     // after the whole screen was blanked: centred across
        {{10, 30, 1, 10}, 3, 12, {11, 40}},   // below and right of the area
        {{22, 3, 1, 75}, 5, 40, {17, 21}},    // the item list's bar low on the screen: above it, centred
        {{20, 60, 1, 10}, 10, 30, {10, 30}},  // no room right or below: left and above
        {{5, 50, 1, 10}, 5, 25, {6, 25}},     // left of the area: AC - W (the window rule of menus gives 26)
        {{13, 1, 1, 80}, 25, 80, {1, 1}},     // the whole screen
        {{13, 40, 1, 1}, 24, 79, {1, 2}},     // centred: 13 - 24 div 2, 41 - 79 div 2
    };
    for (const auto& c : cases) {
        const Position p = help::place_help_window(c.area, c.h, c.w);
        EXPECT_EQ(p.row, c.expected.row) << c.area.row << "," << c.area.col << " " << c.h << "x" << c.w;
        EXPECT_EQ(p.col, c.expected.col) << c.area.row << "," << c.area.col << " " << c.h << "x" << c.w;
    }
}

// Random damage to the help file, read through the whole reader: every request ends in a window or a
// message, the screen comes back exactly, and (under AddressSanitizer) nothing is read outside the file.
TEST(HelpMutation, DamagedFilesGiveAWindowOrAMessageNeverACrash) {
    const unsigned seed = 4242;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    test::TempDir dir;
    const auto path = dir / "MUTATED.HLP";
    int windows = 0;
    int messages = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes = sample_file(round % 2 ? help::kMarkStored : help::kMarkPacked);
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) {
            bytes.resize(rng() % bytes.size());
        } else {
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
            if (kind == 2) bytes.resize(rng() % (bytes.size() + 1));
        }
        write_bytes(path, bytes);
        Rig r;
        install_help(r.rt);
        r.rt.SHOW(2, 2, "beneath");
        r.rt.SET_HELP(path.string(), round % 3 ? "MAIN.HLP" : "THIRD");
        // Enough for the longest path: a window, Tab, PgDn to a damaged one (message), Esc, Esc.
        r.con.type({keys::F1, keys::Tab, keys::PgDn, keys::Esc, keys::Esc, 'x'});
        const Frame start = r.rt.save_screen();
        ASSERT_NO_THROW(r.rt.wait_key()) << "round " << round;
        ASSERT_EQ(r.rt.save_screen(), start) << "round " << round;
        ASSERT_GE(r.con.wait_frames().size(), 2u) << "round " << round;
        const std::string shown = frame_text(r.con.wait_frames()[1]);
        if (shown.find("No help") != std::string::npos || shown.find("Help file") != std::string::npos) {
            ++messages;
        } else {
            ASSERT_NE(r.con.wait_frames()[1], start)
                << "round " << round << ": neither a window nor a message";
            ++windows;
        }
    }
    EXPECT_GT(windows, 100);
    EXPECT_GT(messages, 100);
}

}  // namespace
}  // namespace homeinv
