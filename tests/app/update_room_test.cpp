// The room list on real files, as room maintenance and as the item form's look-up.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/app_harness.h"
#include "support/file_bytes.h"

namespace homeinv::test {
namespace {

// Opened on a fresh run (last screen area row 1, column 1, width 0) the window stands at row 2, column 1:
// the list rows are screen rows 5..19, the room column starts at column 8, the bar at column 7.
constexpr int kTop = 5, kRows = 15;
constexpr std::uint8_t kBar = 0x47;

std::vector<std::string> rooms_shown(const Frame& f) {
    return rows_text(f, kTop, 8, kRows, 25);
}
int bar_of(const Frame& f) {
    auto bars = bar_rows(f, kTop, 7, kRows, kBar);
    return bars.size() == 1 ? bars[0] : -static_cast<int>(bars.size());
}
std::string room_name(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "R%02d", n);
    return buf;
}
std::vector<std::string> numbered(int first, int last) {
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) out.push_back(room_name(n));
    out.resize(kRows);
    return out;
}

class UpdateRoom : public ::testing::Test {
  protected:
    // Starts a look-up as the item form does: the wanted room in the buffer, no current record.
    void look_up(const std::string& wanted) {
        h.open_files();
        h.db.LOC.ROOM = wanted;
        h.db.GET(data::LocationRecord::ROOM_KEY);
        h.app.REQUEST_CODE = request::kLookUp;
    }
    AppHarness h;
};

TEST_F(UpdateRoom, WindowAndListFromTheMenuSide) {
    for (const char* r : {"Kitchen", "attic", "Den"}) h.add_room(r);
    EXPECT_FALSE(h.run([&] { h.app.UPDATE_ROOM(); }));
    const Frame& f = h.console.wait_frames().at(0);
    EXPECT_EQ(row_text(f, 2, 1, 38), "╔════════════════════════════════════╗");
    EXPECT_EQ(row_text(f, 3, 17, 4), "ROOM");
    EXPECT_EQ(row_text(f, 21, 11, 17), "PRESS F1 FOR HELP");
    EXPECT_EQ(f.cells[1][0].attr, 0x74);
    std::vector<std::string> want{"attic", "Den", "Kitchen"};
    want.resize(kRows);
    EXPECT_EQ(rooms_shown(f), want);
    EXPECT_EQ(bar_of(f), 1);
}

TEST(UpdateRoomLookUp, StartsAtTheFirstRoomAtOrAfterTheOneWanted) {
    struct Case {
        const char* wanted;
        int first, last, bar;
    };
    for (const Case& c : {Case{"R05X", 6, 20, 1},  // 15 rooms from R06: a full page starting there
                          Case{"R10X", 6, 20, 6},  // fewer follow: the last page, bar on R11
                          Case{"r12", 6, 20, 7},   // equal but for case counts as found
                          Case{"ZZZ", 6, 20, 1},   // after every room: the last page, bar on top
                          Case{"A", 1, 15, 1}}) {  // before every room
        SCOPED_TRACE(c.wanted);
        AppHarness h;  // a fresh run each time, so that the window stands at row 2, column 1
        for (int n = 1; n <= 20; ++n) h.add_room(room_name(n));
        h.db.LOC.ROOM = c.wanted;
        h.db.GET(data::LocationRecord::ROOM_KEY);
        h.app.REQUEST_CODE = request::kLookUp;
        EXPECT_FALSE(h.run([&] { h.app.UPDATE_ROOM(); }));
        ASSERT_FALSE(h.console.wait_frames().empty());
        EXPECT_EQ(rooms_shown(h.console.wait_frames()[0]), numbered(c.first, c.last));
        EXPECT_EQ(bar_of(h.console.wait_frames()[0]), c.bar);
    }
}

TEST_F(UpdateRoom, LookUpBetweenTwoRoomsOfAShortList) {
    for (const char* r : {"Attic", "Bedroom", "Den", "Garage", "Hall"}) h.add_room(r);
    look_up("Cellar");
    EXPECT_FALSE(h.run([&] { h.app.UPDATE_ROOM(); }));
    std::vector<std::string> want{"Attic", "Bedroom", "Den", "Garage", "Hall"};
    want.resize(kRows);
    EXPECT_EQ(rooms_shown(h.console.wait_frames().at(0)), want);
    EXPECT_EQ(bar_of(h.console.wait_frames()[0]), 3);
}

TEST_F(UpdateRoom, EnterPicksEscLeavesCtrlEnterChanges) {
    for (const char* r : {"Attic", "Bedroom", "Den"}) h.add_room(r);

    look_up("B");
    h.console.type({keys::Down, keys::Enter});
    EXPECT_TRUE(h.run([&] { h.app.UPDATE_ROOM(); }));
    EXPECT_EQ(h.app.REQUEST_CODE, request::kDone);
    EXPECT_EQ(h.db.LOC.ROOM.trimmed(), "Den");

    look_up("B");
    h.console.type(keys::Esc);
    EXPECT_TRUE(h.run([&] { h.app.UPDATE_ROOM(); }));
    EXPECT_EQ(h.app.REQUEST_CODE, request::kLookUp);

    look_up("B");
    const std::size_t before = h.console.wait_frames().size();
    h.console.type(keys::CtrlEnter);  // the change form opens over the list instead of a pick
    EXPECT_FALSE(h.run([&] { h.app.UPDATE_ROOM(); }));
    ASSERT_EQ(h.console.wait_frames().size(), before + 2);
    bool form_shown = false;
    for (const auto& row : h.console.wait_frames().back().cells)
        for (const Cell& c : row) form_shown = form_shown || c.attr == 0x1E;
    EXPECT_TRUE(form_shown);
}

TEST_F(UpdateRoom, LookUpInAnEmptyFileOffersTheAddFormAndDecliningEndsIt) {
    look_up("Cellar");
    h.console.type(keys::Esc);
    EXPECT_TRUE(h.run([&] { h.app.UPDATE_ROOM(); }));
    EXPECT_EQ(h.app.REQUEST_CODE, request::kLookUp);
    EXPECT_EQ(h.rt.open_windows(), 0);
}

TEST_F(UpdateRoom, PrintKeysAreNotExitKeysHere) {
    h.add_room("Den");
    h.console.type({keys::F9, keys::F10});
    EXPECT_FALSE(h.run([&] { h.app.UPDATE_ROOM(); }));
    EXPECT_EQ(h.console.beeps(), 2);
}

// The root leaf's entries no longer counted (its count byte 0, the header still counting three): the list
// once held a page of one blank row, which its field completes on without a key, for ever.  Reading in
// key order finds the damage and stops the program with INVALID KEY FILE.
TEST(UpdateRoomDamaged, AnUncountedRootLeafIsTheFatalErrorNotALoop) {
    TempDir folder;
    {
        AppHarness h(folder.path());
        for (const char* r : {"Kitchen", "Attic", "Den"}) h.add_room(r);
    }
    Bytes key = file_bytes(folder / "LOCATION.K01");
    KeyFileBytes(key).node(1).count = 0;
    write_bytes(folder / "LOCATION.K01", key);

    AppHarness h(folder.path());
    h.open_files();
    h.console.type({keys::Down, keys::PgDn, keys::Esc});
    try {
        h.run([&] { h.app.UPDATE_ROOM(); });
        ADD_FAILURE() << "the damage was not noticed";
    } catch (const data::FatalError& e) {
        EXPECT_EQ(e.code(), data::err::kInvalidKeyFile);
        EXPECT_EQ(e.message(), "INVALID KEY FILE (NO ENTRY IN THE LEAVES, 3 IN THE HEADER)");
        EXPECT_EQ(std::filesystem::path(e.file()).filename(), "LOCATION.K01");
    }
    EXPECT_EQ(h.console.keys_read(), 0);
}

}  // namespace
}  // namespace homeinv::test
