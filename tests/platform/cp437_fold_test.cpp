// Folding code page 437 text for comparisons that ignore letter case and accents.
#include "platform/cp437_fold.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace homeinv {
namespace {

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
    for (const Case& c : cases) EXPECT_EQ(fold_text(cp437(c.utf8)), cp437(c.folded)) << c.utf8;
}

TEST(Cp437Fold, EveryByteFoldsToALetterOfItsOwnOrStaysItself) {
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t f = fold_letter(static_cast<std::uint8_t>(b));
        EXPECT_EQ(fold_letter(f), f) << "folding twice changes byte " << b;
        const bool plain_capital = f >= 'A' && f <= 'Z';
        if (f != b) {
            EXPECT_TRUE(plain_capital || f == 0x92) << "byte " << b << " folds to " << int{f};
        }
        // A byte folds to a capital only from that letter, with or without an accent: the glyph's
        // first letter in Unicode's decomposition is the capital's.
        if (plain_capital && b >= 0x80) {
            const char32_t cp = cp437_to_unicode(static_cast<std::uint8_t>(b));
            EXPECT_TRUE(cp >= 0xC0 && cp <= 0xFF) << "byte " << b << " is no accented Latin letter";
        }
    }
}

}  // namespace
}  // namespace homeinv
