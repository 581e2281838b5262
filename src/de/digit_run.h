// Runs of decimal digits, eight bytes per step.
//
// The tests below take eight bytes as one word, the first byte in the lowest
// lane (load_little_endian), so that they hold in either byte order.
// tests/cpp/number_driver.cpp compares them with a byte-by-byte reading.
#pragma once

#include <bit>
#include <cstdint>

#include "simd/byte_order.h"

namespace merlux::de {

// The value of eight ASCII digits, the first in the lowest byte: pairs, then
// quadruples, then the whole, each step one multiplication that adds
// neighbouring lanes with their weights.
inline std::uint32_t value_of_eight_digits(std::uint64_t word) noexcept {
    word -= 0x3030303030303030ULL;
    word = (word * 10) + (word >> 8);  // each 16-bit lane: two digits, 0..99, in its low byte
    const std::uint64_t mask = 0x000000FF000000FFULL;
    const std::uint64_t mul1 = 100 + (1000000ULL << 32);
    const std::uint64_t mul2 = 1 + (10000ULL << 32);
    return static_cast<std::uint32_t>(((word & mask) * mul1 + ((word >> 16) & mask) * mul2) >> 32);
}

inline constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ULL;
inline constexpr std::uint64_t kSmallPowers[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// How many of the eight bytes, from the lowest, are digits before the first
// that is not. A byte is not a digit when it is below '0' or above '9'; the
// two classic lane tests, (x - 0x30..) & ~x and (x + 0x46..) | x, can carry or
// borrow into higher lanes, but only above a lane they rightly flag, so the
// lowest flagged lane is exact.
inline unsigned leading_digits(std::uint64_t word) noexcept {
    const std::uint64_t below = (word - 0x3030303030303030ULL) & ~word;
    const std::uint64_t above = (word + 0x4646464646464646ULL) | word;
    const std::uint64_t flags = (below | above) & 0x8080808080808080ULL;
    return flags == 0 ? 8 : static_cast<unsigned>(std::countr_zero(flags)) / 8;
}

// Accumulates a run of digits into `value` and returns the end of the run.
// The value wraps when the run is long; callers count significant digits
// and only trust it for at most 19 of them (10^19 - 1 < 2^64). The pointer
// lives in a register here, not in the cursor.
inline const unsigned char* read_digits(const unsigned char* p, const unsigned char* end,
                                        std::uint64_t* value) noexcept {
    std::uint64_t v = *value;
    // Eight digits per step while they last: one load, the count of its
    // leading digits (eight when every byte is '0'..'9'), and the value in
    // three multiplications.
    while (end - p >= 8) {
        const std::uint64_t word = load_little_endian<std::uint64_t>(p);
        const unsigned count = leading_digits(word);
        if (count != 8) {
            // The last one to seven digits of the run from the same word,
            // shifted to the top with '0' bytes below: an eight-digit group.
            if (count != 0) {
                const std::uint64_t padded = (word << (64 - 8 * count)) | (kAsciiZeros >> (8 * count));
                v = v * kSmallPowers[count] + value_of_eight_digits(padded);
                p += count;
            }
            *value = v;
            return p;
        }
        v = v * 100000000 + value_of_eight_digits(word);
        p += 8;
    }
    while (p != end) {
        const unsigned digit = static_cast<unsigned>(*p) - '0';
        if (digit > 9) break;
        v = v * 10 + digit;
        ++p;
    }
    *value = v;
    return p;
}

}  // namespace merlux::de
