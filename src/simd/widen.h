// ASCII bytes widened to the characters of a str, sixteen at a time, for the
// decoder's UTF-8 to str conversion: mostly-ASCII text with a few wider
// characters then costs one step per sixteen ASCII bytes.
//
// widen_ascii_16_portable is the reference form, byte by byte.
// widen_ascii_16 is the form the decoder calls, with SSE2 on x86-64; it must
// return and store exactly what the reference form does. kWidenIsVector says
// whether a vector form is built: the decoder takes sixteen-byte steps only
// then, and eight-byte words otherwise.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/byte_scanner.h"  // the choice of vector form and its headers

namespace merlux::simd {

// The number of ASCII bytes (below 0x80) that start the 16 bytes at `bytes`
// (all readable). When it is 16, the sixteen bytes are stored at out[0, 16) as
// characters of type Char (one, two or four bytes wide, zero-extended);
// otherwise nothing is stored, and the caller takes the bytes itself.
template <typename Char>
inline unsigned widen_ascii_16_portable(const unsigned char* bytes, Char* out) noexcept {
    for (unsigned k = 0; k < 16; ++k) {
        if (bytes[k] >= 0x80) return k;
    }
    for (unsigned k = 0; k < 16; ++k) out[k] = static_cast<Char>(bytes[k]);
    return 16;
}

#if defined(__SSE2__)

inline constexpr bool kWidenIsVector = true;

namespace detail {

// Sixteen ASCII bytes as sixteen characters of the str's width.
template <typename Char>
inline void widen_16(__m128i block, Char* out) noexcept {
    if constexpr (sizeof(Char) == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    } else {
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_unpacklo_epi8(block, zero);
        const __m128i high = _mm_unpackhi_epi8(block, zero);
        if constexpr (sizeof(Char) == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), high);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(high, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(high, zero));
        }
    }
}

}  // namespace detail

// Inline: the decoder's loop runs it once per sixteen bytes of text.
template <typename Char>
inline unsigned widen_ascii_16(const unsigned char* bytes, Char* out) noexcept {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (high == 0) {
        detail::widen_16(block, out);
        return 16;
    }
    return static_cast<unsigned>(std::countr_zero(high));
}

#else

inline constexpr bool kWidenIsVector = false;

template <typename Char>
inline unsigned widen_ascii_16(const unsigned char* bytes, Char* out) noexcept {
    return widen_ascii_16_portable(bytes, out);
}

#endif

}  // namespace merlux::simd
