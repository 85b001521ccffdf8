// The item form and the room form on real files: adding, changing, deleting, the room look-up.
#include <gtest/gtest.h>

#include "app/app_harness.h"
#include "data/check.h"

namespace homeinv::test {
namespace {

struct Stored {
    std::string room, item;
    std::int64_t value;
    std::string ser_no;
    friend bool operator==(const Stored&, const Stored&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Stored& s) {
        return os << "{" << s.room << "|" << s.item << "|" << s.value << "|" << s.ser_no << "}";
    }
};

class Forms : public ::testing::Test {
  protected:
    // Whatever a test did through the forms, both files and their keys are sound afterwards.
    void TearDown() override {
        for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
            if (!std::filesystem::exists(h.dir / (f == data::FileId::ITEM ? "ITEM.DAT" : "LOCATION.DAT")))
                continue;
            EXPECT_EQ(data::check_files(h.dir, f), std::vector<std::string>{});
        }
    }
    // Every item in key order, read through the key as the list reads them.
    std::vector<Stored> items() {
        std::vector<Stored> out;
        h.db.SET(data::ItemRecord::ITEM_KEY);
        while (!h.db.EOF_(data::FileId::ITEM)) {
            h.db.NEXT(data::FileId::ITEM);
            out.push_back({std::string(h.db.ITE.ROOM.trimmed()), std::string(h.db.ITE.ITEM.trimmed()),
                           h.db.ITE.VALUE.get(), std::string(h.db.ITE.SER_NO.trimmed())});
        }
        return out;
    }
    std::vector<std::string> rooms() {
        std::vector<std::string> out;
        h.db.SET(data::LocationRecord::ROOM_KEY);
        while (!h.db.EOF_(data::FileId::LOCATION)) {
            h.db.NEXT(data::FileId::LOCATION);
            out.emplace_back(h.db.LOC.ROOM.trimmed());
        }
        return out;
    }
    // Prepares the buffer as the item list does for an add, and runs the form.
    bool add_item_form() {
        h.open_files();
        h.db.CLEAR(data::FileId::ITEM);
        h.app.REQUEST_CODE = request::kAdd;
        h.db.GET(data::FileId::ITEM, 0);
        return h.run([&] { h.app.GET_ITEM(); });
    }
    // Reads record `recno` and runs the form for a change or a delete.
    bool item_form(std::int16_t code, std::int64_t recno) {
        h.db.GET(data::FileId::ITEM, recno);
        h.app.REQUEST_CODE = code;
        return h.run([&] { h.app.GET_ITEM(); });
    }
    void type_fields(std::initializer_list<std::string_view> texts) {
        for (std::string_view t : texts) {
            h.console.type_text(t);
            h.console.type(keys::Enter);
        }
    }
    AppHarness h;
};

TEST_F(Forms, AddAnItemWhoseRoomExists) {
    h.add_room("Kitchen");
    type_fields({"Kitchen", "Toaster", "25", "SN1"});
    EXPECT_TRUE(add_item_form());
    EXPECT_EQ(h.app.REQUEST_CODE, request::kDone);
    EXPECT_EQ(items(), (std::vector<Stored>{{"Kitchen", "Toaster", 25, "SN1"}}));
    EXPECT_EQ(h.rt.open_windows(), 0);
}

TEST_F(Forms, UnknownRoomIsPickedFromTheRoomList) {
    for (const char* r : {"Attic", "Garage"}) h.add_room(r);
    h.console.type_text("Cellar");
    h.console.type(keys::Enter);  // no such room: the look-up opens on Garage
    h.console.type(keys::Enter);  // picked
    type_fields({"Bike", "300", ""});
    EXPECT_TRUE(add_item_form());
    EXPECT_EQ(h.app.REQUEST_CODE, request::kDone);
    EXPECT_EQ(items(), (std::vector<Stored>{{"Garage", "Bike", 300, ""}}));
}

TEST_F(Forms, LeavingTheLookUpReturnsToRoomWithTheTextTyped) {
    h.add_room("Attic");
    h.console.type_text("Cellar");
    h.console.type({keys::Enter, keys::Esc});  // the look-up is left without a pick
    EXPECT_FALSE(add_item_form());
    EXPECT_EQ(h.app.REQUEST_CODE, request::kAdd);  // back to its entry value
    const Frame& f = h.console.last_frame();
    EXPECT_TRUE(f.cursor_visible);
    EXPECT_NE(rows_text(f, 1, 1, 25, 80)[static_cast<std::size_t>(f.cursor_row - 1)].find("Cellar"),
              std::string::npos);
    EXPECT_TRUE(items().empty());
}

TEST_F(Forms, CtrlEnterInRoomChecksTheRoomBeforeWriting) {
    h.add_room("Attic");
    h.console.type_text("Cellar");
    h.console.type({keys::CtrlEnter, keys::Esc, keys::Esc});  // leave the look-up, then the unchanged ROOM
    EXPECT_TRUE(add_item_form());
    EXPECT_EQ(h.app.REQUEST_CODE, request::kAdd);
    EXPECT_TRUE(items().empty());
}

TEST_F(Forms, RoomCheckIgnoresCaseAndKeepsTheTextAsTyped) {
    h.add_room("KITCHEN");
    type_fields({"kitchen", "Kettle", "40", ""});
    EXPECT_TRUE(add_item_form());
    EXPECT_EQ(items(), (std::vector<Stored>{{"kitchen", "Kettle", 40, ""}}));
    EXPECT_EQ(rooms(), std::vector<std::string>{"KITCHEN"});
}

TEST_F(Forms, ASecondIdenticalItemIsStoredToo) {
    h.add_room("Den");
    for (int i = 0; i < 2; ++i) {
        type_fields({"Den", "Chair", "10", ""});
        EXPECT_TRUE(add_item_form());
    }
    EXPECT_EQ(items(), (std::vector<Stored>{{"Den", "Chair", 10, ""}, {"Den", "Chair", 10, ""}}));
}

TEST_F(Forms, ChangeRewritesTheRecordAndKeepsItCurrent) {
    h.add_room("Den");
    h.add_item({"Den", "Chair", 10, ""});
    std::int64_t recno = h.db.POINTER(data::FileId::ITEM);
    h.console.type({keys::Enter, keys::Enter});  // ROOM and ITEM as they are
    h.console.type_text("75");
    h.console.type(keys::Enter);
    h.console.type_text("X9");
    h.console.type(keys::Enter);
    EXPECT_TRUE(item_form(request::kChange, recno));
    EXPECT_EQ(h.app.REQUEST_CODE, request::kDone);
    EXPECT_EQ(h.db.POINTER(data::FileId::ITEM), recno);
    EXPECT_EQ(items(), (std::vector<Stored>{{"Den", "Chair", 75, "X9"}}));
}

TEST_F(Forms, DeleteConfirmation) {
    h.add_room("Den");
    h.add_item({"Den", "Chair", 10, ""});
    std::int64_t recno = h.db.POINTER(data::FileId::ITEM);

    h.console.type({'x', keys::Up, keys::Esc});  // a wrong key beeps; Up comes back; Esc leaves
    EXPECT_TRUE(item_form(request::kDelete, recno));
    EXPECT_EQ(h.app.REQUEST_CODE, request::kDelete);
    EXPECT_EQ(h.console.beeps(), 1);
    EXPECT_EQ(items().size(), 1u);

    h.console.type(keys::Enter);
    EXPECT_TRUE(item_form(request::kDelete, recno));
    EXPECT_EQ(h.app.REQUEST_CODE, request::kDone);
    EXPECT_TRUE(items().empty());
}

TEST_F(Forms, UpAndEscInRoomDiscardWhatWasTyped) {
    h.add_room("Den");
    h.add_item({"Den", "Chair", 10, ""});
    const std::int64_t recno = h.db.POINTER(data::FileId::ITEM);
    // Up discards the typing and stays in ROOM; Esc after typing restores and stays; a second Esc leaves.
    h.console.type_text("Xy");
    h.console.type(keys::Up);
    h.console.type_text("Zz");
    h.console.type({keys::Esc, keys::Esc});
    EXPECT_TRUE(item_form(request::kChange, recno));
    EXPECT_EQ(h.app.REQUEST_CODE, request::kChange);
    const auto& w = h.console.wait_frames();
    ASSERT_EQ(w.size(), 7u);
    // On a fresh run the form stands at row 2, column 1: ROOM is row 5, columns 11-35.
    EXPECT_EQ(row_text(w[2], 5, 11, 25), "Xyn");
    EXPECT_EQ(row_text(w[3], 5, 11, 25), "Den");  // after Up: back to the text, still in ROOM
    EXPECT_EQ(w[3].cursor_row, 5);
    EXPECT_EQ(row_text(w[5], 5, 11, 25), "Zzn");
    EXPECT_EQ(row_text(w[6], 5, 11, 25), "Den");  // after the first Esc
    EXPECT_EQ(w[6].cursor_row, 5);
    EXPECT_EQ(items(), (std::vector<Stored>{{"Den", "Chair", 10, ""}}));
}

TEST_F(Forms, TheMessageShowsCentredAndKeepsItsTextBetweenCalls) {
    h.add_room("Den");
    h.add_item({"Den", "Chair", 10, ""});
    const std::int64_t recno = h.db.POINTER(data::FileId::ITEM);
    h.console.type(keys::Esc);
    EXPECT_TRUE(add_item_form());
    h.console.type(keys::Esc);
    h.rt.CLEAR_AREA();  // the last screen area is now the whole screen
    EXPECT_TRUE(item_form(request::kDelete, recno));
    ASSERT_EQ(h.console.wait_frames().size(), 2u);
    // On a fresh run the form stands at row 2, column 1: the message area is row 4, columns 10-39;
    // placed next to the whole screen it stands at row 2, column 17.
    EXPECT_EQ(row_text(h.console.wait_frames()[0], 4, 10, 30), "     Record will be Added");
    EXPECT_EQ(row_text(h.console.wait_frames()[1], 4, 26, 30), "     Press Enter to Delete");
    EXPECT_EQ(h.app.FORM_MESSAGE.trimmed(), "Press Enter to Delete");
}

TEST_F(Forms, RoomFormRefusesABlankNameAndStripsLeadingBlanks) {
    h.open_files();
    h.db.CLEAR(data::FileId::LOCATION);
    h.app.REQUEST_CODE = request::kAdd;
    h.db.GET(data::FileId::LOCATION, 0);
    h.console.type({keys::Enter});  // blank: refused
    h.console.type_text("   Hall");
    h.console.type(keys::Enter);
    EXPECT_TRUE(h.run([&] { h.app.GET_ROOM(); }));
    EXPECT_EQ(h.console.beeps(), 1);
    // After the refusal the field showed solid blocks until the next key.
    const Frame& refused = h.console.wait_frames().at(1);
    EXPECT_EQ(refused.cells[4][8].ch, 0xDB);
    EXPECT_EQ(rooms(), std::vector<std::string>{"Hall"});
    EXPECT_EQ(h.app.REQUEST_CODE, request::kDone);
}

TEST_F(Forms, RoomFormDeleteAndDuplicateNames) {
    h.add_room("Hall");
    std::int64_t recno = h.db.POINTER(data::FileId::LOCATION);
    h.open_files();
    h.db.CLEAR(data::FileId::LOCATION);
    h.app.REQUEST_CODE = request::kAdd;
    h.db.GET(data::FileId::LOCATION, 0);
    h.console.type_text("HALL");
    h.console.type(keys::Enter);
    EXPECT_TRUE(h.run([&] { h.app.GET_ROOM(); }));
    EXPECT_EQ(rooms(), (std::vector<std::string>{"Hall", "HALL"}));

    h.db.GET(data::FileId::LOCATION, recno);
    h.app.REQUEST_CODE = request::kDelete;
    h.console.type(keys::Enter);
    EXPECT_TRUE(h.run([&] { h.app.GET_ROOM(); }));
    EXPECT_EQ(h.app.REQUEST_CODE, request::kDone);
    EXPECT_EQ(rooms(), std::vector<std::string>{"HALL"});
}

}  // namespace
}  // namespace homeinv::test
