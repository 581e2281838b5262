// The output of one dumps call.
//
// The encoder writes into a ByteBuffer on the interpreter's allocator: it
// starts without storage, reserves max(2 * capacity, length + m, 8) when a
// writer asks for m bytes, and is copied once into the result bytes object.
// Every writer reserves its whole need up front and then stores through a raw
// pointer, so a value costs one capacity check unless it needs escapes.
#pragma once

#include <cstddef>

#include "growable.h"

namespace merlux::ser {

using OutputBuffer = ByteBuffer;

// Appends a fixed text (a string literal without its terminating zero).
// False when the buffer could not grow.
template <std::size_t N>
[[nodiscard]] inline bool append_literal(OutputBuffer& output, const char (&text)[N]) noexcept {
    static_assert(N > 1, "a literal of at least one byte");
    return output.append(text, N - 1);
}

}  // namespace merlux::ser
