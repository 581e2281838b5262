#include "ser/integer.h"

#include <climits>

#include "errors.h"

namespace merlux::ser {
namespace {

// Beyond both 64-bit ranges: the value in decimal by int's own conversion,
// for an int subclass too. A subclass's __str__ or __repr__ could say
// anything, JSON structure included, so it is never asked. The conversion
// keeps the interpreter's limit on digits and its ValueError; from 3.12 on
// it hands very long values to Python code of the standard library.
Failure write_text_of(OutputBuffer& output, PyObject* value) {
    Owned text = Owned::steal(PyLong_Type.tp_repr(value));
    if (!text) return Failure::pending();
    Py_ssize_t length = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (bytes == nullptr) return Failure::pending();
    if (!output.append(bytes, static_cast<std::size_t>(length))) return Failure::out_of_memory();
    return Failure();
}

}  // namespace

Failure write_wide_integer(OutputBuffer& output, PyObject* value) {
    // An exact int below 2^64 in magnitude, from its digits (an int key; the
    // walk reads values itself).
    std::uint64_t word = 0;
    bool negative = false;
    if (Py_IS_TYPE(value, &PyLong_Type) && py::exact_int_value(value, &word, &negative)) {
        if (!write_signed_integer(output, word, negative)) return Failure::out_of_memory();
        return Failure();
    }
    // The overflow-reporting conversion reads the digits of an int or int
    // subclass directly (no __index__) and, unlike PyLong_AsLongLong, raises
    // nothing when the value is out of range, so the common paths never set
    // and clear an exception.
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
        if (signed_value == -1 && PyErr_Occurred()) return Failure::pending();
        if (signed_value >= 0) {
            if (!write_u64(output, static_cast<std::uint64_t>(signed_value))) return Failure::out_of_memory();
            return Failure();
        }
        if (!output.reserve(1 + kMaxU64Digits)) return Failure::out_of_memory();
        output.put('-');
        // Two's-complement negation in unsigned arithmetic: exact for -2^63,
        // whose magnitude has no signed 64-bit form.
        const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(signed_value);
        if (!write_u64(output, magnitude)) return Failure::out_of_memory();
        return Failure();
    }
    if (overflow > 0) {
        // 2^63 to 2^64 - 1 still has a 64-bit form. The all-ones result is a
        // failure only when an exception is pending.
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value);
        if (unsigned_value != ULLONG_MAX || !PyErr_Occurred()) {
            if (!write_u64(output, unsigned_value)) return Failure::out_of_memory();
            return Failure();
        }
        PyErr_Clear();
    } else if (Py_IS_TYPE(value, &PyLong_Type)) {
        // -2^64 < value < -2^63: the magnitude still has a 64-bit form. Only
        // for an exact int: a subclass's negation may be Python code, and its
        // text comes from write_text_of.
        Owned magnitude = Owned::steal(PyNumber_Negative(value));
        if (!magnitude) return Failure::pending();
        const unsigned long long digits = PyLong_AsUnsignedLongLong(magnitude.get());
        if (digits != ULLONG_MAX || !PyErr_Occurred()) {
            if (!output.reserve(1 + kMaxU64Digits)) return Failure::out_of_memory();
            output.put('-');
            if (!write_u64(output, digits)) return Failure::out_of_memory();
            return Failure();
        }
        PyErr_Clear();
    }
    return write_text_of(output, value);
}

}  // namespace merlux::ser
