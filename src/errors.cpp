/*
 * Turns parser and encoder failures into Python exceptions. A Failure holds either a decode kind,
 * with an optional literal word or UTF-8 offset and length, or an already captured exception.
 * raise() builds the exception through take_exception(), adds an "at input location N" note when
 * the failure is located and has a position, and restores it as the pending error. Internal
 * failures use a lazily created BaseException subclass whose cell is shared by the creator, the
 * type check and the take-over of such failures raised from Python code.
 */
#include "errors.h"

#include "module.h"
#include "once.h"

namespace merlux {
namespace {

// The fixed messages; a switch without default so that a new kind without a
// message is a compiler warning.
const char* decode_message(DecodeErrorKind kind) {
    // ExpectedLiteral, PythonError and InvalidUtf8Sequence give null because take_exception()
    // formats or carries those itself and calls this only for the fixed-text kinds.
    switch (kind) {
        case DecodeErrorKind::UnexpectedEof: return "unexpected EOF";
        case DecodeErrorKind::ExpectedEof: return "expected EOF";
        case DecodeErrorKind::ExpectedLiteral: return nullptr;  // formatted with its word
        case DecodeErrorKind::ExpectedListItem: return "expected list item";
        case DecodeErrorKind::ExpectedMapItem: return "expected map item";
        case DecodeErrorKind::ExpectedDigit: return "expected a decimal digit";
        case DecodeErrorKind::ExpectedValue: return "expected a JSON value";
        case DecodeErrorKind::InvalidUtf8: return "invalid UTF-8 encoding";
        case DecodeErrorKind::InvalidEscape: return "invalid string escape sequence";
        case DecodeErrorKind::InvalidNumber: return "invalid number";
        case DecodeErrorKind::UnescapedControl: return "unescaped control character in string";
        case DecodeErrorKind::PythonError: return nullptr;
        case DecodeErrorKind::InvalidUtf8Sequence: return nullptr;
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

// Written by internal_failure_class() through once_get; is_internal_failure() and
// take_over_python_error() only read it with acquire loads, so neither creates the class.
OnceCell internal_failure_cell;

const char internal_failure_doc[] =
    "Raised when merlux's native code meets an internal failure.\n\n"
    "It derives from BaseException, like SystemExit, so that ordinary\n"
    "`except Exception` handlers do not swallow it: it normally propagates to\n"
    "the top level and ends the program.";

// str(type) for an encoder message, or the unprintable stand-in.
Owned describe_type(PyObject* type) {
    // If str() fails, the error is reported as unraisable, which clears it, and the name of the
    // object's own type is tried next.
    Owned text = Owned::steal(PyObject_Str(type));
    if (text) return text;
    PyErr_WriteUnraisable(type);
    Owned name = Owned::steal(PyType_GetName(Py_TYPE(type)));
    if (name) {
        text = Owned::steal(PyUnicode_FromFormat("<unprintable %U object>", name.get()));
        if (text) return text;
    }
    // Clears any error from the name lookup or formatting so the constant fallback starts clean;
    // if even that fails, null returns with its error pending.
    PyErr_Clear();
    return Owned::steal(PyUnicode_FromString("<unprintable object>"));
}

// Shows an exception with its traceback on stderr as the interpreter shows an
// uncaught one, without the interpreter's top-level handling: sys.excepthook
// is not called, and an exception that is also a SystemExit is shown like any
// other instead of ending the process. Whatever goes wrong while showing it
// (a failing sys.stderr, say) is dropped: the caller still gets its failure.
void display(CapturedError error) {
    PyObject* exception = error.exception();
#if PY_VERSION_HEX >= 0x030C0000
    // Newer interpreters take the exception alone; older ones need type, value and traceback
    // passed separately.
    PyErr_DisplayException(exception);
#else
    Owned traceback = Owned::steal(PyException_GetTraceback(exception));
    PyErr_Display(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception, traceback.get());
#endif
    // Drops any error raised while printing so it cannot leak into the caller's failure.
    if (PyErr_Occurred()) PyErr_Clear();
}

// The message of a failure resumed from Python code, always a str: the
// raised one's first argument when it is a str, else that argument's str(),
// else str() of the exception; null (nothing pending) when none can be had.
Owned resumed_message(PyObject* exception) {
    // Examples: ValueError("boom") gives "boom", ValueError(42) gives "42", and a missing,
    // non-tuple or empty args falls back to str() of the exception itself.
    Owned args = Owned::steal(PyObject_GetAttrString(exception, "args"));
    Owned text;
    if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) >= 1) {
        PyObject* first = PyTuple_GET_ITEM(args.get(), 0);
        text = PyUnicode_Check(first) ? Owned::borrow(first) : Owned::steal(PyObject_Str(first));
    } else {
        PyErr_Clear();
        text = Owned::steal(PyObject_Str(exception));
    }
    if (!text) PyErr_Clear();
    return text;
}

Failure type_message_error(const char* prefix, PyObject* type) {
    Owned description = describe_type(type);
    // Each API failure here becomes api_call_failed(), which shows the pending error and then
    // reports an internal failure.
    if (!description) return Failure::api_call_failed();
    Owned message = Owned::steal(PyUnicode_FromFormat("%s%U", prefix, description.get()));
    if (!message) return Failure::api_call_failed();
    return Failure::exception(make_error_object(PyExc_ValueError, message.get()));
}

}  // namespace

// Calls exception.add_note(note); every failure along the way is cleared so the original exception
// still propagates without the note.
void add_location_note(PyObject* exception, std::size_t position) {
    PyObject* name = interned(Name::AddNote);
    if (name == nullptr) {
        PyErr_Clear();
        return;
    }
    Owned note = Owned::steal(PyUnicode_FromFormat("at input location %zu", position));
    if (!note) {
        PyErr_Clear();
        return;
    }
    PyObject* args[2] = {exception, note.get()};
    Owned result = Owned::steal(PyObject_VectorcallMethod(
        name, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!result) PyErr_Clear();
}

PyObject* internal_failure_class() {
    // The class is made on the first call only; later calls return the stored object.
    return once_get(internal_failure_cell, [] {
        return PyErr_NewExceptionWithDoc("merlux.InternalFailure", internal_failure_doc,
                                         PyExc_BaseException, nullptr);
    });
}

CapturedError internal_failure(const char* message) {
    PyObject* type = internal_failure_class();
    // If the class cannot be made, the error from that attempt is captured and returned in place
    // of the internal failure.
    if (type == nullptr) return CapturedError::fetch();
    return make_error(type, message);
}

bool is_internal_failure(PyObject* exception) noexcept {
    // A class that has not been made yet has no instances: nothing to make.
    PyObject* type = internal_failure_cell.value.load(std::memory_order_acquire);
    return type != nullptr && PyObject_TypeCheck(exception, reinterpret_cast<PyTypeObject*>(type));
}

namespace {

// Takes over an exception that Python code raised: see Failure::from_python_code.
CapturedError take_over_python_error() {
    // Any exception that is not an internal failure passes through unchanged.
    CapturedError error = CapturedError::fetch();
    if (!is_internal_failure(error.exception())) return error;
    // Keep the message before the exception is handed to the printer.
    Owned message = resumed_message(error.exception());
    PySys_WriteStderr("merlux: an internal failure raised in Python code is being resumed\n");
    PySys_WriteStderr("merlux: the Python stack trace follows\n");
    display(std::move(error));
    // With no message to be had, a fresh internal failure with the generic API message is made
    // instead.
    if (!message) return internal_failure("Python API call failed");
    // Re-made with the same class and message, after the original has already been printed with
    // its Python stack.
    return make_error_object(internal_failure_cell.value.load(std::memory_order_acquire), message.get());
}

}  // namespace

Failure Failure::decode(DecodeErrorKind kind) noexcept { return Failure(kind); }

// Returning false lets a caller write "return Failure::fail(...)" in a bool function, as the
// walker's colon() does.
bool Failure::fail(Failure* slot, DecodeErrorKind kind) noexcept {
    *slot = Failure(kind);
    return false;
}

bool Failure::store(Failure* slot, Failure&& failure) noexcept {
    *slot = std::move(failure);
    return false;
}

Failure Failure::expected_literal(const char* word) noexcept {
    Failure failure(DecodeErrorKind::ExpectedLiteral);
    failure.literal_ = word;
    return failure;
}

Failure Failure::invalid_utf8_sequence(std::size_t offset, std::uint8_t length) noexcept {
    Failure failure(DecodeErrorKind::InvalidUtf8Sequence);
    failure.utf8_offset_ = offset;
    failure.utf8_length_ = length;
    return failure;
}

// located_ is false for internal failures, so raise() never adds an input-location note to them.
Failure Failure::exception(CapturedError error) noexcept {
    Failure failure(DecodeErrorKind::PythonError);
    failure.located_ = !is_internal_failure(error.exception());
    failure.error_ = std::move(error);
    return failure;
}

// Captures whatever Python error is currently set.
Failure Failure::pending() noexcept { return exception(CapturedError::fetch()); }

Failure Failure::from_python_code() noexcept { return exception(take_over_python_error()); }

Failure Failure::internal(const char* message) noexcept { return exception(internal_failure(message)); }

// A pending error is printed before being replaced, so its detail is not lost behind the generic
// internal failure.
Failure Failure::api_call_failed() noexcept {
    if (PyErr_Occurred()) display(CapturedError::fetch());
    return internal("Python API call failed");
}

// PyErr_NoMemory sets MemoryError, which pending() then captures.
Failure Failure::out_of_memory() noexcept {
    PyErr_NoMemory();
    return pending();
}

Failure Failure::unsupported_type(PyObject* type) noexcept {
    return type_message_error("cannot serialize type as JSON: ", type);
}

Failure Failure::unsupported_key(PyObject* type) noexcept {
    return type_message_error("cannot serialize key type: ", type);
}

Failure Failure::cycle_detected() noexcept { return exception(make_error(PyExc_ValueError, "cycle detected")); }

Failure Failure::non_finite_float() noexcept {
    return exception(make_error(PyExc_ValueError, "non-finite floating point number"));
}

// Decode kinds become ValueError; a captured exception is handed over as is, leaving error_ moved
// from.
CapturedError Failure::take_exception() noexcept {
    switch (kind_) {
        case DecodeErrorKind::PythonError:
            return std::move(error_);
        case DecodeErrorKind::ExpectedLiteral: {
            Owned message = Owned::steal(PyUnicode_FromFormat("expected \"%s\"", literal_));
            if (!message) return CapturedError::fetch();
            return make_error_object(PyExc_ValueError, message.get());
        }
        case DecodeErrorKind::InvalidUtf8Sequence: {
            // A length of 0 means the input ended inside a sequence, e.g. offset 7 gives
            // "incomplete utf-8 byte sequence from index 7"; offset 5 with length 2 gives "invalid
            // utf-8 sequence of 2 bytes from index 5".
            Owned message = Owned::steal(
                utf8_length_ == 0
                    ? PyUnicode_FromFormat("incomplete utf-8 byte sequence from index %zu", utf8_offset_)
                    : PyUnicode_FromFormat("invalid utf-8 sequence of %d bytes from index %zu",
                                           static_cast<int>(utf8_length_), utf8_offset_));
            if (!message) return CapturedError::fetch();
            return make_error_object(PyExc_ValueError, message.get());
        }
        case DecodeErrorKind::UnexpectedEof:
        case DecodeErrorKind::ExpectedEof:
        case DecodeErrorKind::ExpectedListItem:
        case DecodeErrorKind::ExpectedMapItem:
        case DecodeErrorKind::ExpectedDigit:
        case DecodeErrorKind::ExpectedValue:
        case DecodeErrorKind::InvalidUtf8:
        case DecodeErrorKind::InvalidEscape:
        case DecodeErrorKind::InvalidNumber:
        case DecodeErrorKind::UnescapedControl:
            return make_error(PyExc_ValueError, decode_message(kind_));
    }
    // Reached only for a kind value outside the enumerators.
    return make_error(PyExc_SystemError, "unknown decoder failure");
}

PyObject* Failure::raise() noexcept {
    // Guards against raising a Failure that holds nothing, or one already raised.
    if (!failed_) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
    CapturedError error = take_exception();
    // The note is added only for a built exception that is located and has a known position, e.g.
    // position 12 adds "at input location 12".
    if (!error.empty() && located_ && position_ != kNoPosition) add_location_note(error.exception(), position_);
    // Cleared so that a second raise() reports SystemError instead of reusing the moved-out
    // exception.
    failed_ = false;
    return error.restore();
}

}  // namespace merlux
