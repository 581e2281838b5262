// Test driver for the word-at-a-time number code, built without Python by
// tests/test_loads_numbers.py (natively, and for other byte orders under
// emulation):
//   - read_digits (src/de/digit_run.h) must end a run where a byte-by-byte
//     reading ends it and accumulate the same value modulo 2^64, for runs of
//     any length at every alignment, followed by any byte;
//   - leading_spaces_16 (src/simd/spaces.h) must count the leading spaces of
//     16 bytes exactly;
//   - the overflow checks (src/checked_arith.h) must agree with their
//     standard forms and with a 128-bit-free reference on edge values.
//
//   number_driver SEED COUNT
// prints "checked N mismatches M" and one line per mismatch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "checked_arith.h"
#include "de/cursor.h"
#include "de/digit_run.h"

namespace {

std::uint64_t state;

std::uint64_t next_random() {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

long mismatches = 0;

void check_digits(const unsigned char* bytes, std::size_t length) {
    std::uint64_t expected = 0;
    std::size_t end = 0;
    for (; end < length && bytes[end] >= '0' && bytes[end] <= '9'; ++end) expected = expected * 10 + (bytes[end] - '0');
    std::uint64_t value = 0;
    const unsigned char* stop = merlux::de::read_digits(bytes, bytes + length, &value);
    if (static_cast<std::size_t>(stop - bytes) != end || value != expected) {
        ++mismatches;
        std::printf("digits length %zu: end %zu value %llu, expected end %zu value %llu\n", length,
                    static_cast<std::size_t>(stop - bytes), static_cast<unsigned long long>(value), end,
                    static_cast<unsigned long long>(expected));
    }
}

void check_spaces(const unsigned char* window) {
    std::size_t expected = 0;
    while (expected < 16 && window[expected] == ' ') ++expected;
    const std::size_t counted = merlux::simd::leading_spaces_16(window);
    if (counted != expected) {
        ++mismatches;
        std::printf("leading_spaces_16: %zu, expected %zu\n", counted, expected);
    }
}

// The exact sum and product of two 64-bit values as 32-bit limbs, to decide
// overflow without the helpers under test.
bool sum_fits(std::uint64_t a, std::uint64_t b) { return b <= std::numeric_limits<std::uint64_t>::max() - a; }

bool product_fits(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_high = a >> 32, a_low = a & 0xFFFFFFFFu, b_high = b >> 32, b_low = b & 0xFFFFFFFFu;
    if (a_high != 0 && b_high != 0) return false;
    const std::uint64_t cross = a_high * b_low + a_low * b_high;  // one of the two terms is zero
    if (cross > 0xFFFFFFFFu) return false;
    const std::uint64_t low = a_low * b_low;
    return (cross << 32) <= std::numeric_limits<std::uint64_t>::max() - low;
}

void check_overflow(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0, sum_portable = 0, product = 0, product_portable = 0;
    const bool add = merlux::add_overflows(a, b, &sum);
    const bool add_portable = merlux::add_overflows_portable(a, b, &sum_portable);
    const bool multiply = merlux::multiply_overflows(a, b, &product);
    const bool multiply_portable = merlux::multiply_overflows_portable(a, b, &product_portable);
    if (add != !sum_fits(a, b) || add_portable != add || sum != a + b || sum_portable != a + b ||
        multiply != !product_fits(a, b) || multiply_portable != multiply || product != a * b ||
        product_portable != a * b) {
        ++mismatches;
        std::printf("overflow %llu, %llu: add %d/%d multiply %d/%d\n", static_cast<unsigned long long>(a),
                    static_cast<unsigned long long>(b), add, add_portable, multiply, multiply_portable);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    state = std::strtoull(argv[1], nullptr, 10);
    const long count = std::strtol(argv[2], nullptr, 10);
    // Bytes that end a run: next to '0' and '9' on either side, and the
    // characters that follow digits in JSON.
    static const unsigned char enders[] = {'/', ':', '.', 'e', 'E', ',', ']', '}', ' ', 0x00, 0x80, 0xFF, 0xB0, 0xB9};
    static const unsigned char plain[] = {'a', ' ', '"', '\\', '\n', 0x80, 0xFF};
    for (long n = 0; n < count; ++n) {
        const std::size_t digits = next_random() % 40;
        std::vector<unsigned char> storage(digits + 32);
        unsigned char* bytes = storage.data() + next_random() % 8;
        for (std::size_t i = 0; i < digits; ++i) bytes[i] = static_cast<unsigned char>('0' + next_random() % 10);
        std::size_t length = digits;
        if (next_random() % 4 != 0) {
            bytes[length++] = enders[next_random() % sizeof enders];
            for (std::uint64_t more = next_random() % 12; more > 0; --more) bytes[length++] = static_cast<unsigned char>(next_random());
        }
        check_digits(bytes, length);

        unsigned char window[16];
        const std::size_t spaces = next_random() % 17;
        for (std::size_t i = 0; i < 16; ++i) {
            window[i] = i < spaces ? ' ' : plain[next_random() % sizeof plain];
        }
        check_spaces(window);
    }
    // Edge values around every power of two and their neighbours, then random pairs.
    std::vector<std::uint64_t> edges = {0, 1, 2, 9, 10, 0xFFFFFFFFu, 0x100000000u, 1844674407370955161u,
                                        1844674407370955162u, std::numeric_limits<std::uint64_t>::max()};
    for (int bit = 0; bit < 64; ++bit) {
        const std::uint64_t power = std::uint64_t{1} << bit;
        edges.insert(edges.end(), {power - 1, power, power + 1});
    }
    for (const std::uint64_t a : edges) {
        for (const std::uint64_t b : edges) check_overflow(a, b);
    }
    for (long n = 0; n < count; ++n) {
        const std::uint64_t a = next_random() >> (next_random() % 64);
        const std::uint64_t b = next_random() >> (next_random() % 64);
        check_overflow(a, b);
    }
    std::printf("checked %ld mismatches %ld\n", count, mismatches);
    return mismatches == 0 ? 0 : 1;
}
