// Everything merlux reads from the interpreter beyond its documented C API,
// in one place.
//
// Three things are worth reaching past the documented interface for, all of
// them in the encoder: an int's digits (cpython/longintrepr.h), a str's
// flags and its cached UTF-8 form (cpython/unicodeobject.h), and growing a
// bytes object in place (_PyBytes_Resize, whose name marks it private). Each
// is used only under a version guard for the releases whose layout has been
// read and tested (3.11 to 3.13); on any other version, and whenever
// MERLUX_PORTABLE_API is defined (the CMake option of that name), the
// fallback below it is compiled instead. The fallbacks use only documented
// functions and give the same results, more slowly, so a CPython released
// after this file was written builds and runs correctly.
//
// The rest of the module uses the documented API only: the documented
// macros (PyList_GET_ITEM, PyUnicode_DATA, PyBytes_AS_STRING, ...) and the
// documented fields of PyTypeObject (tp_flags, tp_alloc, tp_free,
// tp_as_number) count as that. A new use of anything else belongs here,
// with its guard and its fallback.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The layouts of ints and strs, read for 3.11, 3.12 and 3.13. The
// free-threaded build updates a str's cached UTF-8 pointer concurrently, so
// that one is read only with the interpreter lock.
#if !defined(MERLUX_PORTABLE_API) && PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
#define MERLUX_INT_LAYOUT 1
#define MERLUX_STR_LAYOUT 1
#if !defined(Py_GIL_DISABLED)
#define MERLUX_STR_UTF8_CACHE 1
#endif
#endif

// _PyBytes_Resize is declared in cpython/bytesobject.h of every version from
// 3.11 to 3.13 and is described in the C API manual (Bytes Objects) with the
// contract relied on below; 3.14 keeps it unchanged.
#if !defined(MERLUX_PORTABLE_API) && PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030F0000
#define MERLUX_BYTES_RESIZE 1
#endif

namespace merlux::py {

// ---- ints ---------------------------------------------------------------

// The value of an int (or int subclass instance) that compact_int_value can
// read without a call: with the layout, an int whose magnitude fits one
// internal digit (below 2^30, or 2^15 on builds with 15-bit digits); in the
// fallback, any int in the range of long long. False for any other int,
// which the caller then converts through the C API. The numeric value is
// read, never a method.
inline bool compact_int_value(PyObject* value, long long* result) noexcept {
#if defined(MERLUX_INT_LAYOUT) && PY_VERSION_HEX >= 0x030C0000
    const auto* number = reinterpret_cast<const PyLongObject*>(value);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    *result = static_cast<long long>(PyUnstable_Long_CompactValue(number));
#elif defined(MERLUX_INT_LAYOUT)
    // Before 3.12 the size field is the signed digit count; the first digit
    // is always allocated but undefined for zero, so it is not read then.
    const Py_ssize_t size = Py_SIZE(value);
    if (size < -1 || size > 1) return false;
    const long long digit = reinterpret_cast<const PyLongObject*>(value)->ob_digit[0];
    *result = size == 0 ? 0 : size * digit;
#else
    // An int (PyLong_Check holds) is converted without __index__ and cannot
    // fail; should it, the caller's own conversion meets the failure again.
    int overflow = 0;
    const long long converted = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow != 0) return false;
    if (converted == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    *result = converted;
#endif
    return true;
}

// The sign and magnitude of an exact int below 2^64 in magnitude, read from
// its digits without a call; false for any larger int (and, in the fallback
// or on builds with 15-bit digits, for any int outside compact_int_value's
// range). Only for exact ints: int subclasses and bool stay on
// compact_int_value and the conversions of the C API.
inline bool exact_int_value(PyObject* value, std::uint64_t* magnitude, bool* negative) noexcept {
#if defined(MERLUX_INT_LAYOUT) && PYLONG_BITS_IN_DIGIT == 30
    // With 30-bit digits a magnitude below 2^64 takes up to two digits, or
    // three with the top one below 2^4.
    static_assert(PyLong_SHIFT == 30);
    const auto* number = reinterpret_cast<const PyLongObject*>(value);
#if PY_VERSION_HEX >= 0x030C0000
    // From 3.12 the tag holds the digit count above its flag bits and the sign
    // in the low two bits: 0 positive, 1 zero, 2 negative (the compact value
    // is read as (1 - sign) * digit).
    const std::uintptr_t tag = number->long_value.lv_tag;
    const std::uintptr_t count = tag >> _PyLong_NON_SIZE_BITS;
    const digit* digits = number->long_value.ob_digit;
    *negative = (tag & _PyLong_SIGN_MASK) == 2;
#else
    // Before 3.12 the size field is the signed digit count.
    const Py_ssize_t size = Py_SIZE(value);
    const std::size_t count = static_cast<std::size_t>(size < 0 ? -size : size);
    const digit* digits = number->ob_digit;
    *negative = size < 0;
#endif
    // The first digit is always allocated but undefined for zero.
    switch (count) {
        case 0: *magnitude = 0; return true;
        case 1: *magnitude = digits[0]; return true;
        case 2: *magnitude = digits[0] | (std::uint64_t{digits[1]} << 30); return true;
        case 3:
            if (digits[2] >= (1u << 4)) return false;
            *magnitude = digits[0] | (std::uint64_t{digits[1]} << 30) | (std::uint64_t{digits[2]} << 60);
            return true;
        default: return false;
    }
#else
    long long small = 0;
    if (!compact_int_value(value, &small)) return false;
    *negative = small < 0;
    *magnitude = *negative ? 0 - static_cast<std::uint64_t>(small) : static_cast<std::uint64_t>(small);
    return true;
#endif
}

// ---- strs ---------------------------------------------------------------

// True when every character of the (ready) str is ASCII, so that its storage
// is its own UTF-8 form.
inline bool is_ascii(PyObject* text) noexcept {
#if defined(MERLUX_STR_LAYOUT)
    return PyUnicode_IS_ASCII(text);
#else
    return PyUnicode_MAX_CHAR_VALUE(text) == 0x7F;
#endif
}

// The characters of a str (exact or subclass) whose every character is
// ASCII, which are its own UTF-8 form; null for any other str. The layout
// answers for compact strings only (every str made since 3.3 but those of
// the deprecated Py_UNICODE constructors before 3.12, which then take the
// general path); the fallback asks the documented kind macros.
inline const unsigned char* ascii_data(PyObject* text) noexcept {
#if defined(MERLUX_STR_LAYOUT)
    if (!PyUnicode_IS_COMPACT_ASCII(text)) return nullptr;
#else
    if (PyUnicode_MAX_CHAR_VALUE(text) != 0x7F) return nullptr;
#endif
    return static_cast<const unsigned char*>(PyUnicode_DATA(text));
}

// The UTF-8 form of a str that is not ASCII when one is already cached in the
// object (someone called PyUnicode_AsUTF8 or the like on it before): true
// with the bytes (owned by the str) in `*bytes` and `*length`. False when
// none is cached, and always in the fallback: nothing here asks for the form,
// so a string that has none keeps its size.
inline bool cached_utf8(PyObject* text, const unsigned char** bytes, std::size_t* length) noexcept {
#if defined(MERLUX_STR_UTF8_CACHE)
    // Only a compact str that is not ASCII has the field.
    const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(text);
    if (compact->utf8 == nullptr) return false;
    *bytes = reinterpret_cast<const unsigned char*>(compact->utf8);
    *length = static_cast<std::size_t>(compact->utf8_length);
    return true;
#else
    (void)text;
    (void)bytes;
    (void)length;
    return false;
#endif
}

// ---- bytes --------------------------------------------------------------

// Gives the bytes object `*bytes`, which only the caller references, the
// size `size`, keeping its first min(old size, size) bytes. 0 on success;
// on failure -1 with an exception set, the object released and `*bytes` null.
// In place (the interpreter reallocates the object) where the function is
// known; the fallback makes a new object and copies.
inline int resize_bytes(PyObject** bytes, Py_ssize_t size) noexcept {
#if defined(MERLUX_BYTES_RESIZE)
    return _PyBytes_Resize(bytes, size);
#else
    PyObject* resized = PyBytes_FromStringAndSize(nullptr, size);
    if (resized != nullptr) {
        const Py_ssize_t old_size = PyBytes_GET_SIZE(*bytes);
        std::memcpy(PyBytes_AS_STRING(resized), PyBytes_AS_STRING(*bytes),
                    static_cast<std::size_t>(old_size < size ? old_size : size));
    }
    Py_DECREF(*bytes);
    *bytes = resized;
    return resized == nullptr ? -1 : 0;
#endif
}

// Gives the bytes object `*bytes`, which only the caller references, the
// smaller size `size`, keeping its first `size` bytes and its allocation: the
// bytes past the new end stay allocated until the object is freed. Where the
// object's storage is known to be freed without regard to its size, only the
// size field and the terminator change; the fallback is resize_bytes. Same
// contract as resize_bytes.
inline int shorten_bytes(PyObject** bytes, Py_ssize_t size) noexcept {
#if defined(MERLUX_BYTES_RESIZE)
    Py_SET_SIZE(*bytes, size);
    PyBytes_AS_STRING(*bytes)[size] = '\0';
    return 0;
#else
    return resize_bytes(bytes, size);
#endif
}

}  // namespace merlux::py
