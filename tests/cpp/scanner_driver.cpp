// Test driver for the byte scanner, built without Python by
// tests/test_scanner.py: the vector form, the portable form and a direct
// definition of the contract must agree on every range tried, and the
// copying form must copy exactly a plain prefix at least as long; the
// 16-byte test must find exactly the first stop byte. The UTF-8
// survey's vector and portable forms must agree on random bytes of any value,
// some ranges long enough for the vector form's counters to be folded. The
// count of leading spaces and the ASCII widening must return (and store)
// exactly what their portable forms and a direct definition do.
//
//   scanner_driver SEED COUNT
// prints "checked N mismatches M" and one line per mismatch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "simd/byte_scanner.h"
#include "simd/spaces.h"
#include "simd/utf8_survey.h"
#include "simd/widen.h"

namespace {

std::uint64_t state;

std::uint64_t next_random() {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

bool is_stop(unsigned char byte) { return byte < 0x20 || byte == 0x22 || byte == 0x5C; }

// k = 4 * floor(f / 4), f the first stop byte or the length; ASCII over [0, k).
merlux::simd::PlainRun direct(const unsigned char* bytes, std::size_t length) {
    std::size_t first = 0;
    while (first < length && !is_stop(bytes[first])) ++first;
    const std::size_t k = first & ~static_cast<std::size_t>(3);
    bool ascii = true;
    for (std::size_t i = 0; i < k; ++i) ascii = ascii && bytes[i] < 0x80;
    return {k, ascii};
}

// widen_ascii_16 at one character width: the vector and portable forms
// return the count of leading ASCII bytes and store the sixteen characters
// exactly when all are ASCII, and nothing otherwise.
template <typename Char>
bool widen_agrees(const unsigned char* window) {
    unsigned ascii = 0;
    while (ascii < 16 && window[ascii] < 0x80) ++ascii;
    Char vector_out[16];
    Char portable_out[16];
    for (unsigned k = 0; k < 16; ++k) vector_out[k] = portable_out[k] = static_cast<Char>(0xEE);
    const unsigned vector = merlux::simd::widen_ascii_16(window, vector_out);
    const unsigned portable = merlux::simd::widen_ascii_16_portable(window, portable_out);
    bool ok = vector == ascii && portable == ascii;
    for (unsigned k = 0; k < 16; ++k) {
        const Char expected = ascii == 16 ? static_cast<Char>(window[k]) : static_cast<Char>(0xEE);
        ok = ok && vector_out[k] == expected && portable_out[k] == expected;
    }
    if (!ok) std::printf("widen_ascii_16 width %zu expected %u vector %u portable %u\n", sizeof(Char), ascii, vector, portable);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    state = std::strtoull(argv[1], nullptr, 10);
    const long count = std::strtol(argv[2], nullptr, 10);
    static const unsigned char plain[] = {'a', ' ', '/', 0x7F, 0x80, 0xC3, 0xFF, '0', 0x21, 0x23, 0x5B, 0x5D};
    static const unsigned char stops[] = {0x00, 0x1F, 0x0A, 0x22, 0x5C};
    long mismatches = 0;
    for (long n = 0; n < count; ++n) {
        const std::size_t length = next_random() % 80;
        // The range sits at every alignment of a larger buffer.
        std::vector<unsigned char> storage(length + 16);
        unsigned char* bytes = storage.data() + next_random() % 16;
        const bool ascii_only = next_random() % 2 == 0;
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char byte = plain[next_random() % sizeof plain];
            bytes[i] = ascii_only ? static_cast<unsigned char>(byte & 0x7F ? byte & 0x7F : 'a') : byte;
        }
        for (std::uint64_t stop_count = next_random() % 3; stop_count > 0 && length > 0; --stop_count) {
            bytes[next_random() % length] = stops[next_random() % sizeof stops];
        }
        const merlux::simd::PlainRun expected = direct(bytes, length);
        const merlux::simd::PlainRun portable = merlux::simd::scan_portable_run(bytes, length);
        const merlux::simd::PlainRun vector = merlux::simd::scan_run(bytes, length);
        // copy_plain: everything before its offset is plain and copied, and it
        // reaches at least as far as the scan.
        std::vector<unsigned char> copied(length + 16, 0xEE);
        const std::size_t taken = merlux::simd::copy_plain(copied.data(), bytes, length);
        bool copy_ok = taken <= length && taken >= expected.length;
        for (std::size_t i = 0; copy_ok && i < taken; ++i) copy_ok = !is_stop(bytes[i]) && copied[i] == bytes[i];
        if (!copy_ok) {
            ++mismatches;
            std::printf("copy_plain length %zu took %zu, scan %zu\n", length, taken, expected.length);
        }
        if (portable.length != expected.length || vector.length != expected.length ||
            portable.ascii != expected.ascii || vector.ascii != expected.ascii) {
            ++mismatches;
            std::printf("length %zu expected %zu/%d portable %zu/%d vector %zu/%d\n", length, expected.length,
                        expected.ascii, portable.length, portable.ascii, vector.length, vector.ascii);
        }
        // first_stop_16 on a 16-byte window of the same kind of bytes.
        unsigned char window[16];
        for (unsigned char& byte : window) byte = plain[next_random() % sizeof plain];
        for (std::uint64_t stop_count = next_random() % 3; stop_count > 0; --stop_count) {
            window[next_random() % 16] = stops[next_random() % sizeof stops];
        }
        std::size_t first = 0;
        bool window_ascii = true;
        for (; first < 16 && !is_stop(window[first]); ++first) window_ascii = window_ascii && window[first] < 0x80;
        const merlux::simd::PlainRun head = merlux::simd::first_stop_16(window);
        const merlux::simd::PlainRun head_portable = merlux::simd::first_stop_16_portable(window);
        if (head.length != first || head_portable.length != first || head.ascii != window_ascii ||
            head_portable.ascii != window_ascii) {
            ++mismatches;
            std::printf("first_stop_16 expected %zu/%d vector %zu/%d portable %zu/%d\n", first, window_ascii,
                        head.length, head.ascii, head_portable.length, head_portable.ascii);
        }
        // leading_spaces_16 on a window that starts with a run of spaces
        // (any length up to all 16) followed by any kind of byte, including
        // the other whitespace and a space with its top bit set.
        static const unsigned char after_spaces[] = {'\t', '\n', '\r', 0xA0, 'a', 0x00, 0xFF, 0x21, 0x1F};
        unsigned char spaces[16];
        const std::size_t run = next_random() % 17;
        for (std::size_t i = 0; i < 16; ++i) {
            spaces[i] = i < run || next_random() % 4 == 0 ? ' ' : after_spaces[next_random() % sizeof after_spaces];
        }
        std::size_t leading = 0;
        while (leading < 16 && spaces[leading] == ' ') ++leading;
        const std::size_t spaces_vector = merlux::simd::leading_spaces_16(spaces);
        const std::size_t spaces_portable = merlux::simd::leading_spaces_16_portable(spaces);
        if (spaces_vector != leading || spaces_portable != leading) {
            ++mismatches;
            std::printf("leading_spaces_16 expected %zu vector %zu portable %zu\n", leading, spaces_vector,
                        spaces_portable);
        }
        // widen_ascii_16 on ASCII windows, some with one or two bytes from
        // 0x80 up (0x80 itself, UTF-8 lead and continuation bytes, 0xFF).
        static const unsigned char high_bytes[] = {0x80, 0xBF, 0xC3, 0xE2, 0xF0, 0xFF};
        unsigned char text[16];
        for (unsigned char& byte : text) byte = static_cast<unsigned char>(next_random() % 0x80);
        for (std::uint64_t high_count = next_random() % 3; high_count > 0; --high_count) {
            text[next_random() % 16] = high_bytes[next_random() % sizeof high_bytes];
        }
        if (!widen_agrees<std::uint8_t>(text) || !widen_agrees<std::uint16_t>(text) ||
            !widen_agrees<std::uint32_t>(text)) {
            ++mismatches;
        }
        const std::size_t survey_length = n % 64 == 0 ? next_random() % 9000 : length;
        std::vector<unsigned char> survey_storage(survey_length + 16);
        unsigned char* survey_bytes = survey_storage.data() + next_random() % 16;
        for (std::size_t i = 0; i < survey_length; ++i) survey_bytes[i] = static_cast<unsigned char>(next_random());
        const merlux::simd::Utf8Survey survey = merlux::simd::survey_utf8(survey_bytes, survey_length);
        const merlux::simd::Utf8Survey reference = merlux::simd::survey_utf8_portable(survey_bytes, survey_length);
        if (survey.continuation_bytes != reference.continuation_bytes || survey.largest != reference.largest) {
            ++mismatches;
            std::printf("survey length %zu: %zu/%u, portable %zu/%u\n", survey_length, survey.continuation_bytes,
                        survey.largest, reference.continuation_bytes, reference.largest);
        }
    }
    std::printf("checked %ld mismatches %ld\n", count, mismatches);
    return mismatches == 0 ? 0 : 1;
}
