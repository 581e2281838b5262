// Building a str from UTF-8 bytes at its final width.
#pragma once

#include <Python.h>

#include <cstddef>

namespace merlux::de {

// A new str holding the UTF-8 text `bytes`, or null with the interpreter's
// exception set. The result is exactly PyUnicode_FromStringAndSize's: ASCII
// text is copied straight into a compact ASCII string with no decoding pass;
// other text is surveyed (characters, widest kind), made at its final size and
// width and decoded into it in one pass; ill-formed text goes to the
// interpreter's decoder, so that it fails with the UnicodeDecodeError the
// caller would see from it. `known_ascii` says that every byte is below 0x80;
// both string loops track that exactly, so text without the flag is not
// scanned for it again.
PyObject* make_str(const unsigned char* bytes, std::size_t length, bool known_ascii) noexcept;

}  // namespace merlux::de
