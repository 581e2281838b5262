// Argument binding shared by loads, dumps and the Fragment constructor, and
// the option checks and conversions with their error messages.
#pragma once

#include <cstddef>

#include "captured_error.h"

namespace merlux {

struct SignatureSpec {
    const char* function_name;
    const char* class_name;  // null for module functions
    const char* const* parameter_names;
    Py_ssize_t parameter_count;
    Py_ssize_t positional_only_count;
    Py_ssize_t required_count;
};

// Vector form (METH_FASTCALL | METH_KEYWORDS): fills `slots` (parameter_count
// borrowed references, null when not given). Returns an empty error on success.
[[nodiscard]] CapturedError bind_vector(const SignatureSpec& spec, PyObject* const* args,
                                        Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

// Tuple-and-dict form (tp_new).
[[nodiscard]] CapturedError bind_tuple(const SignatureSpec& spec, PyObject* args,
                                       PyObject* kwargs, PyObject** slots);

// "'{}' object cannot be cast as '{}'" for the object's type.
[[nodiscard]] CapturedError cast_error(PyObject* object, const char* target);

// Re-raises an exact TypeError as "argument '{name}': {message}" keeping the
// first exception's __cause__; any other exception passes unchanged.
[[nodiscard]] CapturedError prefix_argument_error(const char* name, CapturedError error);

// object_hook: null (absent or None) or a Python function. On success `*hook`
// is the borrowed function or null.
[[nodiscard]] CapturedError check_object_hook(PyObject* slot, PyObject** hook);

// A bool, or a numpy boolean scalar read through its truth slot. Unprefixed.
[[nodiscard]] CapturedError convert_flag(PyObject* object, bool* result);

}  // namespace merlux
