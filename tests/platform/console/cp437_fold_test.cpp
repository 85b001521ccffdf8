// Folding code page 437 text for comparisons that ignore letter case and accents.
#include "platform/console/cp437_fold.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/console/cp437.h"

namespace homeinv {
namespace {

// Turns a UTF-8 literal into code page 437 bytes, so that the cases below can be written as
// readable text. A character missing from the page makes value() throw, which fails the test at
// once.
std::string cp437(std::string_view utf8) {
    return utf8_to_cp437(utf8).value();
}

TEST(Cp437Fold, WordsFoldToTheirPlainCapitals) {
    struct Case {
        std::string_view utf8;
        std::string_view folded;
    } cases[] = {
        {"kitchen", "KITCHEN"},
        {"Café crème", "CAFE CREME"},
        {"Ñandú", "NANDU"},
        {"Ärger über Öl", "ARGER UBER OL"},
        {"façade Ça", "FACADE CA"},
        {"naïve île", "NAIVE ILE"},
        {"Ære æsir", "ÆRE ÆSIR"},
        {"ÿ à á â å", "Y A A A A"},
        {"ò ó ô ù ú û ì í î", "O O O U U U I I I"},
        {"Straße", "STRAßE"},
        {"π ≥ ½ £ ¢ ╔", "π ≥ ½ £ ¢ ╔"},
        {"12-B #7", "12-B #7"},
    };
    // Both sides are code page bytes when compared. "Café" is five bytes of UTF-8 but four here,
    // and its last byte, 0x82, must come out as a plain E.
    for (const Case& c : cases) EXPECT_EQ(fold_text(cp437(c.utf8)), cp437(c.folded)) << c.utf8;
}

TEST(Cp437Fold, EveryByteFoldsToALetterOfItsOwnOrStaysItself) {
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t f = fold_letter(static_cast<std::uint8_t>(b));
        // Folding has to be stable: text that is already folded must compare equal to itself after
        // another fold.
        EXPECT_EQ(fold_letter(f), f) << "folding twice changes byte " << b;
        const bool plain_capital = f >= 'A' && f <= 'Z';
        // A changed byte may only become A to Z or 0x92, which is Æ in this code page.
        if (f != b) {
            EXPECT_TRUE(plain_capital || f == 0x92) << "byte " << b << " folds to " << int{f};
        }
    }
}

// Each accented letter of the code page folds to its own base letter's capital, the ligature to Æ;
// every other byte but a to z folds to itself.
TEST(Cp437Fold, EachAccentedLetterFoldsToItsOwnCapital) {
    struct Pair {
        std::string_view letter, folded;
    } pairs[] = {
        // clang-format off
        {"Ç", "C"}, {"ü", "U"}, {"é", "E"}, {"â", "A"}, {"ä", "A"}, {"à", "A"}, {"å", "A"}, {"ç", "C"},
        {"ê", "E"}, {"ë", "E"}, {"è", "E"}, {"ï", "I"}, {"î", "I"}, {"ì", "I"}, {"Ä", "A"}, {"Å", "A"},
        {"É", "E"}, {"æ", "Æ"}, {"Æ", "Æ"}, {"ô", "O"}, {"ö", "O"}, {"ò", "O"}, {"û", "U"}, {"ù", "U"},
        {"ÿ", "Y"}, {"Ö", "O"}, {"Ü", "U"}, {"á", "A"}, {"í", "I"}, {"ó", "O"}, {"ú", "U"}, {"ñ", "N"},
        {"Ñ", "N"},
        // clang-format on
    };
    std::array<std::uint8_t, 256> want;
    // Fills every entry, so the array needs no initialiser; the accented letters are overwritten
    // below. For example 'k' is 107 and 107 - 32 = 75 is 'K'.
    for (int b = 0; b < 256; ++b) want[b] = static_cast<std::uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
    for (const Pair& p : pairs) {
        const std::string letter = cp437(p.letter), folded = cp437(p.folded);
        ASSERT_EQ(letter.size(), 1u) << p.letter;
        // The cast to an unsigned byte matters where char is signed: é is 0x82, which would
        // otherwise index the array at -126.
        want[static_cast<std::uint8_t>(letter[0])] = static_cast<std::uint8_t>(folded[0]);
    }
    for (int b = 0; b < 256; ++b) {
        // Widened to int so that a failure prints numbers, not raw characters.
        EXPECT_EQ(int{fold_letter(static_cast<std::uint8_t>(b))}, int{want[b]})
            << "byte " << b << " (" << cp437_to_utf8(std::string(1, static_cast<char>(b))) << ")";
    }
}

}  // namespace
}  // namespace homeinv
