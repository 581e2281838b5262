#include "simd/utf8_survey.h"

#include "simd/byte_scanner.h"  // the choice of vector form and its headers

namespace merlux::simd {

#if defined(__SSE2__)

Utf8Survey survey_utf8(const unsigned char* bytes, std::size_t length) noexcept {
    // Continuation bytes are exactly the bytes below -64 when read as signed.
    // Each block's comparison mask (-1 per hit) is subtracted from per-lane
    // byte counters, which are folded into a 64-bit total with psadbw before
    // any lane could pass 255.
    const __m128i below = _mm_set1_epi8(-64);
    const __m128i zero = _mm_setzero_si128();
    __m128i largest = zero;
    __m128i total = zero;
    std::size_t i = 0;
    while (length - i >= 16) {
        __m128i counters = zero;
        const std::size_t stop = length - i >= 16 * 255 ? i + 16 * 255 : i + ((length - i) & ~std::size_t{15});
        for (; i < stop; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            counters = _mm_sub_epi8(counters, _mm_cmplt_epi8(block, below));
            largest = _mm_max_epu8(largest, block);
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(counters, zero));
    }
    // Fold the sixteen lanes of the maximum into one.
    largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 8));
    largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 4));
    largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 2));
    largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 1));
    Utf8Survey tail = survey_utf8_portable(bytes + i, length - i);
    const std::size_t counted = static_cast<std::size_t>(_mm_cvtsi128_si64(total)) +
                                static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    const unsigned char vector_largest = static_cast<unsigned char>(_mm_cvtsi128_si32(largest) & 0xFF);
    return {counted + tail.continuation_bytes, vector_largest > tail.largest ? vector_largest : tail.largest};
}

#elif defined(MERLUX_NEON)

Utf8Survey survey_utf8(const unsigned char* bytes, std::size_t length) noexcept {
    // Per-lane counters of continuation bytes (10xxxxxx), folded with a
    // widening horizontal add before any lane could pass 255.
    uint8x16_t largest = vdupq_n_u8(0);
    std::size_t counted = 0;
    std::size_t i = 0;
    while (length - i >= 16) {
        uint8x16_t counters = vdupq_n_u8(0);
        const std::size_t stop = length - i >= 16 * 255 ? i + 16 * 255 : i + ((length - i) & ~std::size_t{15});
        for (; i < stop; i += 16) {
            const uint8x16_t block = vld1q_u8(bytes + i);
            const uint8x16_t continuation = vceqq_u8(vandq_u8(block, vdupq_n_u8(0xC0)), vdupq_n_u8(0x80));
            counters = vsubq_u8(counters, continuation);
            largest = vmaxq_u8(largest, block);
        }
        counted += vaddlvq_u8(counters);
    }
    const Utf8Survey tail = survey_utf8_portable(bytes + i, length - i);
    const unsigned char vector_largest = vmaxvq_u8(largest);
    return {counted + tail.continuation_bytes, vector_largest > tail.largest ? vector_largest : tail.largest};
}

#else

Utf8Survey survey_utf8(const unsigned char* bytes, std::size_t length) noexcept {
    return survey_utf8_portable(bytes, length);
}

#endif

}  // namespace merlux::simd
