// What F3 in the item list and `homeinv find` look for, on real files: every word in the room, the item
// or the serial number, case and accents ignored; and the first such item at or after a place in the key.
#include "items/item_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <random>

#include "app/app_harness.h"
#include "data/declarations.h"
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

// Slots as ITEM.DAT holds them, made up from a seed, with every kind of byte the search must see through:
// both cases, accented letters that fold to the same letter, bytes of the upper half that fold to
// nothing else, texts that fill their field, values and links of any bytes, deleted slots, and records
// blank in the key (in no reading in key order).
class MadeUpSlots {
  public:
    MadeUpSlots(std::uint32_t count, std::uint32_t first, std::uint32_t seed)
        : rng_(seed), bytes_(count * 81u) {
        block_ = {.first = first,
                  .count = count,
                  .length = 81,
                  .bytes = bytes_.data(),
                  .key = &data::declaration(data::FileId::ITEM).keys[0]};
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t* slot = &bytes_[i * 81u];
            const auto kind = below(20);
            slot[0] = kind == 0 ? data::REC_DELETED : (kind == 1 ? data::REC_CHANGED : data::REC_NEW);
            for (int b = 1; b < 5; ++b) slot[b] = static_cast<std::uint8_t>(below(256));
            const bool blank_key = below(20) == 0;
            fill(slot + 5, 25, blank_key);                                                  // ROOM
            fill(slot + 30, 35, blank_key);                                                 // ITEM
            for (int b = 65; b < 69; ++b) slot[b] = static_cast<std::uint8_t>(below(256));  // VALUE
            fill(slot + 69, 12, false);                                                     // SER_NO
        }
    }

    const data::SlotBlock& block() const { return block_; }

    // A word to look for: mostly a piece of some slot's text, its letters in another case or accent, or
    // bytes made up, a byte of the upper half, a word longer than any text.
    std::string word() {
        const auto kind = below(10);
        if (kind == 0) return std::string(36, 'a');
        if (kind == 1) return made_up(1 + below(3));
        const std::uint8_t* slot = &bytes_[below(block_.count) * 81u];
        static constexpr std::size_t kFields[][2] = {{5, 25}, {30, 35}, {69, 12}};
        const auto* field = kFields[below(3)];
        std::size_t text = field[1];  // the text without its padding, mostly
        while (text > 0 && slot[field[0] + text - 1] == ' ' && below(8) != 0) --text;
        if (text == 0) return made_up(1 + below(3));
        // Pieces at the ends of their text as often as inside it.
        const std::size_t length = 1 + below(std::min<std::size_t>(6, text));
        const std::size_t at =
            std::array<std::size_t, 3>{0, text - length, below(text - length + 1)}[below(3)];
        std::string w(reinterpret_cast<const char*>(slot + field[0] + at), length);
        for (char& c : w) c = static_cast<char>(spelled_otherwise(static_cast<std::uint8_t>(c)));
        return w;
    }

  private:
    // Letters that fold alike with their accented forms, and bytes of the upper half that fold only to
    // themselves (sharp s, a box line).
    static constexpr std::uint8_t kAlike[][5] = {
        {'a', 'A', 0x84, 0x8E, 0xA0},   {'e', 'E', 0x82, 0x90, 0x8A},   {'n', 'N', 0xA4, 0xA5, 'n'},
        {'o', 'O', 0x94, 0x99, 0xA2},   {0x91, 0x92, 0x91, 0x92, 0x91}, {0xE1, 0xE1, 0xE1, 0xE1, 0xE1},
        {0xB3, 0xB3, 0xB3, 0xB3, 0xB3},
    };

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    // Mostly letters in either case and digits, sometimes a blank or a dash, now and then a byte of the
    // upper half: so that a record's texts seldom hold a word by chance.
    std::uint8_t any_letter() {
        const auto kind = below(40);
        if (kind < 2) return kAlike[below(std::size(kAlike))][2 + below(3)];
        if (kind < 4) return " -"[below(2)];
        if (kind < 10) return static_cast<std::uint8_t>('0' + below(10));
        return static_cast<std::uint8_t>((below(2) == 0 ? 'a' : 'A') + below(26));
    }
    std::string made_up(std::size_t length) {
        std::string w;
        for (std::size_t i = 0; i < length; ++i) w += static_cast<char>(any_letter());
        return w;
    }
    // The same letter as the search sees it: another case, another accent.
    std::uint8_t spelled_otherwise(std::uint8_t c) {
        for (const auto& alike : kAlike) {
            if (std::find(std::begin(alike), std::end(alike), c) != std::end(alike) && below(2) == 0)
                return alike[below(5)];
        }
        if (std::isalpha(c) && below(2) == 0) return static_cast<std::uint8_t>(c ^ 0x20);
        return c;
    }
    // A text: blank, or some letters then blanks, or letters to the end of the field.
    void fill(std::uint8_t* at, std::size_t size, bool blank) {
        const std::size_t length = blank ? 0 : (below(3) == 0 ? size : below(size + 1));
        for (std::size_t i = 0; i < size; ++i) at[i] = i < length ? any_letter() : ' ';
    }

    std::mt19937 rng_;
    std::vector<std::uint8_t> bytes_;
    data::SlotBlock block_;
};

// The search of a block of slots finds exactly the records that matches() takes among those the block
// shows, whatever the block holds and however few its slots (the last slots of a block are combed one
// place at a time).
TEST(ItemSearch, ABlockOfSlotsGivesWhatMatchingEachRecordGives) {
    std::size_t found_some = 0;  // searches that found something
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        const std::uint32_t counts[] = {1, 2, 3, 5, 40, 300};
        MadeUpSlots slots(counts[seed % std::size(counts)], 1000 + seed, seed);
        std::vector<std::string> words;
        for (std::uint32_t n = std::max(seed % 4, 1u); n > 0; --n) words.push_back(slots.word());
        const ItemSearch search(words);
        const data::SlotBlock& block = slots.block();
        std::vector<std::uint32_t> want, got;
        for (std::uint32_t i = 0; i < block.count; ++i) {
            data::ItemRecord r;
            if (const std::uint8_t* bytes = block.record(i)) {
                std::memcpy(&r, bytes, sizeof r);
                if (search.matches(r)) want.push_back(block.first + i);
            }
        }
        search.each_match(block, [&](std::uint32_t recno, const data::ItemRecord& r) {
            got.push_back(recno);
            ASSERT_LT(recno - block.first, block.count);
            const std::uint8_t* shown = block.record(recno - block.first);
            ASSERT_NE(shown, nullptr) << "slot " << recno << " is not shown";
            EXPECT_EQ(std::memcmp(&r, shown, sizeof r), 0);
        });
        EXPECT_EQ(got, want) << "seed " << seed << ", words " << testing::PrintToString(words);
        if (!want.empty()) ++found_some;
    }
    EXPECT_GT(found_some, 100u);  // the words are found, not only missed
}

// A word at either end of a text that fills its field, or the whole text, is found wherever its slot
// stands in a block: first, last (the last slots are combed one place at a time), or alone.
TEST(ItemSearch, WordsAtTheEndsOfFullTextsAreFoundAnywhereInABlock) {
    const data::ItemRecord full = item("J" + std::string(23, 'a') + "K", "L" + std::string(33, 'b') + "M",
                                       "N" + std::string(10, 'c') + "P");
    const data::ItemRecord other = item("xyz", "zyx", "yzx");
    const std::string_view texts[] = {full.ROOM.view(), full.ITEM.view(), full.SER_NO.view()};
    std::vector<std::string> words;
    for (std::string_view t : texts) {
        for (std::size_t n : {std::size_t{1}, std::size_t{3}}) {
            words.emplace_back(t.substr(0, n));
            words.emplace_back(t.substr(t.size() - n));
        }
        words.emplace_back(t);
    }
    for (std::uint32_t count : {1u, 2u, 50u}) {
        for (std::uint32_t at : {0u, count / 2, count - 1}) {
            std::vector<std::uint8_t> bytes(count * 81u);
            for (std::uint32_t i = 0; i < count; ++i) {
                bytes[i * 81u] = data::REC_NEW;
                std::memcpy(&bytes[i * 81u + 5], i == at ? &full : &other, sizeof full);
            }
            const data::SlotBlock block{.first = 1,
                                        .count = count,
                                        .length = 81,
                                        .bytes = bytes.data(),
                                        .key = &data::declaration(data::FileId::ITEM).keys[0]};
            for (const std::string& w : words) {
                std::vector<std::uint32_t> got;
                ItemSearch({w}).each_match(
                    block, [&](std::uint32_t recno, const data::ItemRecord&) { got.push_back(recno); });
                EXPECT_EQ(got, std::vector<std::uint32_t>{at + 1})
                    << w << " in slot " << at << " of " << count;
            }
        }
    }
}

// The comb with vectors of every width the processor has lets through exactly the slots that hold, at
// some place in a text where a word of its length fits, a byte passing each anchor at its distance.
TEST(SlotComb, EveryWidthLetsThroughTheSlotsWithAPlaceWhereBothAnchorsPass) {
    constexpr std::pair<std::size_t, std::size_t> kTexts[] = {{5, 30}, {30, 65}, {69, 81}};
    std::mt19937 rng(7);
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::vector<std::size_t> widths = {16};
    if (SlotComb::widest() == 32) widths.push_back(32);
    for (int round = 0; round < 300; ++round) {
        const std::size_t length = 1 + below(round % 5 == 0 ? 40 : 8);
        CombByte a{below(length), static_cast<std::uint8_t>(below(2) * 0x20),
                   static_cast<std::uint8_t>(below(0x80))};
        CombByte b{a.at + below(length - a.at), static_cast<std::uint8_t>(below(2) * 0x20),
                   static_cast<std::uint8_t>(below(0x80))};
        if (below(4) == 0) a.value = 0;  // a byte of the upper half (or 0) passes
        const SlotComb comb(length, a, b);
        // Bytes that pass one anchor or the other, or neither, and bytes of the upper half now and then.
        const std::uint8_t kinds[] = {a.value,
                                      static_cast<std::uint8_t>(a.value ^ a.mask),
                                      b.value,
                                      static_cast<std::uint8_t>(b.value ^ b.mask),
                                      0x80,
                                      0xE1,
                                      static_cast<std::uint8_t>(below(256))};
        const auto count = static_cast<std::uint32_t>(1 + below(round % 3 == 0 ? 3 : 200));
        std::vector<std::uint8_t> bytes(count * 81u);
        for (std::uint8_t& byte : bytes) byte = below(6) == 0 ? kinds[below(std::size(kinds))] : 'x';
        std::vector<std::uint32_t> want;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* slot = &bytes[i * 81u];
            bool passes = false;
            for (auto [from, to] : kTexts) {
                for (std::size_t at = from; at + length <= to; ++at)
                    passes = passes || (a.passes(slot[at + a.at]) && b.passes(slot[at + b.at]));
            }
            if (passes) want.push_back(i);
        }
        EXPECT_EQ(comb.fits_nowhere(), length > 35);
        for (std::size_t width : widths) {
            std::vector<std::uint32_t> got;
            comb.comb(bytes.data(), count, &got, width);
            EXPECT_EQ(got, want) << "round " << round << ", " << width << "-byte vectors";
        }
    }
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

TEST_F(FindItem, ARecordBlankInTheKeyIsInNoReadingAndNotFound) {
    h.add_item({"", "", 7, "Q-9"});  // no key entry: the list never shows it
    EXPECT_EQ(find("q-9", 0, false), 0);
    EXPECT_EQ(find("lamp", 0, false), 4);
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
