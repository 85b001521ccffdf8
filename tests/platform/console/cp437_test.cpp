/*
 * Checks the code page 437 table and the UTF-8 conversions around it, first for single bytes and
 * then for whole strings. Chosen bytes are pinned to their Unicode code points, and later loops
 * use cp437_to_unicode as the reference for the reverse lookup and the UTF-8 output. Showing and
 * typing differ: a byte below 0x20 has a glyph, but a glyph such as U+263A has no way back, so
 * round trips start at 0x20. The failure cases fix the offset utf8_to_cp437 reports and the length
 * by which decode_utf8 tells an unfinished sequence from a wrong one.
 */
#include "platform/console/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace homeinv {
namespace {

TEST(Cp437, SpotChecksOfTheChart) {
    struct Case {
        std::uint8_t byte;
        char32_t cp;
    };
    const Case cases[] = {
        {0x00, 0x0020},  // shown as a blank
        {0x01, 0x263A}, {0x02, 0x263B}, {0x0A, 0x25D9}, {0x0D, 0x266A}, {0x10, 0x25BA}, {0x1B, 0x2190},
        {0x1C, 0x221F}, {0x1F, 0x25BC}, {0x20, 0x0020}, {0x41, 0x0041}, {0x7E, 0x007E}, {0x7F, 0x2302},
        {0x80, 0x00C7}, {0x9E, 0x20A7}, {0xB0, 0x2591}, {0xB3, 0x2502}, {0xBA, 0x2551}, {0xBB, 0x2557},
        {0xBC, 0x255D}, {0xC4, 0x2500}, {0xC8, 0x255A}, {0xC9, 0x2554}, {0xCD, 0x2550}, {0xDA, 0x250C},
        {0xBF, 0x2510}, {0xC0, 0x2514}, {0xD9, 0x2518}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xE6, 0x00B5},
        {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp437_to_unicode(c.byte), c.cp) << "byte " << int{c.byte};
    }
}

// Unique code points are what make the reverse lookup unambiguous. Byte 0x00 would break that,
// since it shows as U+0020 just as byte 0x20 does.
TEST(Cp437, EveryByteAbove0x1FRoundTripsAndNoCodePointRepeats) {
    std::set<char32_t> seen;
    for (int b = 0x20; b <= 0xFF; ++b) {
        const char32_t cp = cp437_to_unicode(static_cast<std::uint8_t>(b));
        EXPECT_TRUE(seen.insert(cp).second) << "duplicate code point for byte " << b;
        auto back = unicode_to_cp437(cp);
        ASSERT_TRUE(back.has_value()) << "byte " << b;
        EXPECT_EQ(*back, b);
    }
    // The control glyphs show but are not typed back; nor is a character missing from the page.
    EXPECT_FALSE(unicode_to_cp437(0x263A));
    EXPECT_FALSE(unicode_to_cp437(0x20AC));  // euro sign
    // This is the line feed character itself, not the glyph of byte 0x0A, which is U+25D9.
    EXPECT_FALSE(unicode_to_cp437(0x0A));
    EXPECT_FALSE(unicode_to_cp437(0x00));
}

TEST(Cp437, ToUtf8) {
    EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
    // The length is given because the literal holds a zero byte; without it the view would end
    // after "A".
    EXPECT_EQ(cp437_to_utf8(std::string_view("A\0\xFF", 3)), "A \u00A0");
    EXPECT_EQ(cp437_to_utf8("\x01\x7F\x9B"), "\u263A\u2302\u00A2");
    // Every byte's glyph decodes back to the table's code point.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        std::string u = cp437_to_utf8(std::string_view(&c, 1));
        std::size_t len = 0;
        auto cp = decode_utf8(u, &len);
        ASSERT_TRUE(cp);
        // The decoded length must cover the whole string, so each byte yields exactly one
        // character.
        EXPECT_EQ(len, u.size());
        EXPECT_EQ(*cp, cp437_to_unicode(static_cast<std::uint8_t>(b)));
    }
}

TEST(Cp437, FromUtf8RoundTripOfTheWholePrintableRange) {
    std::string bytes;
    for (int b = 0x20; b <= 0xFF; ++b) bytes += static_cast<char>(b);
    auto back = utf8_to_cp437(cp437_to_utf8(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
}

TEST(Cp437, FromUtf8ReportsWhereItFails) {
    struct Case {
        std::string_view text;
        std::size_t bad;
        const char* why;
    };
    const Case cases[] = {
        {"ab\xE2\x82\xAC", 2, "euro sign has no byte"}, {"\u00C7a\x80", 3, "stray continuation byte"},
        {"ab\xC3", 2, "truncated two-byte sequence"},   {"a\xC0\xA0", 1, "over-long blank"},
        {"a\xE0\x80\xA0", 1, "over-long three-byte"},   {"\xED\xA0\x80", 0, "surrogate"},
        {"x\xF4\x90\x80\x80", 1, "beyond U+10FFFF"},    {"x\xFF", 1, "invalid lead byte"},
        {"tab\there", 3, "control character"},          {"\xE2\x94x", 0, "continuation missing"},
    };
    for (const auto& c : cases) {
        // No case expects 999, so an offset that was not written shows up as a mismatch.
        std::size_t bad = 999;
        EXPECT_FALSE(utf8_to_cp437(c.text, &bad)) << c.why;
        EXPECT_EQ(bad, c.bad) << c.why;
    }
    EXPECT_EQ(utf8_to_cp437("Caf\u00E9 \u2554\u2550"), std::string("Caf\x82 \xC9\xCD"));
    EXPECT_EQ(utf8_to_cp437(""), std::string());
}

// Both failures return nothing; only the length separates them. E2 94 lacks just a third byte,
// while ED allows a second byte of 80 to 9F only, so A0 already settles it.
TEST(Cp437, DecodeTellsAPrefixFromAnError) {
    std::size_t len = 9;
    EXPECT_FALSE(decode_utf8("\xE2\x94", &len));
    EXPECT_EQ(len, 0u);  // may still be completed
    EXPECT_FALSE(decode_utf8("\xED\xA0", &len));
    EXPECT_EQ(len, 1u);  // can never become valid
    EXPECT_EQ(decode_utf8("\xF0\x9F\x98\x80", &len), char32_t{0x1F600});
    EXPECT_EQ(len, 4u);
}

}  // namespace
}  // namespace homeinv
