#include "de/number.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "checked_arith.h"
#include "inline.h"
#include "de/digit_run.h"
#include "num/float_tables.h"
#include "num/uint128.h"

namespace merlux::de {
namespace {

inline bool is_digit(unsigned char byte) noexcept { return static_cast<unsigned char>(byte - '0') < 10; }

inline bool fail(Failure* failure, DecodeErrorKind kind) noexcept {
    return Failure::fail(failure, kind);
}

// from_chars reports an out-of-range text without its value. Whether it was
// too large or too small follows from the decimal exponent of its first
// significant digit: every finite double lies between 10^-324 and 10^309, so
// an out-of-range text with that exponent >= 0 overflowed and one below
// underflowed. (A text of zeros is never out of range.)
bool overflowed(const NumberText& text) noexcept {
    const unsigned char* p = text.begin + (text.negative ? 1 : 0);
    const unsigned char* end = text.begin + text.length;
    // Exponent of the first significant digit relative to the point.
    std::int64_t lead = 0;
    bool found = false;
    std::int64_t integer_digits = 0;
    while (p != end && is_digit(*p)) {
        if (!found && *p != '0') {
            found = true;
            lead = integer_digits;
        }
        ++integer_digits;
        ++p;
    }
    if (found) lead = integer_digits - 1 - lead;
    if (p != end && *p == '.') {
        ++p;
        std::int64_t place = -1;
        while (p != end && is_digit(*p)) {
            if (!found && *p != '0') {
                found = true;
                lead = place;
            }
            --place;
            ++p;
        }
    }
    std::int64_t exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponent_negative = false;
        if (*p == '+' || *p == '-') exponent_negative = *p++ == '-';
        // Saturate: beyond a few thousand the answer no longer changes.
        while (p != end && is_digit(*p)) {
            if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (exponent_negative) exponent = -exponent;
    }
    return lead + exponent >= 0;
}

PyObject* large_integer(const NumberText& text, Failure* failure, CollectorPause& collector) noexcept {
    Owned digits = Owned::steal(PyUnicode_FromStringAndSize(
        reinterpret_cast<const char*>(text.begin), static_cast<Py_ssize_t>(text.length)));
    if (!digits) {
        collector.lift();  // showing the error may run Python code; the parse ends here
        Failure::store(failure, Failure::api_call_failed());
        return nullptr;
    }
    // int(str): the interpreter's own conversion, with its limit on digits.
    // From 3.12 on it hands long texts to Python code.
    PyObject* value;
    {
        CollectorLifted lifted(collector);
        value = PyLong_FromUnicodeObject(digits.get(), 10);
    }
    if (value == nullptr) {
        Failure::store(failure, Failure::pending());
    }
    return value;
}

// Out of line: parse_number makes its value in four places.
MERLUX_NOINLINE PyObject* not_made(Failure* failure, CollectorPause& collector) noexcept {
    collector.lift();  // showing the error may run Python code; the parse ends here
    Failure::store(failure, Failure::api_call_failed());
    return nullptr;
}

PyObject* made(PyObject* value, Failure* failure, CollectorPause& collector) noexcept {
    if (value == nullptr) return not_made(failure, collector);
    return value;
}

}  // namespace

namespace {

// 10^0 to 10^22: every one is an exact double (10^22 = 2^22 * 5^22 and
// 5^22 < 2^53).
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kExactSignificandMax = std::uint64_t{1} << 53;

// The significand times the tabulated power of ten brackets the exact value:
// the table holds T = floor(10^q * 2^b), so w * T <= w * 10^q * 2^b < w * (T + 1).
// Rounding is monotonic, so when both ends round to the same double the
// exact value does too; otherwise (a value within about 2^-64 relative of a
// rounding boundary, or an exact tie) the caller falls back to the full
// conversion. Only results in the normal range are decided here.
struct Bracket {
    std::uint64_t words[3];  // 192 bits, words[2] most significant
};

inline Bracket multiply_192(std::uint64_t w, const num::Power128& power) noexcept {
    const num::Uint128 high = num::multiply_64x64(w, power.hi);
    const num::Uint128 low = num::multiply_64x64(w, power.lo);
    Bracket product;
    product.words[0] = low.lo;
    product.words[1] = low.hi + high.lo;
    product.words[2] = high.hi + (product.words[1] < low.hi ? 1 : 0);
    return product;
}

// Rounds a 192-bit value whose top bit is bit 191 or 190 to 53 bits, ties to
// even; returns the significand (2^52 to 2^53) and adds the top bit's
// position change to `top`.
inline std::uint64_t round_to_53(const Bracket& value, int* top) noexcept {
    const int top_bit = (value.words[2] >> 63) != 0 ? 191 : 190;
    const int shift = top_bit - 52 - 128;  // 10 or 9 bits of words[2] lie below the significand
    std::uint64_t significand = value.words[2] >> shift;
    const std::uint64_t rest = value.words[2] & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const bool below_zero = (value.words[1] | value.words[0]) != 0;
    if (rest > half || (rest == half && (below_zero || (significand & 1) != 0))) ++significand;
    *top = top_bit;
    if (significand == (std::uint64_t{1} << 53)) {
        significand >>= 1;
        ++*top;
    }
    return significand;
}

// Correctly rounded w * 10^q when it can be decided from the table; false
// when the caller must use the full conversion.
bool bracketed_to_double(std::uint64_t w, std::int64_t q, double* value) noexcept {
    if (w == 0 || q < num::kPow10MinInclusive || q > num::kPow10MaxInclusive) return false;
    const int leading = std::countl_zero(w);
    const std::uint64_t normalized = w << leading;
    const num::Power128& power = num::kPow10Table[q + num::kPow10Bias];
    std::uint64_t significand;
    int top = 0;
    // Usually the top word of w * T decides alone. Both ends of the bracket,
    // w * T and w * (T + 1), have a top word of h or h + 1, where h is the
    // top word of w * T.hi (what lies below adds less than 2^129). When the
    // bits of h below the significand are neither all ones (h + 1 would
    // carry into it) nor the half point or one below it (a tie, which the
    // lower words decide), h and h + 1 round the same way, and so does the
    // exact value between them: one multiplication instead of two.
    const num::Uint128 head = num::multiply_64x64(normalized, power.hi);
    const int head_top = (head.hi >> 63) != 0 ? 191 : 190;
    const int shift = head_top - 52 - 128;
    const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
    const std::uint64_t rest = head.hi & mask;
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest != mask && rest != half && rest != half - 1) {
        significand = (head.hi >> shift) + (rest > half ? 1 : 0);
        top = head_top;
        if (significand == (std::uint64_t{1} << 53)) {
            significand >>= 1;
            ++top;
        }
    } else {
        const Bracket lower = multiply_192(normalized, power);
        Bracket upper = lower;  // + normalized * 2^0, for T + 1
        upper.words[0] += normalized;
        if (upper.words[0] < normalized && ++upper.words[1] == 0) ++upper.words[2];
        if (upper.words[2] < lower.words[2]) return false;  // the bracket wrapped past 2^192
        int upper_top = 0;
        significand = round_to_53(lower, &top);
        if (round_to_53(upper, &upper_top) != significand || upper_top != top) return false;
    }
    // value = product * 2^-(leading + b), b = 127 - floor(log2(10^q)).
    const int b = 127 - num::floor_log2_pow10(static_cast<int>(q));
    const int binary_exponent = top - leading - b;
    const int biased = binary_exponent + 1023;
    if (biased < 1 || biased > 2046) return false;
    const std::uint64_t bits = (static_cast<std::uint64_t>(biased) << 52) | (significand & ((std::uint64_t{1} << 52) - 1));
    *value = std::bit_cast<double>(bits);
    return true;
}

}  // namespace

bool scan_number(InputCursor& cursor, NumberText* text, Failure* failure) noexcept {
    const unsigned char* begin = cursor.next;
    const unsigned char* end = cursor.end;
    const unsigned char* p = begin;
    // A failure leaves the cursor where it is reported.
    const auto stop = [&](const unsigned char* at, DecodeErrorKind kind) noexcept {
        cursor.next = at;
        return fail(failure, kind);
    };
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
        if (p == end) return stop(p, DecodeErrorKind::UnexpectedEof);
    }
    std::uint64_t significand = 0;
    // Digits of the significand, and how many of them are leading zeros
    // (only a fraction after "0." can have them).
    std::int64_t digits = 0;
    std::int64_t leading_zeros = 0;
    const unsigned char first = *p++;
    if (first >= '1' && first <= '9') {
        significand = first - '0';
        const unsigned char* run = p;
        p = read_digits(p, end, &significand);
        digits = 1 + (p - run);
    } else if (first == '0') {
        digits = 1;
        leading_zeros = 1;
    } else {
        return stop(p, DecodeErrorKind::ExpectedDigit);
    }
    std::int64_t exponent = 0;
    bool integral = true;
    if (p != end && *p == '.') {
        integral = false;
        ++p;
        if (p == end) return stop(p, DecodeErrorKind::UnexpectedEof);
        if (!is_digit(*p)) return stop(p + 1, DecodeErrorKind::ExpectedDigit);
        const unsigned char* fraction = p;
        if (significand == 0) {
            while (p != end && *p == '0') ++p;
            leading_zeros += p - fraction;
        }
        p = read_digits(p, end, &significand);
        digits += p - fraction;
        exponent = -(p - fraction);
    }
    // More than 19 significant digits: the significand has wrapped and only
    // the text itself is exact.
    bool exact = digits - leading_zeros <= 19;
    if (p != end && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        if (p == end) return stop(p, DecodeErrorKind::UnexpectedEof);
        bool exponent_negative = false;
        if (*p == '+' || *p == '-') {
            exponent_negative = *p == '-';
            ++p;
            if (p == end) return stop(p, DecodeErrorKind::UnexpectedEof);
        }
        if (!is_digit(*p)) return stop(p + 1, DecodeErrorKind::ExpectedDigit);
        const unsigned char* run = p;
        std::uint64_t written = 0;
        p = read_digits(p, end, &written);
        // Past seven digits the accumulated value may have wrapped: the text
        // is then left to the full conversion, and the exponent is not used.
        if (p - run > 7) {
            exact = false;
        } else {
            const auto magnitude = static_cast<std::int64_t>(written);  // below 10^7
            exponent += exponent_negative ? -magnitude : magnitude;
        }
    }
    cursor.next = p;
    text->begin = begin;
    text->length = static_cast<std::size_t>(p - begin);
    text->negative = negative;
    text->integral = integral;
    text->significand = significand;
    text->exponent = exponent;
    text->exact = exact;
    return true;
}

bool decimal_to_double(const NumberText& text, double* value) noexcept {
    // When the significand and the power of ten are both exact doubles, one
    // IEEE multiplication or division rounds the exact quotient correctly.
    if (text.exact && text.significand <= kExactSignificandMax && text.exponent >= -22 && text.exponent <= 22) {
        double result = static_cast<double>(text.significand);
        result = text.exponent < 0 ? result / kExactPowers[-text.exponent] : result * kExactPowers[text.exponent];
        *value = text.negative ? -result : result;
        return true;
    }
    if (text.exact && bracketed_to_double(text.significand, text.exponent, value)) {
        if (text.negative) *value = -*value;
        return true;
    }
    const char* begin = reinterpret_cast<const char*>(text.begin);
    const auto result = std::from_chars(begin, begin + text.length, *value);
    if (result.ec == std::errc::result_out_of_range) {
        if (overflowed(text)) return false;
        *value = text.negative ? -0.0 : 0.0;
        return true;
    }
    if (result.ec != std::errc() || result.ptr != begin + text.length) return false;
    return std::isfinite(*value);
}

namespace {

// Builds an int of at most 19 digits, whose value the scan holds exactly:
// every such value fits in an unsigned 64-bit integer, and a negative one
// down to -2^63 in a signed. Below 2^63 the signed conversion is the
// interpreter's shorter path.
constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;

PyObject* small_integer(std::uint64_t magnitude, bool negative, Failure* failure, CollectorPause& collector) noexcept {
    if (magnitude < kMostNegative) {
        const auto value = static_cast<long long>(magnitude);
        return made(PyLong_FromLongLong(negative ? -value : value), failure, collector);
    }
    if (!negative) return made(PyLong_FromUnsignedLongLong(magnitude), failure, collector);
    return made(PyLong_FromLongLong(INT64_MIN), failure, collector);  // exactly -2^63
}

// The number at the cursor in the shapes almost every document uses: at most
// 19 digits in all (leading zeros counted, so the significand never wraps),
// an exponent of at most four digits, and a value that the exact or the
// bracketed conversion decides. The scan and the conversion run in one pass,
// with nothing written to a NumberText. Anything else (a grammar fault, the
// input ending inside the number, a longer text) makes no change to the
// cursor and returns false: the caller then scans the text anew with the
// full scanner, which reports faults where they are.
inline bool quick_number(InputCursor& cursor, PyObject** value, Failure* failure, CollectorPause& collector) noexcept {
    const unsigned char* p = cursor.next;
    const unsigned char* const end = cursor.end;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    if (p == end) return false;
    std::uint64_t significand = static_cast<unsigned>(*p) - '0';
    if (significand > 9) return false;
    const unsigned char* const first = p++;
    // A leading zero stands alone; otherwise further integer digits are
    // read eight at a time, once there is a second one.
    if (significand != 0 && p != end && is_digit(*p)) p = read_digits(p, end, &significand);
    std::int64_t digits = p - first;
    if (p == end || (*p != '.' && (*p | 0x20) != 'e')) {
        if (digits > 19 || (negative && significand > kMostNegative)) return false;
        cursor.next = p;
        *value = small_integer(significand, negative, failure, collector);
        return true;
    }
    std::int64_t exponent = 0;
    if (*p == '.') {
        ++p;
        if (p == end || !is_digit(*p)) return false;
        const unsigned char* const fraction = p;
        p = read_digits(p, end, &significand);
        digits += p - fraction;
        exponent = -(p - fraction);
    }
    if (p != end && (*p | 0x20) == 'e') {
        ++p;
        if (p == end) return false;
        const bool exponent_negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        std::int64_t written = 0;
        const unsigned char* const run = p;
        while (p != end && is_digit(*p) && p - run < 5) written = written * 10 + (*p++ - '0');
        if (p == run || p - run > 4) return false;
        exponent += exponent_negative ? -written : written;
    }
    if (digits > 19) return false;
    double result;
    if (significand <= kExactSignificandMax && exponent >= -22 && exponent <= 22) {
        result = static_cast<double>(significand);
        result = exponent < 0 ? result / kExactPowers[-exponent] : result * kExactPowers[exponent];
    } else if (!bracketed_to_double(significand, exponent, &result)) {
        return false;
    }
    cursor.next = p;
    *value = made(PyFloat_FromDouble(negative ? -result : result), failure, collector);
    return true;
}

}  // namespace

PyObject* parse_number(InputCursor& cursor, Failure* failure, CollectorPause& collector) noexcept {
    PyObject* quick = nullptr;
    if (quick_number(cursor, &quick, failure, collector)) return quick;
    NumberText text;
    if (!scan_number(cursor, &text, failure)) return nullptr;
    if (!text.integral) {
        double value;
        if (!decimal_to_double(text, &value)) {
            Failure::fail(failure, DecodeErrorKind::InvalidNumber);
            return nullptr;
        }
        return made(PyFloat_FromDouble(value), failure, collector);
    }
    if (text.exact && (!text.negative || text.significand <= kMostNegative)) {
        return small_integer(text.significand, text.negative, failure, collector);
    }
    if (text.exact) return large_integer(text, failure, collector);
    // Twenty digits may still fit in an unsigned 64-bit integer.
    if (!text.negative && text.length == 20) {
        std::uint64_t value = 0;
        for (const unsigned char* digit = text.begin; digit != text.begin + text.length; ++digit) {
            if (multiply_overflows(value, std::uint64_t{10}, &value) ||
                add_overflows(value, static_cast<std::uint64_t>(*digit - '0'), &value)) {
                return large_integer(text, failure, collector);
            }
        }
        return made(PyLong_FromUnsignedLongLong(value), failure, collector);
    }
    return large_integer(text, failure, collector);
}

bool validate_number(InputCursor& cursor, Failure* failure) noexcept {
    NumberText text;
    if (!scan_number(cursor, &text, failure)) return false;
    if (text.integral) return true;
    double value;
    if (!decimal_to_double(text, &value)) return fail(failure, DecodeErrorKind::InvalidNumber);
    return true;
}

}  // namespace merlux::de
