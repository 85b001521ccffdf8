// Comparing code page 437 text the way a person reads it: letter case and accents ignored.
//
// fold_letter() maps every byte to the byte it is compared as: a to z become A to Z, and each accented
// letter of the code page becomes its base letter in upper case (0x82 e acute and 0x90 E acute both
// become E, 0xA4 n tilde N).  The ligature ae becomes AE (0x92).  Everything else, the letters without a
// base letter (sharp s, the Greek letters), the symbols and the box characters, stays itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace homeinv {

extern const std::array<std::uint8_t, 256> kCp437Fold;

inline std::uint8_t fold_letter(std::uint8_t byte) {
    return kCp437Fold[byte];
}

// Every byte of the text folded.
std::string fold_text(std::string_view text);

}  // namespace homeinv
