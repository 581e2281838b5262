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
    const std::size_t capacity = capacity_;
    capacity_ = 0;
    const std::size_t length = length_;
    length_ = 0;
    if (result == nullptr) {
        result = PyBytes_FromStringAndSize(nullptr, 0);
    } else if (capacity - length > length / kGrowthDivisor) {
        // A small output in the minimum capacity, or an output that reserved
        // much more than it wrote: given back, so that many small results
        // kept alive do not each hold a mostly empty block.
        if (py::resize_bytes(&result, static_cast<Py_ssize_t>(length)) < 0) result = nullptr;
    } else {
        // The slack left by growth, at most a tenth of the output, stays
        // with the result. Giving it back cost the next call as much again
        // in page faults while this result was still alive: a large block
        // shrunk in place returns its last pages to the system, and the next
        // call's output maps fresh ones (canada: 501 faults per call with
        // the shrink, 10 without; gsoc-2018: 764 and 31).
        if (py::shorten_bytes(&result, static_cast<Py_ssize_t>(length)) < 0) result = nullptr;
    }
    if (result == nullptr) {
        PyErr_Clear();
        *failure = Failure::out_of_memory();
    }
    return Owned::steal(result);
}

}  // namespace merlux::ser
