// The program start and the main menu, run through CONTENTS on real files in a temporary folder.
#include <gtest/gtest.h>

#include "app/app_harness.h"

namespace homeinv::test {
namespace {

// The menu stands at rows 2-18, columns 10-70; its choices on screen rows 6, 8, 10, 12, 14.
int highlighted(const Frame& f) {
    for (int choice = 1; choice <= 5; ++choice) {
        int row = 4 + 2 * choice;
        for (int col = 11; col < 70; ++col)
            if (f.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)].attr == 0x03)
                return choice;
    }
    return 0;
}

class MainMenu : public ::testing::Test {
  protected:
    AppHarness h;
};

TEST_F(MainMenu, PictureAtItsStartUpPlace) {
    EXPECT_FALSE(h.run([&] { h.app.CONTENTS(); }));
    const Frame& f = h.console.wait_frames().at(0);
    const std::vector<std::string> want = {
        "╔═══════════════════════════════════════════════════════════╗",
        "║                    HOME INVENTORY MENU                    ║",
        "╠═══════════════════════════════════════════════════════════╣",
        "║                                                           ║",
        "║                   DISPLAY HOME INVENTORY                  ║",
        "║                                                           ║",
        "║                        UPDATE ROOMS                       ║",
        "║                                                           ║",
        "║                  PRINT SERIAL NUMBER LIST                 ║",
        "║                                                           ║",
        "║                    PRINT INVENTORY LIST                   ║",
        "║                                                           ║",
        "║                            QUIT                           ║",
        "║                                                           ║",
        "╠═══════════════════════════════════════════════════════════╣",
        "║ HIGHLIGHT AND PRESS ENTER TO SELECT   PRESS F1 FOR HELP   ║",
        "╚═══════════════════════════════════════════════════════════╝",
    };
    EXPECT_EQ(rows_text(f, 2, 10, 17, 61), want);
    // Everything in 0x30 but the highlight over exactly "DISPLAY HOME INVENTORY" (row 6, columns 30-51).
    for (int r = 2; r <= 18; ++r) {
        for (int c = 10; c <= 70; ++c) {
            bool bar = r == 6 && c >= 30 && c <= 51;
            ASSERT_EQ(f.cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)].attr,
                      bar ? 0x03 : 0x30)
                << "row " << r << " column " << c;
        }
    }
    EXPECT_EQ(row_text(f, 1, 1, 80), "");  // the rest of the screen is blank
    EXPECT_EQ(row_text(f, 25, 1, 80), "");
    EXPECT_FALSE(f.cursor_visible);
}

TEST_F(MainMenu, EscCtrlEscAndQuitEndTheProgram) {
    for (auto script :
         {std::vector<keys::Key>{keys::Esc}, std::vector<keys::Key>{keys::CtrlEsc},
          std::vector<keys::Key>{keys::End, keys::Enter}, std::vector<keys::Key>{'q', keys::Enter}}) {
        AppHarness run;
        for (keys::Key k : script) run.console.type(k);
        EXPECT_TRUE(run.run([&] { run.app.CONTENTS(); }));
        EXPECT_EQ(run.rt.open_windows(), 0);
        EXPECT_EQ(rows_text(run.rt.save_screen(), 1, 1, 25, 80), std::vector<std::string>(25, ""));
    }
}

TEST_F(MainMenu, LettersMoveWithoutTakingUnknownLettersBeep) {
    h.console.type({'Q', 'x', 'p', 'P', keys::Alt('P'), keys::Ctrl('U')});
    EXPECT_FALSE(h.run([&] { h.app.CONTENTS(); }));
    const auto& w = h.console.wait_frames();
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(highlighted(w[1]), 5);  // Q: QUIT highlighted, not taken
    EXPECT_EQ(highlighted(w[2]), 5);  // X begins no choice
    EXPECT_EQ(h.console.beeps(), 1);
    EXPECT_EQ(highlighted(w[3]), 3);  // P alternates between the two print choices
    EXPECT_EQ(highlighted(w[4]), 4);
    EXPECT_EQ(highlighted(w[5]), 3);  // Alt-P counts as P
    EXPECT_EQ(highlighted(w[6]), 2);  // Ctrl-U as U
}

TEST_F(MainMenu, CtrlEnterTakesTheChoiceAndTheHighlightStaysOnItAfterwards) {
    // UPDATE ROOMS on an empty room file opens the room form at once; Esc declines, the list closes.
    h.console.type({keys::Down, keys::CtrlEnter, keys::Esc});
    EXPECT_FALSE(h.run([&] { h.app.CONTENTS(); }));
    const auto& w = h.console.wait_frames();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(highlighted(w[3]), 2);
    EXPECT_EQ(rows_text(w[3], 2, 10, 17, 61), rows_text(w[0], 2, 10, 17, 61));
}

}  // namespace
}  // namespace homeinv::test
