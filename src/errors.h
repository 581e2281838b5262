// The failures that merlux reports, and the one place each becomes an exception.
#pragma once

#include <cstddef>
#include <cstdint>

#include "captured_error.h"

namespace merlux {

// Why decoding stopped. Members 0 to 10 are reported as ValueError with their
// message; PythonError carries an exception taken from the interpreter, and
// InvalidUtf8Sequence (validation of a Fragment only) is built from the offset
// and length of the bad sequence.
enum class DecodeErrorKind : std::uint8_t {
    UnexpectedEof,
    ExpectedEof,
    ExpectedLiteral,
    ExpectedListItem,
    ExpectedMapItem,
    ExpectedDigit,
    ExpectedValue,
    InvalidUtf8,
    InvalidEscape,
    InvalidNumber,
    UnescapedControl,
    PythonError,
    InvalidUtf8Sequence,
};

// A decoder failure with its payload and byte position.
struct DecodeFailure {
    DecodeErrorKind kind = DecodeErrorKind::UnexpectedEof;
    const char* literal = nullptr;     // ExpectedLiteral: "null", "true" or "false"
    CapturedError error;               // PythonError
    std::size_t utf8_offset = 0;       // InvalidUtf8Sequence: first bad byte of the text
    std::uint8_t utf8_length = 0;      // InvalidUtf8Sequence: 1 to 3, or 0 for "ends inside"
    std::size_t position = 0;          // bytes before the point where decoding stopped
    bool located = true;               // false for InternalFailure, which carries no note
};

// Raises the exception for a decoder failure with the note "at input location N".
// Always returns null.
PyObject* raise_decode_failure(DecodeFailure&& failure);

// Attaches "at input location N" through the exception's add_note; a failing
// add_note is discarded silently.
void add_location_note(PyObject* exception, std::size_t position);

// The InternalFailure class (a BaseException), made on first use; null with an
// exception set if it cannot be made.
PyObject* internal_failure_class();

// Whether `exception` is an InternalFailure (or of a subclass). Never makes
// the class: before it exists nothing can be an instance of it.
bool is_internal_failure(PyObject* exception) noexcept;

// InternalFailure(message), captured.
[[nodiscard]] CapturedError internal_failure(const char* message);

// The interpreter did not make an object that the module asked for: shows the
// pending error on stderr (without ever ending the process) and returns
// InternalFailure("Python API call failed"). Showing it may run Python code.
[[nodiscard]] CapturedError api_call_failed();

// MemoryError for the module's own working storage (buffers and stacks).
[[nodiscard]] CapturedError out_of_memory();

// Takes over an exception that Python code raised (object_hook). An
// InternalFailure coming back through Python code is shown on stderr (never
// handled as a SystemExit, whatever else it derives from) and resumed as a
// new InternalFailure with the same message as a str; anything else passes
// unchanged.
[[nodiscard]] CapturedError take_over_python_error();

// Encoder messages, all ValueError without a note.
[[nodiscard]] CapturedError unsupported_type_error(PyObject* type);
[[nodiscard]] CapturedError unsupported_key_error(PyObject* type);
[[nodiscard]] CapturedError cycle_detected_error();
[[nodiscard]] CapturedError non_finite_float_error();

}  // namespace merlux
