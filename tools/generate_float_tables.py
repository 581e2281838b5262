#!/usr/bin/env python3
"""Writes src/num/float_tables.cpp: the powers of ten and the shift table of the
float formatter (the decoder's float reading uses the powers too), after
proving with exact integer arithmetic that the formatter's constants hold on
the whole range of doubles.

    usage: tools/generate_float_tables.py [OUTPUT]   (default: src/num/float_tables.cpp)

The proofs run on every generation (a test regenerates the file and compares it
with the committed one), so a table that is written at all is known to be
sufficient. Each check says which piece of the float code relies on it.
"""

import pathlib
import sys

DEFAULT_OUTPUT = pathlib.Path(__file__).resolve().parents[1] / "src" / "num" / "float_tables.cpp"

# Entry i of the power table is 10^(i - POW10_BIAS); the table covers every
# decimal exponent that -k takes over all doubles: k = floor(log10(2^q)) for
# q = -1074 (subnormals) gives -k = 324, q = 971 (largest exponent) gives
# -k = -292, and the irregular k = floor(log10(3/4 * 2^q)) stays in that range.
POW10_BIAS = 292
POW10_MIN = -292
POW10_MAX = 324

Q_MIN = -1074  # q of subnormals and of the smallest normal exponent
Q_MAX = 971  # q of the largest normal exponent (E = 2046)

# The constants that src/num/float_tables.h defines, proved below.
LOG10_2_MULTIPLIER = 315653  # floor(log10(2) * 2^20)
LOG10_3_4_OFFSET = 131072  # 2^17 = 0.125 * 2^20, stands for -log10(3/4) = 0.1249...
LOG2_10_MULTIPLIER = 1741647  # floor(log2(10) * 2^19)

# Bound of the significands that Schubfach multiplies by a power of ten
# (before its shift h), see check_round_to_odd.
SIGNIFICAND_BOUND = 1 << 55  # 4 * m + 2 < 2^55 for every significand m < 2^53


def floor_log10_ratio(num, den):
    """floor(log10(num / den)) for positive integers, exactly."""
    k = len(str(num)) - len(str(den))
    while k >= 0 and num < den * 10**k or k < 0 and num * 10**-k < den:
        k -= 1
    while k >= 0 and num >= den * 10 ** (k + 1) or k < 0 and num * 10 ** (-k - 1) >= den:
        k += 1
    return k


def floor_log10_pow2(q):
    return floor_log10_ratio(2**q, 1) if q >= 0 else floor_log10_ratio(1, 2**-q)


def floor_log10_three_quarters_pow2(q):
    return floor_log10_ratio(3 * 2**q, 4) if q >= 0 else floor_log10_ratio(3, 4 * 2**-q)


def floor_log2_pow10(e):
    # 10^e is a power of two only for e = 0, so for e < 0 the floor of
    # log2(10^e) = -log2(10^-e) is minus the bit length of 10^-e.
    return (10**e).bit_length() - 1 if e >= 0 else -((10**-e).bit_length())


def pow10_entry(e):
    """floor(10^e * 2^b) with b chosen so that the entry has exactly 128 bits."""
    b = 127 - floor_log2_pow10(e)
    value = 10**e << b if e >= 0 and b >= 0 else (10**e >> -b if e >= 0 else (1 << b) // 10**-e)
    assert 1 << 127 <= value < 1 << 128, e
    # Schubfach adds one to an entry before use; that must still fit 128 bits.
    assert value + 1 < 1 << 128, e
    return value


def shift(biased_exponent):
    q = biased_exponent - 1075
    return q + floor_log2_pow10(-floor_log10_pow2(q)) + 1


def check_exponent_formulas():
    # ser/float/format.cpp and schubfach.cpp compute k with one multiplication and
    # an arithmetic shift instead of a logarithm.
    for q in range(Q_MIN, Q_MAX + 1):
        assert (q * LOG10_2_MULTIPLIER) >> 20 == floor_log10_pow2(q), q
        assert (q * LOG10_2_MULTIPLIER - LOG10_3_4_OFFSET) >> 20 == floor_log10_three_quarters_pow2(q), q
        k_irregular = floor_log10_three_quarters_pow2(q)
        assert POW10_MIN <= -k_irregular <= POW10_MAX, q
    # schubfach.cpp computes its shift h from -k for both spacings.
    for e in range(POW10_MIN, POW10_MAX + 1):
        assert (e * LOG2_10_MULTIPLIER) >> 19 == floor_log2_pow10(e), e


def check_shift_range():
    # h in [1, 4] keeps (4m + 2) << h below 2^59 in schubfach.cpp and m << h
    # below 2^57 in the fast path, whose error bounds rest on that.
    for biased in range(1, 2047):
        assert 1 <= shift(biased) <= 4, biased
    for q in range(Q_MIN, Q_MAX + 1):
        k = floor_log10_three_quarters_pow2(q)
        assert 1 <= q + floor_log2_pow10(-k) + 1 <= 4, q


def min_residue(a, b, n):
    """min of (a * x) mod b over 1 <= x <= n, for 0 < a < b coprime and n < b.

    The x that set new minima are the denominators of the best approximations of
    a/b from below, the left ends met while descending the Stern-Brocot tree
    towards a/b. Left end p1/x1 has residue r1 = a*x1 - b*p1 > 0, right end
    p2/x2 has r2 = b*p2 - a*x2 > 0; their mediant has residue r1 - r2 and
    becomes the left end when that is positive. Runs of equal steps are taken at
    once, as in Euclid's algorithm.
    """
    x1, r1 = 1, a
    x2, r2 = 0, b
    while True:
        if r1 > r2:
            j = min((r1 - 1) // r2, (n - x1) // x2)
            if j == 0:
                return r1
            x1 += j * x2
            r1 -= j * r2
        elif r2 > r1:
            j = (r2 - 1) // r1
            x2 += j * x1
            r2 -= j * r1
            if x1 + x2 > n:
                return r1
        else:
            return r1


def check_min_residue():
    # The search above against brute force, on small cases with a fixed seed.
    import math
    import random

    rng = random.Random(1074)
    for _ in range(400):
        b = rng.randrange(2, 3000)
        a = rng.randrange(1, b)
        if math.gcd(a, b) != 1:
            continue
        n = rng.randrange(1, b)
        assert min_residue(a, b, n) == min((a * x) % b for x in range(1, n + 1)), (a, b, n)


def check_round_to_odd():
    """Schubfach's round_to_odd(g, cp) is exact for every input it gets.

    It computes W = g * cp with g = G + e, where G = 10^-k * 2^b is the exact
    scaled power, 0 < e <= 1 (entry plus one), and cp = c << h < 2^59. The value
    wanted is V = G * cp / 2^128 = c * 2^q * 10^-k, rounded to odd: floor(V),
    with the low bit set when V is not an integer. The code reads floor(W / 2^128)
    and takes V for an integer when W mod 2^128 <= cp. W exceeds V * 2^128 by
    e * cp <= cp, so both readings are right when frac(V) is 0 or lies in
    [2^-69, 1 - 2^-69]: a fraction of at least 2^-69 puts W mod 2^128 above
    2^59 > cp, and one of at most 1 - 2^-69 leaves no carry into the integer
    part. This proves the second for every c below 2^55 and every q, regular
    and irregular. (Testing bits 64 to 127 of W alone would not do: for q = 664
    some c have a fraction near 2^-65.4.)
    """
    bound = 1 << 69
    for q in range(Q_MIN, Q_MAX + 1):
        k = floor_log10_pow2(q)
        twos, fives = q - k, -k
        den = (2 ** max(-twos, 0)) * (5 ** max(-fives, 0))
        num = (2 ** max(twos, 0)) * (5 ** max(fives, 0))
        if den <= bound:
            # A non-zero fraction is at least 1/den >= 2^-69, and at most 1 - 1/den.
            continue
        a = num % den
        assert min_residue(a, den, SIGNIFICAND_BOUND) * bound >= den, q
        assert min_residue(den - a, den, SIGNIFICAND_BOUND) * bound >= den, q
    # Irregular spacing: the only significand is 2^52, so check its three values.
    from fractions import Fraction

    for q in range(Q_MIN, Q_MAX + 1):
        k = floor_log10_three_quarters_pow2(q)
        scale = Fraction(2) ** q / Fraction(10) ** k
        for c in (4 * 2**52 - 1, 4 * 2**52, 4 * 2**52 + 2):
            value = c * scale
            fraction = value - (value.numerator // value.denominator)
            assert fraction == 0 or Fraction(1, bound) <= fraction <= 1 - Fraction(1, bound), q


def render(pow10, shifts):
    lines = [
        "// Generated by tools/generate_float_tables.py, do not edit.",
        "// Powers of ten and binary shifts of the float formatter; float_tables.h",
        "// says what the entries are and why their range is enough.",
        '#include "num/float_tables.h"',
        "",
        "namespace merlux::num {",
        "",
        "const Power128 kPow10Table[kPow10Count] = {",
    ]
    for e, value in zip(range(POW10_MIN, POW10_MAX + 1), pow10):
        lines.append(f"    {{0x{value >> 64:016x}u, 0x{value & (2**64 - 1):016x}u}},  // 10^{e}")
    lines.append("};")
    lines.append("")
    lines.append("const std::uint8_t kShiftTable[2048] = {")
    for start in range(0, 2048, 32):
        row = ", ".join(str(v) for v in shifts[start : start + 32])
        lines.append(f"    {row},  // E = {start} to {start + 31}")
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace merlux::num")
    return "\n".join(lines) + "\n"


def generate():
    check_exponent_formulas()
    check_shift_range()
    check_min_residue()
    check_round_to_odd()
    pow10 = [pow10_entry(e) for e in range(POW10_MIN, POW10_MAX + 1)]
    assert len(pow10) == 617 and pow10[POW10_BIAS] == 1 << 127
    # E = 0 and E = 2047 never reach the fast path; their entries follow the
    # same formula so that the table has no holes.
    shifts = [shift(biased) for biased in range(2048)]
    return render(pow10, shifts)


def main(argv):
    text = generate()
    output = argv[1] if len(argv) > 1 else DEFAULT_OUTPUT
    with open(output, "w", encoding="ascii", newline="\n") as handle:
        handle.write(text)


if __name__ == "__main__":
    main(sys.argv)
