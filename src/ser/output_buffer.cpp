#include "ser/output_buffer.h"

#include "errors.h"
#include "py_internals.h"

namespace merlux::ser {

bool OutputBuffer::grow(std::size_t count) noexcept {
    // The limit leaves room for the bytes object's header and terminator.
    constexpr std::size_t kLimit = static_cast<std::size_t>(PY_SSIZE_T_MAX) - 64;
    if (count > kLimit - length_) return false;
    const std::size_t needed = length_ + count;
    std::size_t next = capacity_ + capacity_ / kGrowthDivisor;
    if (next < capacity_ || next > kLimit) next = kLimit;
    if (next < needed) next = needed;
    if (next < kMinimumCapacity) next = kMinimumCapacity;
    if (bytes_ == nullptr) {
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(next));
    } else if (py::resize_bytes(&bytes_, static_cast<Py_ssize_t>(next)) < 0) {
        // The failed resize has released the object and nulled the pointer.
        bytes_ = nullptr;
    }
    if (bytes_ == nullptr) {
        // The caller raises its own MemoryError for the call.
        PyErr_Clear();
        data_ = nullptr;
        length_ = 0;
        capacity_ = 0;
        return false;
    }
    data_ = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes_));
    capacity_ = next;
    return true;
}

Owned OutputBuffer::finish(Failure* failure) noexcept {
    PyObject* result = bytes_;
    bytes_ = nullptr;
    data_ = nullptr;
    capacity_ = 0;
    const std::size_t length = length_;
    length_ = 0;
    if (result == nullptr) {
        result = PyBytes_FromStringAndSize(nullptr, 0);
    } else if (py::resize_bytes(&result, static_cast<Py_ssize_t>(length)) < 0) {
        result = nullptr;
    }
    if (result == nullptr) {
        PyErr_Clear();
        *failure = Failure::out_of_memory();
    }
    return Owned::steal(result);
}

}  // namespace merlux::ser
