// Schubfach (R. Giulietti, "The Schubfach way to render doubles"), with the
// 128-bit power table of the fast path.
#include "ser/float/schubfach.h"

#include "num/float_tables.h"
#include "num/uint128.h"

namespace merlux::ser {
namespace {

// floor(g * cp / 2^128) with its lowest bit set when the exact value it stands
// for, c * 2^q * 10^-k, is not an integer. g is the table entry plus one, so
// g * cp exceeds the exact product by at most cp; a remainder of at most cp is
// therefore read as "exact". The generator proves that the exact fraction is
// 0 or lies in [2^-69, 1 - 2^-69] for every c < 2^55 and every q, so that
// neither the excess nor the dropped precision changes the answer (cp < 2^59).
// Odd rounding keeps comparisons with even numbers exact: for even n,
// x <= n exactly when round_to_odd(x) <= n.
std::uint64_t round_to_odd(num::Uint128 g, std::uint64_t cp) noexcept {
    const num::Uint128 low = num::multiply_64x64(g.lo, cp);
    const num::Uint128 high = num::multiply_64x64(g.hi, cp);
    const std::uint64_t middle = high.lo + low.hi;
    const std::uint64_t integer = high.hi + (middle < low.hi ? 1 : 0);
    const bool inexact = middle != 0 || low.lo > cp;
    return integer | (inexact ? 1 : 0);
}

}  // namespace

DecimalDigits shortest_digits(std::uint64_t m, int q, bool regular) noexcept {
    // The interval ends and v itself, times 4 so that the irregular lower end
    // (a quarter of the spacing below v) is an integer too: c * 2^(q - 2).
    const bool even = (m & 1) == 0;
    const std::uint64_t cb = m << 2;
    const std::uint64_t cb_right = cb + 2;
    const std::uint64_t cb_left = regular ? cb - 2 : cb - 1;

    // k makes the interval between 1 and 10 units of 10^k wide, so that it holds
    // at least one integer and at most one multiple of 10.
    const int k = regular ? num::floor_log10_pow2(q) : num::floor_log10_three_quarters_pow2(q);
    const int h = q + num::floor_log2_pow10(-k) + 1;  // in [1, 4]
    const num::Power128 entry = num::kPow10Table[num::kPow10Bias - k];
    // entry.lo + 1 never carries out of 128 bits (the generator checks it).
    const num::Uint128 g = {entry.hi + (entry.lo == ~std::uint64_t{0} ? 1 : 0), entry.lo + 1};

    // 4 * (lower end, v, upper end) at the scale 10^k, rounded to odd.
    const std::uint64_t vb_left = round_to_odd(g, cb_left << h);
    const std::uint64_t vb = round_to_odd(g, cb << h);
    const std::uint64_t vb_right = round_to_odd(g, cb_right << h);
    // Endpoints belong to the interval only when m is even.
    const std::uint64_t lower = vb_left + (even ? 0 : 1);
    const std::uint64_t upper = vb_right - (even ? 0 : 1);

    const std::uint64_t s = vb >> 2;  // floor(v) at the scale 10^k
    if (s >= 10) {
        // The multiples of 10 on both sides of v; at most one is inside.
        const std::uint64_t tens = s / 10;
        const bool below_inside = lower <= 40 * tens;
        const bool above_inside = 40 * tens + 40 <= upper;
        if (below_inside != above_inside) return {10 * (tens + (above_inside ? 1 : 0)), k};
    }
    // No shorter decimal: the integers next to v, the nearer one when both are
    // inside, ties to even.
    const bool s_inside = lower <= 4 * s;
    const bool next_inside = 4 * s + 4 <= upper;
    if (s_inside != next_inside) return {s + (next_inside ? 1 : 0), k};
    const std::uint64_t middle = 4 * s + 2;
    const bool round_up = vb > middle || (vb == middle && (s & 1) != 0);
    return {s + (round_up ? 1 : 0), k};
}

}  // namespace merlux::ser
