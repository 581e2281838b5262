// The document parser behind loads.
#pragma once

#include <Python.h>

#include <cstddef>

#include "errors.h"

namespace merlux::de {

// Parses one JSON document from `length` bytes at `data` (read in place, never
// copied). Returns a new reference to the value, or null with `*failure`
// filled in (kind, payload and byte position); no object made by the parse
// survives a failure. `hook` is a borrowed function or null.
PyObject* parse_document(const unsigned char* data, std::size_t length, PyObject* hook,
                         Failure* failure);

}  // namespace merlux::de
