/*
 * Writes one dict key as a JSON string plus the colon: a str is escaped as a string, True, False
 * and None become quoted literals, an int becomes its decimal text in quotes, and any other type
 * fails, carrying the key's type rather than the key.
 */
#include "ser/mapping.h"

#include "errors.h"
#include "ser/integer.h"

namespace merlux::ser {

Failure write_key(OutputBuffer& output, PyObject* key) {
    if (PyUnicode_Check(key)) {
        Failure error = write_string(output, key);
        if (error.failed()) return error;
    } else if (key == Py_True) {
        if (!append_literal(output, "\"true\"")) return Failure::out_of_memory();
    } else if (key == Py_False) {
        if (!append_literal(output, "\"false\"")) return Failure::out_of_memory();
    } else if (PyLong_Check(key)) {
        // True and False are ints too; they were caught above.
        if (!output.push('"')) return Failure::out_of_memory();
        // Any failure here leaves the opening quote in the output and is returned as is.
        Failure error = write_integer(output, key);
        if (error.failed()) return error;
        if (!output.push('"')) return Failure::out_of_memory();
    } else if (key == Py_None) {
        if (!append_literal(output, "\"null\"")) return Failure::out_of_memory();
    } else {
        return Failure::unsupported_key(reinterpret_cast<PyObject*>(Py_TYPE(key)));
    }
    // Reached only when every branch above has written its key in full.
    if (!output.push(':')) return Failure::out_of_memory();
    return Failure();
}

}  // namespace merlux::ser
