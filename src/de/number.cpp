#include "de/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace merlux::de {
namespace {

inline bool is_digit(unsigned char byte) noexcept { return static_cast<unsigned char>(byte - '0') < 10; }

inline void skip_digits(InputCursor& cursor) noexcept {
    while (cursor.next != cursor.end && is_digit(*cursor.next)) ++cursor.next;
}

inline bool fail(DecodeFailure* failure, DecodeErrorKind kind) noexcept {
    failure->kind = kind;
    return false;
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

PyObject* large_integer(const NumberText& text, DecodeFailure* failure) noexcept {
    Owned digits = Owned::steal(PyUnicode_FromStringAndSize(
        reinterpret_cast<const char*>(text.begin), static_cast<Py_ssize_t>(text.length)));
    if (!digits) {
        failure->kind = DecodeErrorKind::PythonError;
        failure->error = api_call_failed();
        failure->located = false;
        return nullptr;
    }
    // int(str): the interpreter's own conversion, with its limit on digits.
    PyObject* value = PyLong_FromUnicodeObject(digits.get(), 10);
    if (value == nullptr) {
        failure->kind = DecodeErrorKind::PythonError;
        failure->error = CapturedError::fetch();
    }
    return value;
}

PyObject* made(PyObject* value, DecodeFailure* failure) noexcept {
    if (value == nullptr) {
        failure->kind = DecodeErrorKind::PythonError;
        failure->error = api_call_failed();
        failure->located = false;
    }
    return value;
}

}  // namespace

bool scan_number(InputCursor& cursor, NumberText* text, DecodeFailure* failure) noexcept {
    const unsigned char* begin = cursor.next;
    bool negative = false;
    if (*cursor.next == '-') {
        negative = true;
        ++cursor.next;
        if (cursor.empty()) return fail(failure, DecodeErrorKind::UnexpectedEof);
    }
    const unsigned char first = *cursor.next++;
    if (first >= '1' && first <= '9') {
        skip_digits(cursor);
    } else if (first != '0') {
        return fail(failure, DecodeErrorKind::ExpectedDigit);
    }
    bool integral = true;
    if (!cursor.empty() && *cursor.next == '.') {
        integral = false;
        ++cursor.next;
        if (cursor.empty()) return fail(failure, DecodeErrorKind::UnexpectedEof);
        if (!is_digit(*cursor.next++)) return fail(failure, DecodeErrorKind::ExpectedDigit);
        skip_digits(cursor);
    }
    if (!cursor.empty() && (*cursor.next == 'e' || *cursor.next == 'E')) {
        integral = false;
        ++cursor.next;
        if (cursor.empty()) return fail(failure, DecodeErrorKind::UnexpectedEof);
        if (*cursor.next == '+' || *cursor.next == '-') {
            ++cursor.next;
            if (cursor.empty()) return fail(failure, DecodeErrorKind::UnexpectedEof);
        }
        if (!is_digit(*cursor.next++)) return fail(failure, DecodeErrorKind::ExpectedDigit);
        skip_digits(cursor);
    }
    text->begin = begin;
    text->length = static_cast<std::size_t>(cursor.next - begin);
    text->negative = negative;
    text->integral = integral;
    return true;
}

bool decimal_to_double(const NumberText& text, double* value) noexcept {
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

PyObject* parse_number(InputCursor& cursor, DecodeFailure* failure) noexcept {
    NumberText text;
    if (!scan_number(cursor, &text, failure)) return nullptr;
    if (!text.integral) {
        double value;
        if (!decimal_to_double(text, &value)) {
            failure->kind = DecodeErrorKind::InvalidNumber;
            return nullptr;
        }
        return made(PyFloat_FromDouble(value), failure);
    }
    const unsigned char* digit = text.begin;
    const unsigned char* end = text.begin + text.length;
    if (text.negative) {
        ++digit;
        // Built downwards so that -9223372036854775808 is reachable. Up to 18
        // digits no step can overflow; longer texts check every step.
        std::int64_t value = 0;
        if (text.length <= 19) {
            for (; digit != end; ++digit) value = value * 10 - (*digit - '0');
            return made(PyLong_FromLongLong(value), failure);
        }
        for (; digit != end; ++digit) {
            if (__builtin_mul_overflow(value, 10, &value) ||
                __builtin_sub_overflow(value, static_cast<std::int64_t>(*digit - '0'), &value)) {
                return large_integer(text, failure);
            }
        }
        return made(PyLong_FromLongLong(value), failure);
    }
    // Up to 19 digits fit in an unsigned 64-bit value without a check.
    std::uint64_t value = 0;
    if (text.length <= 19) {
        for (; digit != end; ++digit) value = value * 10 + static_cast<std::uint64_t>(*digit - '0');
        return made(PyLong_FromUnsignedLongLong(value), failure);
    }
    for (; digit != end; ++digit) {
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(*digit - '0'), &value)) {
            return large_integer(text, failure);
        }
    }
    return made(PyLong_FromUnsignedLongLong(value), failure);
}

bool validate_number(InputCursor& cursor, DecodeFailure* failure) noexcept {
    NumberText text;
    if (!scan_number(cursor, &text, failure)) return false;
    if (text.integral) return true;
    double value;
    if (!decimal_to_double(text, &value)) return fail(failure, DecodeErrorKind::InvalidNumber);
    return true;
}

}  // namespace merlux::de
