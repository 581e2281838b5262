// The shape both byte buffers share, as one concept.
//
// merlux has two byte buffers, for two different jobs: ByteBuffer
// (growable.h) is a call's scratch memory, and OutputBuffer
// (ser/output_buffer.h) is the bytes object that dumps returns, written in
// place. Each says why it is not the other. Their writers are the same
// either way: reserve the whole need once, store through a raw pointer,
// count what was stored. ByteBuffer and OutputBuffer both satisfy this
// concept (checked where each is defined), so a writer can take either.
#pragma once

#include <concepts>
#include <cstddef>

namespace merlux {

// reserve(n) makes room for at least n more bytes, false when the buffer
// cannot grow; writable() is the storage after the written bytes, valid up
// to the reserved amount and until the next reservation; advance(n) counts
// n bytes stored there; put(b) stores one byte after a reservation; push(b)
// and append(bytes, n) reserve and store, false when the buffer cannot grow;
// size() is the number of bytes written.
template <typename Buffer>
concept ReservingByteBuffer = requires(Buffer& buffer, const Buffer& written, std::size_t count,
                                       unsigned char byte, const void* bytes) {
    { buffer.reserve(count) } -> std::same_as<bool>;
    { buffer.writable() } -> std::same_as<unsigned char*>;
    { buffer.advance(count) } -> std::same_as<void>;
    { buffer.put(byte) } -> std::same_as<void>;
    { buffer.push(byte) } -> std::same_as<bool>;
    { buffer.append(bytes, count) } -> std::same_as<bool>;
    { written.size() } -> std::same_as<std::size_t>;
};

// Appends a fixed text (a string literal without its terminating zero).
// False when the buffer could not grow.
template <ReservingByteBuffer Buffer, std::size_t N>
[[nodiscard]] inline bool append_literal(Buffer& buffer, const char (&text)[N]) noexcept {
    static_assert(N > 1, "a literal of at least one byte");
    return buffer.append(text, N - 1);
}

}  // namespace merlux
