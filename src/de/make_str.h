// Building a str from UTF-8 bytes at its final width.
#pragma once

#include <Python.h>

#include <cstddef>

namespace merlux::de {

// A new str holding the UTF-8 text `bytes`, or null with the interpreter's
// exception set. The result is exactly PyUnicode_FromStringAndSize's: ASCII
// text is copied straight into a compact ASCII string, other text is decoded
// once into the narrowest kind that holds its largest character, and text
// that is not well-formed UTF-8 is handed to the interpreter's own decoder,
// so that its UnicodeDecodeError is the one the caller sees. `known_ascii`
// says that the caller has already seen every byte below 0x80.
PyObject* make_str(const unsigned char* bytes, std::size_t length, bool known_ascii) noexcept;

}  // namespace merlux::de
