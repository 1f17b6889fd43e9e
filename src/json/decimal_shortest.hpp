#pragma once
// The shortest round-trip digits of the double nearest to a decimal of 16 or 17 digits,
// found with exact integer arithmetic instead of a conversion to binary and back.
#include <cstdint>
#include <optional>

namespace ozra::json {

// value = digits x 10^exponent, digits without trailing zeros: the shortest printer's
// choice, the fewest digits that read back as the same double, of those the nearest to it.
struct ShortestDecimal {
    std::uint64_t digits = 0;
    int exponent = 0;
};

// The shortest digits of the double nearest to d x 10^q, for 0 < d < 10^17 and
// -27 <= q <= 27, the range where every product used fits in 128 bits. nullopt outside it:
// the caller then converts as before.
std::optional<ShortestDecimal> shortest_of_decimal(std::uint64_t d, int q);

}  // namespace ozra::json
