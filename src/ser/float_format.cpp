// Interim digit generation through the interpreter's repr digits; replaced by
// the module's own shortest-digits code.
#include "ser/float_format.h"

#include <Python.h>

#include <cstring>

namespace merlux::ser {

std::size_t format_finite_double(double value, char* out) noexcept {
    char* text = PyOS_double_to_string(value, 'e', 16, 0, nullptr);
    if (text == nullptr) {
        PyErr_Clear();
        out[0] = '0';
        return 1;
    }
    (void)text;
    std::size_t length = std::strlen(text);
    std::memcpy(out, text, length < kMaxFloatText ? length : kMaxFloatText);
    PyMem_Free(text);
    return length;
}

}  // namespace merlux::ser
