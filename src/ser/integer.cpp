#include "ser/integer.h"

#include <array>
#include <climits>
#include <cstring>

#include "errors.h"

namespace merlux::ser {
namespace {

// kPowersOfTen[d] = 10^d for d in [0, 19]; 10^19 is the largest power of ten
// below 2^64 (10^20 > 2^64 - 1 = 18446744073709551615).
constexpr std::array<std::uint64_t, kMaxU64Digits> kPowersOfTen = [] {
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

// "00", "01", ..., "99": one division by 100 yields two digits, halving the
// divisions of the digit loop.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Smallest d with n < 10^d, or 20 when n >= 10^19. Most integers in JSON are
// short, so the count starts from the small end.
unsigned decimal_length(std::uint64_t n) noexcept {
    unsigned digits = 1;
    while (digits < kMaxU64Digits && n >= kPowersOfTen[digits]) ++digits;
    return digits;
}

// Fills out[0, digits) with the decimal of n, least significant digit last.
void fill_digits(unsigned char* out, std::uint64_t n, unsigned digits) noexcept {
    unsigned char* end = out + digits;
    while (n >= 100) {
        const unsigned pair = static_cast<unsigned>(n % 100);
        n /= 100;
        end -= 2;
        std::memcpy(end, &kDigitPairs[2 * pair], 2);
    }
    if (n >= 10) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[2 * n], 2);
    } else {
        *--end = static_cast<unsigned char>('0' + n);
    }
}

// Beyond both 64-bit ranges: the interpreter's text of the value. For an int
// subclass str() may run Python code, so its failure is taken over as a
// Python error (an InternalFailure raised there is resumed, not passed on).
CapturedError write_text_of(OutputBuffer& output, PyObject* value) {
    Owned text = Owned::steal(PyObject_Str(value));
    if (!text) return take_over_python_error();
    Py_ssize_t length = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (bytes == nullptr) return CapturedError::fetch();
    if (!output.append(bytes, static_cast<std::size_t>(length))) return out_of_memory();
    return CapturedError();
}

}  // namespace

bool write_u64(OutputBuffer& output, std::uint64_t n) noexcept {
    if (!output.reserve(kMaxU64Digits)) return false;
    const unsigned digits = decimal_length(n);
    fill_digits(output.writable(), n, digits);
    output.advance(digits);
    return true;
}

CapturedError write_integer(OutputBuffer& output, PyObject* value) {
    // The overflow-reporting conversion reads the digits of an int or int
    // subclass directly (no __index__) and, unlike PyLong_AsLongLong, raises
    // nothing when the value is out of range, so the common paths never set
    // and clear an exception.
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
        if (signed_value == -1 && PyErr_Occurred()) return CapturedError::fetch();
        if (signed_value >= 0) {
            if (!write_u64(output, static_cast<std::uint64_t>(signed_value))) return out_of_memory();
            return CapturedError();
        }
        if (!output.reserve(1 + kMaxU64Digits)) return out_of_memory();
        output.put('-');
        // Two's-complement negation in unsigned arithmetic: exact for -2^63,
        // whose magnitude has no signed 64-bit form.
        const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(signed_value);
        if (!write_u64(output, magnitude)) return out_of_memory();
        return CapturedError();
    }
    if (overflow > 0) {
        // 2^63 to 2^64 - 1 still has a 64-bit form. The all-ones result is a
        // failure only when an exception is pending.
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value);
        if (unsigned_value != ULLONG_MAX || !PyErr_Occurred()) {
            if (!write_u64(output, unsigned_value)) return out_of_memory();
            return CapturedError();
        }
        PyErr_Clear();
    }
    return write_text_of(output, value);
}

}  // namespace merlux::ser
