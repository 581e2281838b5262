#include "simd/byte_scanner.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace merlux::simd {

#if defined(__SSE2__)

// Per 16-byte block, one mask of stop bytes: equal to '"', equal to '\\', or
// below 0x20, tested as max(byte, 0x1F) == 0x1F because SSE2 compares only
// signed bytes. The first stop byte f gives k = f rounded down to a multiple
// of four, exactly the portable form's answer. What is left after the last
// whole block goes to the portable form; blocks start at multiples of 16, so
// its answer, offset by the block start, keeps the same contract.
PlainRun scan_run(const unsigned char* bytes, std::size_t length) noexcept {
    const __m128i quote = _mm_set1_epi8(0x22);
    const __m128i backslash = _mm_set1_epi8(0x5C);
    const __m128i control_max = _mm_set1_epi8(0x1F);
    std::size_t block = 0;
    unsigned high = 0;
    while (length - block >= 16) {
        const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + block));
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(word, quote), _mm_cmpeq_epi8(word, backslash)),
            _mm_cmpeq_epi8(_mm_max_epu8(word, control_max), control_max));
        const unsigned stop_bits = static_cast<unsigned>(_mm_movemask_epi8(stops));
        const unsigned high_bits = static_cast<unsigned>(_mm_movemask_epi8(word));
        if (stop_bits != 0) {
            const unsigned k = static_cast<unsigned>(std::countr_zero(stop_bits)) & ~3u;
            high |= high_bits & ((1u << k) - 1u);
            return {block + k, high == 0};
        }
        high |= high_bits;
        block += 16;
    }
    const PlainRun tail = scan_portable_run(bytes + block, length - block);
    return {block + tail.length, high == 0 && tail.ascii};
}

std::size_t copy_plain(unsigned char* out, const unsigned char* bytes, std::size_t length) noexcept {
    const __m128i quote = _mm_set1_epi8(0x22);
    const __m128i backslash = _mm_set1_epi8(0x5C);
    const __m128i control_max = _mm_set1_epi8(0x1F);
    std::size_t offset = 0;
    while (length - offset >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + offset));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + offset), block);
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
            _mm_cmpeq_epi8(_mm_max_epu8(block, control_max), control_max));
        const unsigned stop_bits = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (stop_bits != 0) return offset + static_cast<unsigned>(std::countr_zero(stop_bits));
        offset += 16;
    }
    const std::size_t tail = scan_portable(bytes + offset, length - offset);
    std::memcpy(out + offset, bytes + offset, tail);
    return offset + tail;
}

#elif defined(MERLUX_NEON)

// The same contract with NEON on AArch64. NEON has no movemask: the byte
// masks are narrowed to four bits per byte (detail::nibble_mask), so the
// first flagged byte is the count of trailing zero bits over four.
PlainRun scan_run(const unsigned char* bytes, std::size_t length) noexcept {
    std::size_t block = 0;
    bool high = false;
    while (length - block >= 16) {
        const uint8x16_t word = vld1q_u8(bytes + block);
        const std::uint64_t stop_bits = detail::nibble_mask(detail::stop_bytes(word));
        const std::uint64_t high_bits = detail::nibble_mask(vcgeq_u8(word, vdupq_n_u8(0x80)));
        if (stop_bits != 0) {
            const unsigned k = (static_cast<unsigned>(std::countr_zero(stop_bits)) / 4) & ~3u;
            const std::uint64_t before = k == 0 ? 0 : high_bits & ((std::uint64_t{1} << (4 * k)) - 1);
            return {block + k, !high && before == 0};
        }
        high = high || high_bits != 0;
        block += 16;
    }
    const PlainRun tail = scan_portable_run(bytes + block, length - block);
    return {block + tail.length, !high && tail.ascii};
}

std::size_t copy_plain(unsigned char* out, const unsigned char* bytes, std::size_t length) noexcept {
    std::size_t offset = 0;
    while (length - offset >= 16) {
        const uint8x16_t block = vld1q_u8(bytes + offset);
        vst1q_u8(out + offset, block);
        const std::uint64_t stop_bits = detail::nibble_mask(detail::stop_bytes(block));
        if (stop_bits != 0) return offset + static_cast<unsigned>(std::countr_zero(stop_bits)) / 4;
        offset += 16;
    }
    const std::size_t tail = scan_portable(bytes + offset, length - offset);
    std::memcpy(out + offset, bytes + offset, tail);
    return offset + tail;
}

#else

std::size_t copy_plain(unsigned char* out, const unsigned char* bytes, std::size_t length) noexcept {
    const std::size_t offset = scan_portable(bytes, length);
    std::memcpy(out, bytes, offset);
    return offset;
}

PlainRun scan_run(const unsigned char* bytes, std::size_t length) noexcept {
    return scan_portable_run(bytes, length);
}

#endif

}  // namespace merlux::simd
