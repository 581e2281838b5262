// Tables of the float formatter: 128-bit powers of ten and the binary shift
// per exponent. float_tables.cpp holds the values; it is written by
// tools/generate_float_tables.py, which also proves the constants below on the
// whole range of doubles before it writes anything.
#pragma once

#include <cstdint>

namespace merlux::num {

// The 128 most significant bits of a power of ten, truncated:
// floor(10^e * 2^b) with b chosen so that 2^127 <= value < 2^128.
struct Power128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

// Entry i is 10^(i - kPow10Bias). The range is the one that -k takes over all
// doubles: k = floor(log10(2^q)) is -324 for q = -1074 (subnormals) and 292 for
// q = 971 (the largest exponent); the irregular k = floor(log10(3/4 * 2^q)) of
// powers of two stays inside it.
inline constexpr int kPow10Bias = 292;
inline constexpr int kPow10MinInclusive = -292;
inline constexpr int kPow10MaxInclusive = 324;
inline constexpr int kPow10Count = kPow10MaxInclusive - kPow10MinInclusive + 1;
static_assert(kPow10Count == 617);

extern const Power128 kPow10Table[kPow10Count];

// h(E) = q + floor(log2(10^-k)) + 1 for the biased exponent E, with
// q = E - 1075 and k = floor(log10(2^q)). Multiplying m * 2^h by the table
// entry of 10^-k and keeping the upper 128 of the 192 bits then yields
// m * 2^q * 10^-k with 64 integer and 64 fraction bits. Values lie in [1, 4].
extern const std::uint8_t kShiftTable[2048];

// floor(log10(2^q)) for q in [-1074, 971]: 315653 = floor(log10(2) * 2^20).
// The shift is arithmetic for negative q (C++20).
constexpr int floor_log10_pow2(int q) noexcept { return (q * 315653) >> 20; }

// floor(log10(3/4 * 2^q)) for q in [-1074, 971]: log10(3/4) = -0.1249...,
// taken as -2^17 / 2^20 = -0.125.
constexpr int floor_log10_three_quarters_pow2(int q) noexcept { return (q * 315653 - 131072) >> 20; }

// floor(log2(10^e)) for e in [-292, 324]: 1741647 = floor(log2(10) * 2^19).
constexpr int floor_log2_pow10(int e) noexcept { return (e * 1741647) >> 19; }

// Spot checks; the generator proves the three formulas on their whole domains.
static_assert(floor_log10_pow2(-1074) == -324 && floor_log10_pow2(971) == 292);
static_assert(floor_log10_pow2(0) == 0 && floor_log10_pow2(-1) == -1 && floor_log10_pow2(10) == 3);
static_assert(floor_log10_three_quarters_pow2(0) == -1 && floor_log10_three_quarters_pow2(-1074) == -324);
static_assert(floor_log2_pow10(0) == 0 && floor_log2_pow10(-1) == -4 && floor_log2_pow10(324) == 1076);

}  // namespace merlux::num
