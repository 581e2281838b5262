// Eight decimal digits at once, for the integer and the float writers.
#pragma once

#include <cstdint>

namespace merlux::ser {

// Eight decimal digits of x < 10^8 as eight bytes of values 0 to 9, the first
// digit in the least significant byte, computed in parallel lanes of one
// 64-bit word instead of with eight divisions.
constexpr std::uint64_t eight_digits(std::uint32_t x) noexcept {
    // Two 32-bit lanes of four digits: the leading four in the low lane.
    std::uint64_t word = (x / 10000) | (static_cast<std::uint64_t>(x % 10000) << 32);
    // Each lane n < 10^4 becomes (n / 100) | (n % 100) << 16, with
    // floor(n / 100) = (n * 10486) >> 20 (10486 = ceil(2^20 / 100); checked
    // below). n * 10486 < 2^27 stays inside its lane.
    const std::uint64_t hundreds = ((word * 10486) >> 20) & 0x0000007F0000007Fu;
    word = hundreds | ((word - 100 * hundreds) << 16);
    // Each 16-bit lane n < 100 becomes (n / 10) | (n % 10) << 8, with
    // floor(n / 10) = (n * 103) >> 10 (103 = ceil(2^10 / 10)); n * 103 < 2^14.
    const std::uint64_t tens = ((word * 103) >> 10) & 0x000F000F000F000Fu;
    return tens | ((word - 10 * tens) << 8);
}

constexpr bool lane_divisions_are_exact() noexcept {
    for (std::uint64_t n = 0; n < 10000; ++n) {
        if (((n * 10486) >> 20) != n / 100) return false;
    }
    for (std::uint64_t n = 0; n < 100; ++n) {
        if (((n * 103) >> 10) != n / 10) return false;
    }
    return true;
}
static_assert(lane_divisions_are_exact());
static_assert(eight_digits(12345678) == 0x0807060504030201u);
static_assert(eight_digits(90000000) == 0x0000000000000009u);

}  // namespace merlux::ser
