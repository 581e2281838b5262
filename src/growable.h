// Growable storage on the interpreter's allocator.
//
// Every buffer and stack of a call starts without storage and doubles when it
// is full, with a small minimum. Growth can fail (the allocator said no, or the
// size would pass PY_SSIZE_T_MAX); callers then end the call with MemoryError,
// never continue with a partial buffer. The interpreter lock must be held.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "byte_buffer.h"

namespace merlux {

// Capacity that holds `needed` elements: max(2 * capacity, needed, minimum),
// or 0 when even `needed` would not fit in a Py_ssize_t worth of bytes.
inline std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::size_t minimum,
                                  std::size_t element_size) noexcept {
    const std::size_t limit = static_cast<std::size_t>(PY_SSIZE_T_MAX) / element_size;
    if (needed > limit) return 0;
    std::size_t next = capacity > limit / 2 ? limit : 2 * capacity;
    if (next < needed) next = needed;
    if (next < minimum) next = minimum;
    return next;
}

// A stack of trivially copyable records (container frames, identities).
template <typename T, std::size_t Minimum>
class GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowableArray() noexcept = default;
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;
    ~GrowableArray() { PyMem_Free(data_); }

    [[nodiscard]] bool push(const T& value) noexcept {
        if (size_ == capacity_ && !grow(size_ + 1)) return false;
        data_[size_++] = value;
        return true;
    }
    // The new last element, to be filled in place (null when growth failed).
    // Writing the fields straight into the array avoids building a copy on
    // the stack and moving it, whose wide reload stalls on the narrow stores.
    [[nodiscard]] T* push_slot() noexcept {
        if (size_ == capacity_ && !grow(size_ + 1)) return nullptr;
        return &data_[size_++];
    }
    T pop() noexcept { return data_[--size_]; }
    T& top() noexcept { return data_[size_ - 1]; }
    T& operator[](std::size_t index) noexcept { return data_[index]; }
    const T& operator[](std::size_t index) const noexcept { return data_[index]; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void drop_last() noexcept { --size_; }
    void truncate(std::size_t size) noexcept { size_ = size; }

private:
    [[nodiscard]] bool grow(std::size_t needed) noexcept {
        const std::size_t next = grown_capacity(capacity_, needed, Minimum, sizeof(T));
        if (next == 0) return false;
        void* storage = PyMem_Realloc(data_, next * sizeof(T));
        if (storage == nullptr) return false;
        data_ = static_cast<T*>(storage);
        capacity_ = next;
        return true;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A growable run of bytes. Writers reserve their full need once and then store
// through raw pointers (writable()), so the hot paths make one capacity check
// per value rather than one per byte.
//
// Scratch memory of one call (the decoder's text of escaped strings, cleared
// and reused for every string of a parse), handed to nobody: plain blocks of
// the interpreter's allocator that double are the cheapest such storage.
// OutputBuffer, whose bytes become the result, is a bytes object instead.
class ByteBuffer {
public:
    ByteBuffer() noexcept = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { PyMem_Free(data_); }

    // Makes room for at least `count` more bytes: max(2 * capacity, length + count, 8).
    [[nodiscard]] bool reserve(std::size_t count) noexcept {
        if (capacity_ - length_ >= count) return true;
        return grow(length_ + count);
    }
    // Storage after the written bytes; valid up to the reserved amount.
    unsigned char* writable() noexcept { return data_ + length_; }
    void advance(std::size_t count) noexcept { length_ += count; }
    void clear() noexcept { length_ = 0; }  // keeps the storage for reuse
    void put(unsigned char byte) noexcept { data_[length_++] = byte; }  // after reserve
    [[nodiscard]] bool push(unsigned char byte) noexcept {
        if (length_ == capacity_ && !grow(length_ + 1)) return false;
        data_[length_++] = byte;
        return true;
    }
    [[nodiscard]] bool append(const void* bytes, std::size_t count) noexcept {
        if (!reserve(count)) return false;
        if (count != 0) std::memcpy(data_ + length_, bytes, count);
        length_ += count;
        return true;
    }
    const unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return length_; }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    [[nodiscard]] bool grow(std::size_t needed) noexcept {
        const std::size_t next = grown_capacity(capacity_, needed, 8, 1);
        if (next == 0) return false;
        void* storage = PyMem_Realloc(data_, next);
        if (storage == nullptr) return false;
        data_ = static_cast<unsigned char*>(storage);
        capacity_ = next;
        return true;
    }

    unsigned char* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
};
static_assert(ReservingByteBuffer<ByteBuffer>);

}  // namespace merlux
