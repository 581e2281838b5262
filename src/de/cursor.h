// The decoder's read position.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/spaces.h"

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

// Runs of whitespace: indentation is mostly spaces after a line feed, taken
// sixteen at a time, the exact count of each block in one step.
inline void skip_whitespace_run(InputCursor& cursor) noexcept {
    while (cursor.next != cursor.end && is_whitespace(*cursor.next)) {
        ++cursor.next;
        // One space after a comma or a colon is the commonest run of all:
        // it ends here, without the block count.
        if (cursor.next != cursor.end && *cursor.next > ' ') return;
        while (cursor.end - cursor.next >= 16) {
            const std::size_t spaces = simd::leading_spaces_16(cursor.next);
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
