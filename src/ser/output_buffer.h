// The output of one dumps call.
//
// The encoder writes straight into the bytes object that dumps returns: it is
// made on the first reservation and grown in place (py::resize_bytes; the
// portable build copies instead), so the text is never copied from a working
// buffer into the result, and memory in use stays close to the output's size
// (see kGrowthDivisor). Every writer reserves its whole need up front and
// then stores through a raw pointer, so a value costs one capacity check
// unless it needs escapes. The interpreter lock must be held.
//
// Not a ByteBuffer (growable.h): that one is scratch memory, doubling and
// freed at the end, and its text would have to be copied into the result
// once more; here the storage is the result, and what is reserved beyond the
// final length is held until the end, which is why it grows by a tenth.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>

#include "byte_buffer.h"
#include "errors.h"
#include "owned.h"

namespace merlux::ser {

class OutputBuffer {
public:
    // A first reservation gets at least this much room: most documents are
    // small, and a bytes object this size (with its header, below the
    // interpreter's 512-byte small-object limit) costs one small-object
    // allocation. Growing by a quarter from less would resize a few hundred
    // bytes of output half a dozen times.
    static constexpr std::size_t kMinimumCapacity = 256;
    // Growth is by a tenth of the capacity (or to the need, if more): the
    // result is grown in place, so whatever is reserved beyond the final
    // length is held until the end, and the peak of a call is the last
    // capacity: at most 1.1 times the output (plus one reservation). A
    // quarter, as before, measured up to 1.24 times (doubles, instruments,
    // mesh). A smaller step would cost more: where the allocator cannot
    // extend the block, each resize copies it, a tenth of the output for
    // every tenth of growth.
    static constexpr std::size_t kGrowthDivisor = 10;

    OutputBuffer() noexcept = default;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    // Discards the output unless finish() has handed it on.
    ~OutputBuffer() { Py_XDECREF(bytes_); }

    // Makes room for at least `count` more bytes. False, with no exception
    // pending, when the result could not grow; it is then released.
    [[nodiscard]] bool reserve(std::size_t count) noexcept {
        if (capacity_ - length_ >= count) return true;
        return grow(count);
    }
    // Storage after the written bytes; valid up to the reserved amount and
    // until the next reservation.
    unsigned char* writable() noexcept { return data_ + length_; }
    void advance(std::size_t count) noexcept { length_ += count; }
    void put(unsigned char byte) noexcept { data_[length_++] = byte; }  // after reserve
    [[nodiscard]] bool push(unsigned char byte) noexcept {
        if (length_ == capacity_ && !grow(1)) return false;
        data_[length_++] = byte;
        return true;
    }
    [[nodiscard]] bool append(const void* bytes, std::size_t count) noexcept {
        if (!reserve(count)) return false;
        if (count != 0) std::memcpy(data_ + length_, bytes, count);
        length_ += count;
        return true;
    }
    std::size_t size() const noexcept { return length_; }

    // The written text as a bytes object of exactly its length; this buffer
    // is empty afterwards. An empty Owned with MemoryError in `*failure` when
    // the final resize fails.
    [[nodiscard]] Owned finish(Failure* failure) noexcept;

private:
    [[nodiscard]] bool grow(std::size_t count) noexcept;

    PyObject* bytes_ = nullptr;  // owned; null until the first reservation
    unsigned char* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
};
static_assert(ReservingByteBuffer<OutputBuffer>);

}  // namespace merlux::ser
