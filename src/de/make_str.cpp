#include "de/make_str.h"

#include <cstring>

namespace merlux::de {

PyObject* make_str(const unsigned char* bytes, std::size_t length, bool known_ascii) noexcept {
    // Empty and one-character strings are shared singletons of the
    // interpreter, and anything beyond ASCII is decoded best by its own
    // decoder (which also reports ill-formed text in its own words).
    if (length > 1 && known_ascii) {
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 0x7F);
        if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), bytes, length);
        return text;
    }
    return PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(bytes), static_cast<Py_ssize_t>(length));
}

}  // namespace merlux::de
