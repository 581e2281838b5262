// 64 x 64 -> 128-bit multiplication for the float formatter, in portable
// integer arithmetic where the compiler offers no 128-bit type.
#pragma once

#include <cstdint>

namespace merlux::num {

struct Uint128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

inline Uint128 multiply_64x64(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__) && !defined(MERLUX_NO_INT128)
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
    // Four 32 x 32 partial products. `middle` cannot overflow: it is at most
    // (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1.
    const std::uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
    const std::uint64_t b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
    const std::uint64_t low = a_lo * b_lo;
    const std::uint64_t cross1 = a_hi * b_lo;
    const std::uint64_t cross2 = a_lo * b_hi;
    const std::uint64_t high = a_hi * b_hi;
    const std::uint64_t middle = (low >> 32) + (cross1 & 0xFFFFFFFFu) + cross2;
    return {high + (cross1 >> 32) + (middle >> 32), (middle << 32) | (low & 0xFFFFFFFFu)};
#endif
}

}  // namespace merlux::num
