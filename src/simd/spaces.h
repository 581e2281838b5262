// Spaces at the start of a 16-byte block, for the decoder's whitespace skip:
// indentation is mostly spaces after a line feed, and one block's count in one
// step takes a run of them without a loop per byte.
//
// leading_spaces_16_portable is the reference form: two 64-bit words in plain
// integer arithmetic. leading_spaces_16 is the form the decoder calls, with
// SSE2 on x86-64; it must return exactly what the reference form returns.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/byte_order.h"
#include "simd/byte_scanner.h"  // the choice of vector form and its headers

namespace merlux::simd {

// How many of the bytes from `bytes` on, up to 16 (all readable), are spaces.
inline std::size_t leading_spaces_16_portable(const unsigned char* bytes) noexcept {
    // A lane of word ^ spaces is zero exactly where the byte is a space.
    for (std::size_t half = 0; half < 16; half += 8) {
        const std::uint64_t word = load_little_endian<std::uint64_t>(bytes + half);
        const std::uint64_t others = word ^ 0x2020202020202020ULL;
        if (others != 0) return half + static_cast<std::size_t>(std::countr_zero(others)) / 8;
    }
    return 16;
}

// The same count; inline, since the decoder asks for it between every two
// tokens of indented text.
inline std::size_t leading_spaces_16(const unsigned char* bytes) noexcept {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
    return static_cast<std::size_t>(std::countr_zero(~spaces | 0x10000u));
#else
    return leading_spaces_16_portable(bytes);
#endif
}

}  // namespace merlux::simd
