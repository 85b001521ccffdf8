/*
 * Formats whole amounts and percentages as text, working on magnitudes and putting the sign on
 * afterwards.
 */
#include "tools/formats/figures.h"

#include "tools/cli/progress.h"

namespace homeinv::tools {

std::string grouped(std::int64_t n) {
    // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    return (n < 0 ? "-" : "") + with_thousands(magnitude);
}

std::string share_of(std::int64_t part, std::int64_t whole) {
    if (whole == 0) return "-";
    const long double tenths = static_cast<long double>(part) * 1000.0L / static_cast<long double>(whole);
    const long long magnitude = static_cast<long long>((tenths < 0 ? -tenths : tenths) + 0.5L);
    // -1 of 10000 rounds to 0 tenths and gives "0.0%", without a minus.
    return std::string(tenths < 0 && magnitude > 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10) + "%";
}

}  // namespace homeinv::tools
