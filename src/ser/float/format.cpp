// Text of a finite double: shortest digits, then merlux's fixed layout.
#include "ser/float/format.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "inline.h"
#include "num/eight_digits.h"
#include "ser/float/digits.h"
#include "ser/float/schubfach.h"

// The digit generation and the layout are also exported one by one for the
// test driver; inside format_finite_double they must not stay calls.
#define MERLUX_FLOAT_INLINE MERLUX_ALWAYS_INLINE

namespace merlux::ser {
namespace {

constexpr std::uint64_t kEightDigitsDivisor = 100000000;  // 10^8
constexpr std::uint64_t kSeventeenDigitsMinInclusive = 10000000000000000;  // 10^16

template <bool kUseFastPath>
MERLUX_FLOAT_INLINE DecimalDigits digits_of(std::uint64_t bits) noexcept {
    const std::uint64_t fraction = bits & kFractionMask;
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased_exponent == 0) {
        // Subnormal: Schubfach's significand can be short; scale it up so that
        // the layout always sees 16 or 17 digits.
        DecimalDigits digits = shortest_digits(fraction, 1 - kExponentBias, true);
        while (digits.significand < kSeventeenDigitsMinInclusive) {
            digits.significand *= 10;
            digits.exponent -= 1;
        }
        return digits;
    }
    const int q = biased_exponent - kExponentBias;
    // A power of two has a lower neighbour half as far away as the upper one.
    // The smallest normal number (E = 1) is treated the same way, which gives
    // the same text as the regular spacing it really has.
    if (fraction == 0) return shortest_digits(kHiddenBit, q, false);
    if constexpr (kUseFastPath) {
        DecimalDigits digits;
        if (fast_digits(fraction, biased_exponent, &digits)) return digits;
    }
    return shortest_digits(fraction | kHiddenBit, q, true);
}

// 'e', the sign, and 1 to 3 digits; |exponent| <= 324. Returns the new end.
// Without branches: a hundreds digit is written and then kept or overwritten,
// and a one-digit exponent copies its pair from the second character on (the
// byte after the end is written but not counted). Needs 6 bytes of room.
MERLUX_FLOAT_INLINE char* write_exponent(char* out, int exponent) noexcept {
    out[0] = 'e';
    out[1] = exponent < 0 ? '-' : '+';
    const unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    const unsigned hundreds = magnitude >= 100 ? 1 : 0;
    const unsigned single = magnitude < 10 ? 1 : 0;
    out[2] = static_cast<char>('0' + magnitude / 100);
    std::memcpy(out + 2 + hundreds, num::kDigitPairs.data() + 2 * (magnitude % 100) + single, 2);
    return out + 4 + hundreds - single;
}

// Scratch layout: eight '0' bytes, the 17 digit places, sixteen '0' bytes, so
// that the zeros of "0.00001" and of "100.0" are already in place, and room
// for the exponent. Every byte that the final fixed-size copy reads is written.
constexpr int kLeadingZeros = 8;
constexpr int kDigitPlaces = 17;
constexpr int kTrailingZeros = 16;
constexpr int kScratchSize = 48;
// The text starts at most one place after the digit places begin (a 16-digit
// significand), so the fixed-size copy ends inside the trailing zeros.
static_assert(kLeadingZeros + 1 + static_cast<int>(kMaxFloatText) <=
              kLeadingZeros + kDigitPlaces + kTrailingZeros);
static_assert(kLeadingZeros + kDigitPlaces + kTrailingZeros <= kScratchSize);

MERLUX_FLOAT_INLINE std::size_t lay_out(bool negative, DecimalDigits decimal, char* out) noexcept {
    char scratch[kScratchSize];
    std::memset(scratch, '0', kLeadingZeros);
    std::memset(scratch + kLeadingZeros + kDigitPlaces, '0', kTrailingZeros);

    // Significand < 10^17: a leading digit for 10^16, then two words of eight.
    const std::uint64_t upper = decimal.significand / kEightDigitsDivisor;  // < 10^9
    const auto lower = static_cast<std::uint32_t>(decimal.significand - upper * kEightDigitsDivisor);
    const auto lead = static_cast<std::uint32_t>(upper / kEightDigitsDivisor);
    const auto middle = static_cast<std::uint32_t>(upper - lead * kEightDigitsDivisor);
    const std::uint64_t middle_digits = num::eight_digits(middle);
    const std::uint64_t lower_digits = num::eight_digits(lower);
    char* const places = scratch + kLeadingZeros;
    places[0] = static_cast<char>('0' + lead);
    num::store_eight_digits(places + 1, middle_digits);
    num::store_eight_digits(places + 9, lower_digits);

    // A 16-digit significand starts one place later. Trailing zero digits sit
    // in the most significant bytes of the digit words (never all 16 are zero:
    // the significand has 16 digits at least).
    const int count = 16 + (lead != 0 ? 1 : 0);
    char* const digits = places + (17 - count);
    const int trailing = lower_digits != 0 ? std::countl_zero(lower_digits) / 8
                                           : 8 + std::countl_zero(middle_digits) / 8;
    const int n = count - trailing;  // significant digits, 1 to 17
    const int exponent = decimal.exponent + count - 1;  // of the first digit

    char* begin;
    char* end;
    if (exponent < -5 || exponent > 15) {
        // d.ddde+x: the first digit moves one place left, the point takes its
        // place; a single digit has no point ("1e+16"), the 'e' overwrites it.
        digits[-1] = digits[0];
        digits[0] = '.';
        begin = digits - 1;
        end = write_exponent(n > 1 ? digits + n : digits, exponent);
    } else if (exponent < 0) {
        // 0.000ddd: the zeros are already in front of the digits.
        digits[exponent] = '.';
        begin = digits + exponent - 1;
        end = digits + n;
    } else if (exponent >= n - 1) {
        // ddd000.0: the zeros are already behind the digits.
        std::memcpy(digits + exponent + 1, ".0", 2);
        begin = digits;
        end = digits + exponent + 3;
    } else {
        // ddd.ddd: the first exponent + 1 digits move one place left, with two
        // fixed 16-byte copies instead of a variable-length move. exponent <= 15,
        // so the head holds all of them and the tail ends inside the zeros.
        char head[16];
        char tail[16];
        std::memcpy(head, digits, 16);
        std::memcpy(tail, digits + exponent + 1, 16);
        std::memcpy(digits - 1, head, 16);
        std::memcpy(digits + exponent + 1, tail, 16);
        digits[exponent] = '.';
        begin = digits - 1;
        end = digits + n;
    }
    begin[-1] = '-';
    begin -= negative ? 1 : 0;
    std::memcpy(out, begin, kMaxFloatText);
    return static_cast<std::size_t>(end - begin);
}

}  // namespace

DecimalDigits decimal_digits(std::uint64_t bits) noexcept { return digits_of<true>(bits); }

DecimalDigits decimal_digits_without_fast_path(std::uint64_t bits) noexcept {
    return digits_of<false>(bits);
}

std::size_t format_decimal(bool negative, DecimalDigits digits, char* out) noexcept {
    return lay_out(negative, digits, out);
}

std::size_t format_finite_double(double value, char* out) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    if ((bits << 1) == 0) {
        out[0] = '-';
        std::memcpy(out + (negative ? 1 : 0), "0.0", 3);
        return negative ? 4 : 3;
    }
    return lay_out(negative, digits_of<true>(bits), out);
}

}  // namespace merlux::ser
