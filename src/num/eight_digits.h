// Decimal digits as text, for the integer and the float writers: eight at
// once from one 64-bit word, or one or two from a table of pairs.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace merlux::num {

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

// The eight decimal digits of x < 10^8 as ASCII, leading zeros included, the
// first digit in the least significant byte (the first byte in memory on a
// little-endian machine).
constexpr std::uint64_t eight_ascii_digits(std::uint32_t x) noexcept {
    return eight_digits(x) | 0x3030303030303030u;
}
static_assert(eight_ascii_digits(12345678) == 0x3837363534333231u);
static_assert(eight_ascii_digits(7) == 0x3730303030303030u);

// "00", "01", ..., "99", and one spare byte, so that reading two bytes from
// the second character of any pair stays inside: a single digit is copied
// from there, with one byte past it that its writer overwrites or ignores.
inline constexpr std::array<char, 201> kDigitPairs = [] {
    std::array<char, 201> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// For every n below 1000, its decimal text (no leading zero) in the first
// bytes and the number of digits in the last: a number this small, the most
// common kind in documents, is written by one four-byte copy, with no
// arithmetic on its digits.
struct ShortDecimal {
    char text[4];
};
inline constexpr std::size_t kShortDecimalLimit = 1000;
inline constexpr std::array<ShortDecimal, kShortDecimalLimit> kShortDecimals = [] {
    std::array<ShortDecimal, kShortDecimalLimit> table{};
    for (std::size_t n = 0; n < table.size(); ++n) {
        const char hundreds = static_cast<char>('0' + n / 100);
        const char tens = static_cast<char>('0' + n / 10 % 10);
        const char ones = static_cast<char>('0' + n % 10);
        ShortDecimal& entry = table[n];
        if (n >= 100) {
            entry = {{hundreds, tens, ones, 3}};
        } else if (n >= 10) {
            entry = {{tens, ones, 0, 2}};
        } else {
            entry = {{ones, 0, 0, 1}};
        }
    }
    return table;
}();
static_assert(kShortDecimals[0].text[0] == '0' && kShortDecimals[0].text[3] == 1);
static_assert(kShortDecimals[47].text[0] == '4' && kShortDecimals[47].text[1] == '7' && kShortDecimals[47].text[3] == 2);
static_assert(kShortDecimals[999].text[2] == '9' && kShortDecimals[999].text[3] == 3);

// Stores the decimal text of n < kShortDecimalLimit at out and returns its
// length; out[0, 4) is written, the bytes past the digits being scrap.
inline unsigned store_short_decimal(unsigned char* out, std::uint32_t n) noexcept {
    std::memcpy(out, kShortDecimals[n].text, 4);
    return static_cast<unsigned>(kShortDecimals[n].text[3]);
}

// Stores the eight digit values of an eight_digits() word as text, in text
// order whatever the byte order of the machine.
inline void store_eight_digits(char* out, std::uint64_t digits) noexcept {
    std::uint64_t text = digits + 0x3030303030303030u;  // '0' in every byte
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) swapped = (swapped << 8) | ((text >> (8 * i)) & 0xFF);
        text = swapped;
    }
    std::memcpy(out, &text, 8);
}

// Stores the last `count` (1 to 8) of x's eight digits at out[0, count);
// bytes up to out[8) may be written. Dropping the leading digits is a shift
// towards the low end, which holds the first byte in memory only on a
// little-endian machine; the big-endian form writes the digits one by one.
inline void store_last_digits(unsigned char* out, std::uint32_t x, unsigned count) noexcept {
    if (count <= 2) {
        // x < 100, from its pair. A single digit is its pair's second byte;
        // the byte copied after it lands on out[1], past the digits.
        std::memcpy(out, &kDigitPairs[2 * x + (2 - count)], 2);
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t word = eight_ascii_digits(x) >> (8 * (8 - count));
        std::memcpy(out, &word, sizeof(word));
    } else {
        for (unsigned i = count; i-- > 0; x /= 10) out[i] = static_cast<unsigned char>('0' + x % 10);
    }
}

}  // namespace merlux::num
