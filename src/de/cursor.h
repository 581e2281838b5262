// The decoder's read position.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace merlux::de {

// The next unread byte and the end of the input. A failure's position is the
// number of bytes before the stop point: `offset()` at the moment the step
// that failed returned. Both parsers only ever move forward.
struct InputCursor {
    const unsigned char* next;
    const unsigned char* end;
    const unsigned char* start;

    bool empty() const noexcept { return next == end; }
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end - next); }
    std::size_t offset() const noexcept { return static_cast<std::size_t>(next - start); }
    unsigned char peek() const noexcept { return *next; }
};

// JSON whitespace is exactly space, tab, line feed and carriage return. With
// d = byte - 9 the four are d = 0, 1, 4 and 23: one range test and a bit mask.
inline constexpr std::uint32_t kWhitespaceMask = (1u << 0) | (1u << 1) | (1u << 4) | (1u << 23);

inline bool is_whitespace(unsigned char byte) noexcept {
    const unsigned distance = static_cast<unsigned>(byte) - 9u;
    return distance <= 23u && ((kWhitespaceMask >> distance) & 1u) != 0;
}

// How many of the bytes from `bytes` on, up to 16 (all readable), are spaces.
inline std::size_t leading_spaces_16(const unsigned char* bytes) noexcept {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
    return static_cast<std::size_t>(std::countr_zero(~spaces | 0x10000u));
#else
    // A lane of word ^ spaces is zero exactly where the byte is a space.
    for (std::size_t half = 0; half < 16; half += 8) {
        const std::uint64_t word = load_little_endian<std::uint64_t>(bytes + half);
        const std::uint64_t others = word ^ 0x2020202020202020ULL;
        if (others != 0) return half + static_cast<std::size_t>(std::countr_zero(others)) / 8;
    }
    return 16;
#endif
}

// Runs of whitespace: indentation is mostly spaces after a line feed, taken
// sixteen at a time, the exact count of each block in one step.
inline void skip_whitespace_run(InputCursor& cursor) noexcept {
    while (cursor.next != cursor.end && is_whitespace(*cursor.next)) {
        ++cursor.next;
        while (cursor.end - cursor.next >= 16) {
            const std::size_t spaces = leading_spaces_16(cursor.next);
            cursor.next += spaces;
            if (spaces < 16) break;
        }
    }
}

inline void skip_whitespace(InputCursor& cursor) noexcept {
    // Most values follow their separator directly: test for that first.
    if (cursor.next != cursor.end && *cursor.next <= ' ') skip_whitespace_run(cursor);
}

}  // namespace merlux::de
