#include "errors.h"

#include "module.h"
#include "once.h"

namespace merlux {
namespace {

// The message of members 0 to 10; a switch without default so that a new kind
// without a message is a compiler warning.
const char* decode_message(DecodeErrorKind kind) {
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
    return nullptr;
}

CapturedError decode_exception(DecodeFailure& failure) {
    switch (failure.kind) {
        case DecodeErrorKind::PythonError:
            return std::move(failure.error);
        case DecodeErrorKind::ExpectedLiteral: {
            Owned message = Owned::steal(PyUnicode_FromFormat("expected \"%s\"", failure.literal));
            if (!message) return CapturedError::fetch();
            return make_error_object(PyExc_ValueError, message.get());
        }
        case DecodeErrorKind::InvalidUtf8Sequence: {
            Owned message = Owned::steal(
                failure.utf8_length == 0
                    ? PyUnicode_FromFormat("incomplete utf-8 byte sequence from index %zu",
                                           failure.utf8_offset)
                    : PyUnicode_FromFormat("invalid utf-8 sequence of %d bytes from index %zu",
                                           static_cast<int>(failure.utf8_length),
                                           failure.utf8_offset));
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
            return make_error(PyExc_ValueError, decode_message(failure.kind));
    }
    return make_error(PyExc_SystemError, "unknown decoder failure");
}

OnceCell internal_failure_cell;

const char internal_failure_doc[] =
    "Raised when merlux's native code meets an internal failure.\n\n"
    "It derives from BaseException, like SystemExit, so that ordinary\n"
    "`except Exception` handlers do not swallow it: it normally propagates to\n"
    "the top level and ends the program.";

// str(type) for an encoder message, or the unprintable stand-in.
Owned describe_type(PyObject* type) {
    Owned text = Owned::steal(PyObject_Str(type));
    if (text) return text;
    PyErr_WriteUnraisable(type);
    Owned name = Owned::steal(PyType_GetName(Py_TYPE(type)));
    if (name) {
        text = Owned::steal(PyUnicode_FromFormat("<unprintable %U object>", name.get()));
        if (text) return text;
    }
    PyErr_Clear();
    return Owned::steal(PyUnicode_FromString("<unprintable object>"));
}

CapturedError type_message_error(const char* prefix, PyObject* type) {
    Owned description = describe_type(type);
    if (!description) return api_call_failed();
    Owned message = Owned::steal(PyUnicode_FromFormat("%s%U", prefix, description.get()));
    if (!message) return api_call_failed();
    return make_error_object(PyExc_ValueError, message.get());
}

}  // namespace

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

PyObject* raise_decode_failure(DecodeFailure&& failure) {
    CapturedError error = decode_exception(failure);
    if (!error.empty() && failure.located) add_location_note(error.exception(), failure.position);
    return error.restore();
}

PyObject* internal_failure_class() {
    return once_get(internal_failure_cell, [] {
        return PyErr_NewExceptionWithDoc("merlux.InternalFailure", internal_failure_doc,
                                         PyExc_BaseException, nullptr);
    });
}

CapturedError internal_failure(const char* message) {
    PyObject* type = internal_failure_class();
    if (type == nullptr) return CapturedError::fetch();
    return make_error(type, message);
}

CapturedError api_call_failed() {
    if (PyErr_Occurred()) PyErr_Print();
    return internal_failure("Python API call failed");
}

CapturedError out_of_memory() {
    PyErr_NoMemory();
    return CapturedError::fetch();
}

CapturedError take_over_python_error() {
    CapturedError error = CapturedError::fetch();
    PyObject* type = internal_failure_cell.value.load(std::memory_order_acquire);
    if (type == nullptr || !PyObject_TypeCheck(error.exception(), reinterpret_cast<PyTypeObject*>(type))) {
        return error;
    }
    // Keep the message before the exception is handed to the printer.
    Owned args = Owned::steal(PyObject_GetAttrString(error.exception(), "args"));
    Owned message;
    if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) >= 1) {
        message = Owned::borrow(PyTuple_GET_ITEM(args.get(), 0));
    } else {
        PyErr_Clear();
        message = Owned::steal(PyObject_Str(error.exception()));
        if (!message) PyErr_Clear();
    }
    PySys_WriteStderr("merlux: an internal failure raised in Python code is being resumed\n");
    PySys_WriteStderr("merlux: the Python stack trace follows\n");
    error.restore();
    PyErr_PrintEx(0);
    if (!message) return internal_failure("Python API call failed");
    return make_error_object(type, message.get());
}

CapturedError unsupported_type_error(PyObject* type) {
    return type_message_error("cannot serialize type as JSON: ", type);
}

CapturedError unsupported_key_error(PyObject* type) {
    return type_message_error("cannot serialize key type: ", type);
}

CapturedError cycle_detected_error() { return make_error(PyExc_ValueError, "cycle detected"); }

CapturedError non_finite_float_error() {
    return make_error(PyExc_ValueError, "non-finite floating point number");
}

}  // namespace merlux
