// A Python str as a JSON string, with merlux's fixed minimal escaping.
//
// Only '"', '\\' and the control characters U+0000 to U+001F are escaped:
// the first two as \" and \\, the controls always in the six-byte form \u00xx
// with lower-case hex digits. Everything else, '/' and DEL included, is
// written raw as UTF-8, so the output is UTF-8 text and not ASCII.
#pragma once

#include <Python.h>

#include <cstddef>

#include "captured_error.h"
#include "ser/output_buffer.h"

namespace merlux::ser {

// Appends the quoted, escaped form of `length` bytes of well-formed UTF-8.
// Reserves length + 2 bytes once, copies the escape-free prefix in one block,
// and grows only for escapes after it. False when the buffer could not grow.
[[nodiscard]] bool write_utf8_string(OutputBuffer& output, const unsigned char* bytes,
                                     std::size_t length) noexcept;

// Appends the JSON string of a str (or str subclass instance), encoding it to
// UTF-8 from the string's own storage: no UTF-8 copy is left cached in the
// object. A string holding a lone surrogate has no UTF-8 form; it fails with
// the interpreter's own UnicodeEncodeError. Returns an empty error on success.
[[nodiscard]] CapturedError write_string(OutputBuffer& output, PyObject* text);

}  // namespace merlux::ser
