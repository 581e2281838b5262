// Integers as JSON number text: an optional minus sign and decimal digits.
#pragma once

#include <Python.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "errors.h"
#include "inline.h"
#include "num/eight_digits.h"
#include "py_internals.h"
#include "ser/output_buffer.h"

namespace merlux::ser {

// Longest decimal of an unsigned 64-bit value: 18446744073709551615.
inline constexpr std::size_t kMaxU64Digits = 20;

namespace integer_detail {

// kPowersOfTen[d] = 10^d for d in [0, 19]; 10^19 is the largest power of ten
// below 2^64 (10^20 > 2^64 - 1 = 18446744073709551615).
inline constexpr std::array<std::uint64_t, kMaxU64Digits> kPowersOfTen = [] {
    std::array<std::uint64_t, kMaxU64Digits> powers{};
    std::uint64_t power = 1;
    for (std::size_t d = 0; d < powers.size(); ++d) {
        powers[d] = power;
        if (d + 1 < powers.size()) power *= 10;
    }
    return powers;
}();
static_assert(kPowersOfTen[19] == 10000000000000000000ULL);
static_assert(kPowersOfTen[19] > UINT64_MAX / 10, "10^20 would not fit: 20 digits is the maximum");

// Smallest d >= 1 with n < 10^d. An n of b significant bits lies in
// [2^(b-1), 2^b), so with t = floor(b * log10(2)) it has t or t + 1 digits,
// t + 1 exactly when n >= 10^t: one table comparison instead of a loop.
// (b * 1233) >> 12 is that floor for every b in [1, 64] (1233 / 4096 is
// log10(2) rounded up; checked below). n | 1 gives zero one bit and so one
// digit, and changes no comparison with 10^t: for t >= 1 the power is even,
// and for t = 0 (b <= 3) nothing is below 10^0 = 1 anyway.
constexpr unsigned decimal_length(std::uint64_t n) noexcept {
    const std::uint64_t odd = n | 1;
    const unsigned bits = 64 - static_cast<unsigned>(std::countl_zero(odd));
    const unsigned t = (bits * 1233) >> 12;
    return t + 1 - (odd < kPowersOfTen[t] ? 1 : 0);
}

constexpr bool decimal_length_is_exact() noexcept {
    // t = floor(b * log10(2)) means 10^t <= 2^b - 1 < 10^(t + 1), the upper
    // bound holding trivially when t + 1 = 20.
    for (unsigned b = 1; b <= 64; ++b) {
        const unsigned t = (b * 1233) >> 12;
        const std::uint64_t top = b == 64 ? UINT64_MAX : (std::uint64_t{1} << b) - 1;
        if (t >= kMaxU64Digits || kPowersOfTen[t] > top) return false;
        if (t + 1 < kMaxU64Digits && top >= kPowersOfTen[t + 1]) return false;
    }
    for (unsigned d = 1; d < kMaxU64Digits; ++d) {
        const std::uint64_t power = kPowersOfTen[d];
        if (decimal_length(power - 1) != d || decimal_length(power) != d + 1) return false;
    }
    return decimal_length(0) == 1 && decimal_length(1) == 1 && decimal_length(UINT64_MAX) == 20;
}
static_assert(decimal_length_is_exact());

constexpr std::uint64_t kEightDigitsLimit = 100000000;  // 10^8

// Writes the `digits`-digit decimal of n (digits = decimal_length(n)) at out;
// bytes up to out[max(digits, 8)) may be written. Eight digits at a time: at
// most two divisions by 10^8, each a multiplication.
MERLUX_PER_VALUE_INLINE void fill_digits(unsigned char* out, std::uint64_t n, unsigned digits) noexcept {
    if (n < kEightDigitsLimit) {
        num::store_last_digits(out, static_cast<std::uint32_t>(n), digits);
        return;
    }
    const std::uint64_t high = n / kEightDigitsLimit;
    const auto low = static_cast<std::uint32_t>(n - high * kEightDigitsLimit);
    if (high < kEightDigitsLimit) {
        const unsigned lead = digits - 8;
        num::store_last_digits(out, static_cast<std::uint32_t>(high), lead);
        num::store_last_digits(out + lead, low, 8);
        return;
    }
    // 17 to 20 digits: high < 2^64 / 10^8 < 1.9 * 10^11, so top < 1845.
    const std::uint64_t top = high / kEightDigitsLimit;
    const auto middle = static_cast<std::uint32_t>(high - top * kEightDigitsLimit);
    const unsigned lead = digits - 16;
    num::store_last_digits(out, static_cast<std::uint32_t>(top), lead);
    num::store_last_digits(out + lead, middle, 8);
    num::store_last_digits(out + lead + 8, low, 8);
}

}  // namespace integer_detail

// Any int that py::compact_int_value does not read: from its digits when it
// is exact and below 2^64 in magnitude, else through the C API's
// conversions, else as the text of str(value).
[[nodiscard]] Failure write_wide_integer(OutputBuffer& output, PyObject* value);

// Appends the decimal digits of `n` (no sign, no leading zero) with one
// reservation of kMaxU64Digits bytes. False when the buffer could not grow.
[[nodiscard]] inline bool write_u64(OutputBuffer& output, std::uint64_t n) noexcept {
    if (!output.reserve(kMaxU64Digits)) return false;
    const unsigned digits = integer_detail::decimal_length(n);
    integer_detail::fill_digits(output.writable(), n, digits);
    output.advance(digits);
    return true;
}

// Appends a separating comma when `comma` is 1, a minus sign when
// `negative` and the decimal digits of `magnitude`, with one reservation of
// 2 + kMaxU64Digits bytes. The comma and the sign are stored always and
// counted only when they belong: no branch on a sign that mixed data makes
// unpredictable. False when the buffer could not grow.
[[nodiscard]] MERLUX_PER_VALUE_INLINE bool write_signed_integer(OutputBuffer& output, std::uint64_t magnitude,
                                                                bool negative, std::size_t comma = 0) noexcept {
    if (!output.reserve(2 + kMaxU64Digits)) return false;
    unsigned char* out = output.writable();
    out[0] = ',';
    out += comma;
    *out = '-';
    const std::size_t sign = negative ? 1 : 0;
    unsigned digits;
    if (magnitude < num::kShortDecimalLimit) {
        digits = num::store_short_decimal(out + sign, static_cast<std::uint32_t>(magnitude));
    } else {
        digits = integer_detail::decimal_length(magnitude);
        integer_detail::fill_digits(out + sign, magnitude, digits);
    }
    output.advance(comma + sign + digits);
    return true;
}

// Appends the decimal text of a value that py::compact_int_value has read, with one
// reservation of 1 + kMaxU64Digits bytes. False when the buffer could not grow.
[[nodiscard]] MERLUX_PER_VALUE_INLINE bool write_small_integer(OutputBuffer& output, long long small) noexcept {
    const bool negative = small < 0;
    // Two's-complement negation in unsigned arithmetic.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(small) : static_cast<std::uint64_t>(small);
    return write_signed_integer(output, magnitude, negative);
}

// Appends the decimal text of an int (or int subclass instance; the caller
// has tested the type's int flag and caught True and False before). Values
// from -2^63 to 2^64-1 (for an exact int, from -2^64+1) are formatted here
// from the numeric value; anything larger by int's own decimal conversion,
// never the subclass's __str__ (see write_text_of). Returns an empty error on
// success.
[[nodiscard]] inline Failure write_integer(OutputBuffer& output, PyObject* value) {
    long long small = 0;
    if (!py::compact_int_value(value, &small)) return write_wide_integer(output, value);
    if (!write_small_integer(output, small)) return Failure::out_of_memory();
    return Failure();
}

}  // namespace merlux::ser
