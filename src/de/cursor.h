// The decoder's read position.
#pragma once

#include <cstddef>
#include <cstdint>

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

inline void skip_whitespace(InputCursor& cursor) noexcept {
    // Most values follow their separator directly: test for that first.
    while (cursor.next != cursor.end && *cursor.next <= ' ' && is_whitespace(*cursor.next)) {
        ++cursor.next;
    }
}

}  // namespace merlux::de
