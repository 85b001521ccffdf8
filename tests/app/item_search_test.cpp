// What F3 in the item list and `homeinv find` look for, on real files: every word in the room, the item
// or the serial number, case and accents ignored; and the first such item at or after a place in the key.
#include "items/item_search.h"

#include <gtest/gtest.h>

#include "app/app_harness.h"
#include "data/keyed_file.h"
#include "platform/console/cp437.h"

namespace homeinv::test {
namespace {

std::string cp437(std::string_view utf8) {
    return utf8_to_cp437(utf8).value();
}

data::ItemRecord item(std::string_view room, std::string_view text, std::string_view serial) {
    data::ItemRecord r;
    r.ROOM = cp437(room);
    r.ITEM = cp437(text);
    r.SER_NO = cp437(serial);
    return r;
}

TEST(ItemSearch, EveryWordSomewhereInTheThreeTexts) {
    const data::ItemRecord lamp = item("Living room", "Brass lamp, café style", "SN-4471");
    struct Case {
        std::string_view line;
        bool matches;
    } cases[] = {
        {"lamp", true},
        {"LAMP", true},
        {"Cafe", true},
        {"CAFÉ", true},
        {"living lamp", true},
        {"sn-44 brass", true},
        {"room lamp 4471", true},
        {"lamp sofa", false},
        {"lamps", false},
        {"room,lamp", false},  // words, not a phrase
        {"style sn", true},
        {"4472", false},
        {"", true},
        {"   ", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ItemSearch::of_line(cp437(c.line)).matches(lamp), c.matches) << c.line;
    }
    // A word is looked for inside one text: it does not run over from the room into the item.
    EXPECT_FALSE(ItemSearch({"room brass"}).matches(lamp));
    EXPECT_TRUE(ItemSearch({"room", "brass"}).matches(lamp));
    // Nor into the padding after a text.
    EXPECT_FALSE(ItemSearch({"SN-4471 "}).matches(lamp));
}

TEST(ItemSearch, TheLineIsTheWordsWithSingleBlanks) {
    ItemSearch s = ItemSearch::of_line("  brass   lamp ");
    EXPECT_EQ(s.words(), (std::vector<std::string>{"brass", "lamp"}));
    EXPECT_EQ(s.line(), "brass lamp");
    EXPECT_TRUE(ItemSearch::of_line("  ").empty());
}

class FindItem : public ::testing::Test {
  protected:
    void SetUp() override {
        // In key order: 4, 2, 5, 3, 1, 7, 6.
        h.add_item({"Kitchen", "Toaster", 30, ""});      // 1
        h.add_item({"Attic", "Kitchen scale", 12, ""});  // 2
        h.add_item({"kitchen", "Kettle", 25, "K-1"});    // 3
        h.add_item({"Attic", "Box of lamps", 5, ""});    // 4
        h.add_item({"Hall", "Lamp", 40, ""});            // 5
        h.add_item({"Porch", "Lamp", 15, ""});           // 6
        h.add_item({"Kitchen", "Toaster", 30, ""});      // 7, the same again
    }
    std::int64_t find(std::string_view line, std::int64_t from_recno, bool after) {
        ItemPlace from;
        if (from_recno != 0) {
            h.db.GET(data::FileId::ITEM, from_recno);
            from.room = h.db.ITE.ROOM;
            from.item = h.db.ITE.ITEM;
            from.recno = from_recno;
        }
        return find_item(h.db, ItemSearch::of_line(line), from, after);
    }
    AppHarness h;
};

TEST_F(FindItem, TheFirstMatchInKeyOrderAtOrAfterThePlace) {
    struct Case {
        std::string_view line;
        std::int64_t from;
        bool after;
        std::int64_t found;
    } cases[] = {
        {"lamp", 0, false, 4},  // from before the first item: Attic, Box of lamps
        {"lamp", 4, false, 4},  // at the place itself
        {"lamp", 4, true, 5},   // after it
        {"lamp", 5, true, 6},
        {"lamp", 6, true, 0},      // the last match: nothing after it
        {"kitchen", 0, false, 2},  // inside a description before the room of that name
        {"kitchen", 2, true, 3},   // then the room, spelled either way
        {"kitchen", 3, true, 1},
        {"toaster", 1, true, 7},  // the same item twice: the higher record number next
        {"toaster", 7, true, 0},
        {"k-1", 0, false, 3},  // the serial number
        {"sofa", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << " from " << c.from << (c.after ? " after" : ""));
        EXPECT_EQ(find(c.line, c.from, c.after), c.found);
        if (c.found != 0) {
            EXPECT_EQ(h.db.POINTER(data::FileId::ITEM), c.found);  // the record in the buffer
        }
    }
}

TEST_F(FindItem, AnEntryNamingADeletedRecordIsTheKeyFilesFatalError) {
    // Record 5 (Hall, Lamp) deleted from the data file behind the key's back: its entry stays, and
    // reading in key order calls that a damaged key file.
    h.db.GET(data::FileId::ITEM, 5);
    ASSERT_EQ(h.db.ERROR_CODE(), 0);
    h.db.ITE.ROOM = "Hall";
    h.db.file(data::FileId::ITEM).data().write_prefix(5, {data::REC_DELETED, 0});
    try {
        find("lamp", 4, true);
        ADD_FAILURE() << "no error";
    } catch (const data::FatalError& e) {
        EXPECT_EQ(e.code(), data::err::kInvalidKeyFile);
    }
}

TEST_F(FindItem, FarMatchesAreFoundAcrossTheBatches) {
    for (int n = 0; n < 1000; ++n) h.add_item({"Cellar", "Jar " + std::to_string(1000 + n), 1, ""});
    h.add_item({"Cellar", "Zither", 1, ""});
    const std::int64_t zither = h.db.POINTER(data::FileId::ITEM);
    EXPECT_EQ(find("zither", 0, false), zither);
    EXPECT_EQ(find("jar 1999", 0, false), 1007);  // the last jar
    EXPECT_EQ(find("jar", 1007, true), 0);        // nothing after it holds "jar"
    EXPECT_EQ(find("lamp", 1007, true), 5);       // the hall, after the cellar
}

}  // namespace
}  // namespace homeinv::test
