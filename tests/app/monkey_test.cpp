// The whole program under random keys: thousands of keystrokes from a fixed seed through the menu, both
// lists, both forms, the look-up, printing and help, on real files.  Whatever happens, the program never
// fails (no fatal error, no sanitizer report) and both files and their keys stay sound.  The seed is
// printed; HOMEINV_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "app/app_harness.h"
#include "data/check.h"
#include "platform/printer.h"

namespace homeinv::test {
namespace {

keys::Key random_key(std::mt19937& rng) {
    // Mostly the keys the screens act on; typing often enough to fill fields; leaving rarely, so that the
    // run gets deep into the screens.
    static const keys::Key moves[] = {keys::Up,        keys::Down,       keys::PgUp,
                                      keys::PgDn,      keys::CtrlPgUp,   keys::CtrlPgDn,
                                      keys::Home,      keys::End,        keys::Left,
                                      keys::Right,     keys::Tab,        keys::ShiftTab,
                                      keys::Backspace, keys::Del,        keys::Ins,
                                      keys::CtrlHome,  keys::CtrlEnd,    keys::CtrlLeft,
                                      keys::CtrlRight, keys::KeypadStar, keys::CtrlBackslash,
                                      keys::F1,        keys::F(2)};
    std::uniform_int_distribution<int> kind(0, 99);
    const int k = kind(rng);
    if (k < 30) return static_cast<keys::Key>("abcdKITCHENden 0123456789-+,"[rng() % 28]);
    if (k < 50) return keys::Enter;
    if (k < 53) return keys::Esc;
    if (k < 55) return keys::CtrlEnter;
    if (k < 56) return keys::CtrlEsc;
    if (k < 58) return rng() % 2 ? keys::F9 : keys::F10;
    return moves[rng() % (sizeof moves / sizeof moves[0])];
}

TEST(Monkey, RandomKeysNeverBreakTheProgramOrItsFiles) {
    unsigned seed = 20261231;
    if (const char* s = std::getenv("HOMEINV_SEED"))
        seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    std::printf("monkey seed %u (set HOMEINV_SEED to replay)\n", seed);
    std::mt19937 rng(seed);

    TempDir folder;
    std::string error;
    auto printer = make_printer("FILE:" + (folder / "printed.prn").string(), &error);
    ASSERT_TRUE(printer) << error;

    int keys_typed = 0, runs = 0;
    while (keys_typed < 6000) {
        AppHarness h(folder.path());
        h.app.printer = printer.get();
        const int batch = 1500;
        for (int i = 0; i < batch; ++i) h.console.type(random_key(rng));
        if (rng() % 4 == 0) h.console.type_break();
        ++runs;
        try {
            h.app.CONTENTS();
        } catch (const ScriptExhausted&) {
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.code, 0);
        }
        keys_typed += h.console.keys_read() + 1;
        if (HasFailure()) break;
    }
    for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
        EXPECT_EQ(data::check_files(folder.path(), f), std::vector<std::string>{}) << "seed " << seed;
    }
    AppHarness h(folder.path());
    h.open_files();
    int items = 0, rooms = 0;
    for (h.db.SET(data::ItemRecord::ITEM_KEY); !h.db.EOF_(data::FileId::ITEM); ++items)
        h.db.NEXT(data::FileId::ITEM);
    for (h.db.SET(data::LocationRecord::ROOM_KEY); !h.db.EOF_(data::FileId::LOCATION); ++rooms)
        h.db.NEXT(data::FileId::LOCATION);
    std::printf("%d keys over %d runs: %d items and %d rooms left\n", keys_typed, runs, items, rooms);
}

}  // namespace
}  // namespace homeinv::test
