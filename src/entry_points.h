// The functions and types that the module registers, and where they come from.
#pragma once

#include <Python.h>

namespace merlux {

// loads(json, /, object_hook=None)
PyObject* loads_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// dumps(value, /, object_hook=None, check_circular=True)
PyObject* dumps_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace merlux
