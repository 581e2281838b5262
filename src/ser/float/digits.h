// Shortest decimal digits of a double: the fast path, and the pieces of the
// formatter that tests drive one by one.
//
// The digits of a finite non-zero double v = m * 2^q are the decimal with the
// fewest significant digits inside v's rounding interval (the reals that round
// to v, ties to even: endpoints included when m is even); among those the one
// nearest to v; among two equally near, the one with an even last digit. They
// are the digits that Python's repr() shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "num/float_tables.h"
#include "num/uint128.h"

namespace merlux::ser {

// significand * 10^exponent. From the digit generation the significand has 16
// or 17 digits (it may end in zeros), except for subnormals, where Schubfach
// can return fewer.
struct DecimalDigits {
    std::uint64_t significand;
    int exponent;
};

inline constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;
inline constexpr std::uint64_t kFractionMask = kHiddenBit - 1;
inline constexpr int kExponentBias = 1075;  // q = E - 1075 for normal numbers

// The fast path, for normal numbers with a non-zero fraction (regular
// spacing). Returns false when it cannot decide; the caller then asks
// shortest_digits. What it leaves open are in practice the exact cases of the
// few exponents near 0, where its arithmetic is exact: an interval end falling
// on a multiple of 10, or v halfway between two 17-digit decimals
// (1000000000000000.25). That is about one random bit pattern in a thousand.
//
// With k = floor(log10(2^q)) and g the truncated table entry of 10^-k, one
// 64 x 128 multiplication gives X = m * 2^q * 10^-k (between 2^52 and 10 * 2^53,
// so 16 or 17 digits) as t + s / 2^64, truncated. In units of 2^-60 of X:
//   r = (t mod 10) * 2^60 + floor(s / 16)  (where v lies, from the multiple 10Q of 10 below t)
//   δ = floor(g_hi / 2^(5 - h))            (half the spacing of doubles at v)
// The true position is ρ = r + e and the true half spacing D = δ + f with
// 0 <= e < 1 + 2^-11 (m * 2^h < 2^57 times g's error below 1, plus the
// truncations) and 0 <= f < 1. The rounding interval is [ρ - D, ρ + D], so:
//   r - δ <= -2 puts ρ - D below -2 + 1 + 2^-11 < 0: 10Q lies strictly inside;
//   r - δ >= 1 puts ρ - D above 0: 10Q lies strictly outside;
//   r + δ - 10 * 2^60 >= 1: 10(Q + 1) lies strictly inside;
//   r + δ - 10 * 2^60 <= -3: 10(Q + 1) lies strictly outside (e + f < 2 + 2^-11);
// and the remaining cases (r - δ in {-1, 0}, r + δ - 10 * 2^60 in {-2, -1, 0})
// are left to the fallback, as is s in {2^63 - 1, 2^63}, where the truncation
// error of at most 1 + 2^-7 units of 2^-64 could hide which side of one half
// X's fraction lies on. D < 5 * 2^60 (half of 2^q * 10^-k < 10), so at most one
// multiple of 10 fits into the interval, and when one does it is the shortest
// decimal (a multiple of 100 inside would be that same multiple of 10).
// Otherwise the shortest decimals have 16 or 17 digits: D >= 2^59 puts the
// nearest integer to X inside the interval, and that one is the answer.
[[nodiscard]] inline bool fast_digits(std::uint64_t fraction, int biased_exponent,
                                      DecimalDigits* result) noexcept {
    const std::uint64_t m = fraction | kHiddenBit;
    const int q = biased_exponent - kExponentBias;
    const int k = num::floor_log10_pow2(q);
    const int h = num::kShiftTable[biased_exponent];
    const num::Power128 g = num::kPow10Table[num::kPow10Bias - k];

    // Upper 128 bits of the 192-bit product (m << h) * g; m << h < 2^57.
    const std::uint64_t scaled = m << h;
    const num::Uint128 low = num::multiply_64x64(scaled, g.lo);
    const num::Uint128 high = num::multiply_64x64(scaled, g.hi);
    const std::uint64_t s = high.lo + low.hi;
    const std::uint64_t t = high.hi + (s < low.hi ? 1 : 0);

    constexpr std::uint64_t kTen = std::uint64_t{10} << 60;
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    const std::uint64_t quotient = t / 10;
    const std::uint64_t r = ((t - 10 * quotient) << 60) | (s >> 4);
    const std::uint64_t delta = g.hi >> (5 - h);

    // Unsigned differences turn each two- or three-value window into one
    // comparison. r + δ < 15 * 2^60 cannot overflow.
    if (r + 1 - delta <= 1 || r + delta + 2 - kTen <= 2 || s - (kHalf - 1) <= 1) return false;

    std::uint64_t significand;
    if (r + delta > kTen) {
        significand = 10 * (quotient + 1);
    } else if (r < delta) {
        significand = 10 * quotient;
    } else {
        significand = t + (s > kHalf ? 1 : 0);
    }
    *result = {significand, k};
    return true;
}

// Digits of the finite, non-zero double with these bits: the fast path where
// it decides, shortest_digits (schubfach.h) elsewhere. The significand always
// has 16 or 17 digits (subnormals are scaled up by factors of 10).
DecimalDigits decimal_digits(std::uint64_t bits) noexcept;

// The same digits from shortest_digits alone, for tests that hold the fast path
// against the fallback.
DecimalDigits decimal_digits_without_fast_path(std::uint64_t bits) noexcept;

// Lays out sign and digits (significand of 16 or 17 digits) as the text of a
// float: plain notation for decimal exponents -5 to 15, scientific outside.
// Writes exactly kMaxFloatText bytes into `out` and returns the text's length.
std::size_t format_decimal(bool negative, DecimalDigits digits, char* out) noexcept;

}  // namespace merlux::ser
