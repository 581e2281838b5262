// The failures that merlux reports, and the one place each becomes an exception.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "captured_error.h"

namespace merlux {

// Why decoding stopped. UnexpectedEof to UnescapedControl are reported as
// ValueError with a fixed message; ExpectedLiteral names the literal word
// that was expected; PythonError carries an exception taken from the
// interpreter; InvalidUtf8Sequence (validation of a Fragment only) is built
// from the offset and length of the bad sequence.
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

// Why a call stopped: the one failure value of both directions. The step
// that fails makes it with a named constructor, which settles everything
// about it there (its kind, its payload, whether it gets a location note).
// It then travels as a value, and only an entry point turns it into an
// exception (raise). The decoder's walker adds the byte position where
// decoding stopped; encoding failures have none.
class [[nodiscard]] Failure {
public:
    // No failure (yet).
    Failure() noexcept = default;

    // The input is not JSON; `kind` is one of those with a fixed message.
    static Failure decode(DecodeErrorKind kind) noexcept;
    // "expected \"word\"": a literal that does not match.
    static Failure expected_literal(const char* word) noexcept;
    // Ill-formed UTF-8 in a validated fragment: the sequence at `offset` of
    // the string's text, `length` 1 to 3 bytes, or 0 when the text ends in it.
    static Failure invalid_utf8_sequence(std::size_t offset, std::uint8_t length) noexcept;

    // An exception, taken over as it is. On decoding it gets the location
    // note unless it is an InternalFailure, which carries none: this is the
    // one place where that is decided.
    static Failure exception(CapturedError error) noexcept;
    // The exception pending in the interpreter (an API call that set one).
    static Failure pending() noexcept;
    // An exception raised by Python code of the caller's (object_hook). An
    // InternalFailure coming back through it is shown on stderr (never
    // handled as a SystemExit, whatever else it derives from) and resumed as
    // a new InternalFailure with the same message, as a str.
    static Failure from_python_code() noexcept;
    // InternalFailure(message).
    static Failure internal(const char* message) noexcept;
    // The interpreter did not make an object that merlux asked for: the
    // pending error is shown on stderr, then InternalFailure("Python API call
    // failed"). Showing it may run Python code.
    static Failure api_call_failed() noexcept;
    // MemoryError for the module's own working storage (buffers and stacks).
    static Failure out_of_memory() noexcept;
    // The encoder's own messages, all ValueError.
    static Failure unsupported_type(PyObject* type) noexcept;
    static Failure unsupported_key(PyObject* type) noexcept;
    static Failure cycle_detected() noexcept;
    static Failure non_finite_float() noexcept;

    // Stores decode(kind) in `*slot` and returns false. Out of line, so that
    // the scanning loops that can fail carry a call there instead of the
    // moving of a Failure into place.
    static bool fail(Failure* slot, DecodeErrorKind kind) noexcept;
    // Stores `failure` in `*slot` and returns false; out of line likewise.
    static bool store(Failure* slot, Failure&& failure) noexcept;

    bool failed() const noexcept { return failed_; }

    // Decoding stopped `position` bytes into the input.
    void stopped_at(std::size_t position) noexcept { position_ = position; }

    // Entry points only: sets the interpreter's error indicator to this
    // failure's exception, with the note "at input location N" when it has a
    // position and is located. Leaves this value empty; returns null.
    PyObject* raise() noexcept;

private:
    static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

    explicit Failure(DecodeErrorKind kind) noexcept : kind_(kind), failed_(true) {}
    CapturedError take_exception() noexcept;

    CapturedError error_;                 // PythonError
    const char* literal_ = nullptr;       // ExpectedLiteral
    std::size_t utf8_offset_ = 0;         // InvalidUtf8Sequence
    std::size_t position_ = kNoPosition;  // where decoding stopped
    DecodeErrorKind kind_ = DecodeErrorKind::PythonError;
    std::uint8_t utf8_length_ = 0;        // InvalidUtf8Sequence
    bool located_ = true;
    bool failed_ = false;
};

// Attaches "at input location N" through the exception's add_note; a failing
// add_note is discarded silently.
void add_location_note(PyObject* exception, std::size_t position);

// The InternalFailure class (a BaseException), made on first use; null with an
// exception set if it cannot be made.
PyObject* internal_failure_class();

// Whether `exception` is an InternalFailure (or of a subclass). Never makes
// the class: before it exists nothing can be an instance of it.
bool is_internal_failure(PyObject* exception) noexcept;

// InternalFailure(message), captured: for failures outside the two walks
// (module set-up, argument binding).
[[nodiscard]] CapturedError internal_failure(const char* message);

}  // namespace merlux
