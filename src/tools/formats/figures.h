// How the companion commands write sums of money and shares for people to read.
#pragma once

#include <cstdint>
#include <string>

namespace homeinv::tools {

// In groups of three digits: 1234567 -> "1,234,567", -25 -> "-25".
std::string grouped(std::int64_t n);

// `part` as a percentage of `whole` with one decimal, rounded half away from zero: "41.2%"; "-" when the
// whole is 0.
std::string share_of(std::int64_t part, std::int64_t whole);

}  // namespace homeinv::tools
