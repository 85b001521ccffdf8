// Code page 437: the byte set of the screen cells and of the data files' text, and its mapping to Unicode.
//
// Bytes 0x20..0x7E are ASCII, 0x80..0xFF the accented letters, box characters and symbols of the PC
// character set, and 0x01..0x1F and 0x7F the screen glyphs a PC shows for those bytes (smileys, card suits,
// arrows, the house).  0x00 shows as a blank.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace homeinv {

// The 256 code points, one per byte.
extern const std::array<char32_t, 256> kCp437ToUnicode;

// The Unicode code point a byte shows as.
char32_t cp437_to_unicode(std::uint8_t byte);

// The byte a code point is typed or imported as.  Defined for the characters of 0x20..0xFF only (the
// glyphs of 0x01..0x1F and 0x7F are not accepted back: those bytes are controls in text).
std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 form of a code point (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// Each byte turned into the UTF-8 form of its glyph.
std::string cp437_to_utf8(std::string_view bytes);

// UTF-8 text turned into code page 437 bytes.  Fails on invalid UTF-8 (a stray continuation byte, a
// truncated or over-long sequence, a surrogate, a value above U+10FFFF) and on a code point that has no
// byte; then *bad_offset (when given) is the offset of the first byte of the offending sequence.
std::optional<std::string> utf8_to_cp437(std::string_view text, std::size_t* bad_offset = nullptr);

// Decodes one UTF-8 sequence at the start of `text`.  Returns the code point and sets *length to the
// bytes used; returns nothing for an invalid sequence, with *length 0 when more bytes could still
// complete it (the text ends inside a valid prefix) and 1 otherwise.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t* length);

}  // namespace homeinv
