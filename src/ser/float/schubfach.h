// Schubfach: exact shortest digits for every finite non-zero double.
#pragma once

#include <cstdint>

#include "ser/float/digits.h"

namespace merlux::ser {

// Shortest digits of m * 2^q (see digits.h). `regular` is false for the
// powers of two m = 2^52 of normal numbers, whose lower neighbour is half as
// far away as the upper one. Returns the significand at the scale 10^k, where
// k = floor(log10(2^q)) (regular) or floor(log10(3/4 * 2^q)) (irregular):
// either the one multiple of 10 inside the rounding interval, or v rounded to
// the nearest integer at that scale, ties to even. Normal inputs give 16 or 17
// digits; subnormal ones can give fewer.
DecimalDigits shortest_digits(std::uint64_t m, int q, bool regular) noexcept;

}  // namespace merlux::ser
