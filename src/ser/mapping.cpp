#include "ser/mapping.h"

#include "errors.h"
#include "ser/integer.h"

namespace merlux::ser {

CapturedError write_key(OutputBuffer& output, PyObject* key) {
    if (PyUnicode_Check(key)) {
        CapturedError error = write_string(output, key);
        if (!error.empty()) return error;
    } else if (key == Py_True) {
        if (!append_literal(output, "\"true\"")) return out_of_memory();
    } else if (key == Py_False) {
        if (!append_literal(output, "\"false\"")) return out_of_memory();
    } else if (PyLong_Check(key)) {
        // True and False are ints too; they were caught above.
        if (!output.push('"')) return out_of_memory();
        CapturedError error = write_integer(output, key);
        if (!error.empty()) return error;
        if (!output.push('"')) return out_of_memory();
    } else if (key == Py_None) {
        if (!append_literal(output, "\"null\"")) return out_of_memory();
    } else {
        return unsupported_key_error(reinterpret_cast<PyObject*>(Py_TYPE(key)));
    }
    if (!output.push(':')) return out_of_memory();
    return CapturedError();
}

}  // namespace merlux::ser
