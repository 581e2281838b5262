// Fragment: a bytes object that already holds JSON, copied verbatim by dumps.
#pragma once

#include <Python.h>

namespace merlux {

// The Fragment type, made on first use and kept for the life of the process
// (borrowed); null with an exception set when it cannot be made.
PyObject* fragment_type();

// Whether `object` is a Fragment. The type is made before dumps can run, so
// this never creates it.
bool is_fragment(PyObject* object) noexcept;

// The bytes object that a fragment holds (borrowed); null only for an
// instance that fragment_new did not make, which dumps reports.
PyObject* fragment_content(PyObject* fragment) noexcept;

}  // namespace merlux
