// Test driver for the byte scanner, built without Python by
// tests/test_scanner.py: the vector form, the portable form and a direct
// definition of the contract must agree on every range tried, and the
// copying form must copy exactly a plain prefix at least as long; the
// 16-byte test must find exactly the first stop byte. The UTF-8
// survey's vector and portable forms must agree on random bytes of any value,
// some ranges long enough for the vector form's counters to be folded.
//
//   scanner_driver SEED COUNT
// prints "checked N mismatches M" and one line per mismatch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "simd/byte_scanner.h"
#include "simd/utf8_survey.h"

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
