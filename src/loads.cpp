// loads(json, /, object_hook=None)
#include "binding.h"
#include "de/parser.h"
#include "entry_points.h"
#include "errors.h"

namespace merlux {
namespace {

const char* const loads_parameters[] = {"json", "object_hook"};
const SignatureSpec loads_spec = {"loads", nullptr, loads_parameters, 2, 1, 1};

}  // namespace

PyObject* loads_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* slots[2];
    CapturedError error = bind_vector(loads_spec, args, PyVectorcall_NARGS(nargsf), kwnames, slots);
    if (!error.empty()) return error.restore();
    PyObject* hook = nullptr;
    error = check_object_hook(slots[1], &hook);
    if (!error.empty()) return error.restore();

    // The view borrows the argument's own storage: the string's UTF-8 form or
    // the bytes buffer. The caller's reference keeps it alive for the call.
    PyObject* json = slots[0];
    const char* data = nullptr;
    Py_ssize_t length = 0;
    if (PyUnicode_Check(json)) {
        data = PyUnicode_AsUTF8AndSize(json, &length);
        if (data == nullptr) return nullptr;
    } else if (PyBytes_Check(json)) {
        data = PyBytes_AS_STRING(json);
        length = PyBytes_GET_SIZE(json);
    } else {
        PyErr_SetString(PyExc_TypeError, "expected a str or bytes");
        return nullptr;
    }
    Failure failure;
    PyObject* value = de::parse_document(reinterpret_cast<const unsigned char*>(data),
                                         static_cast<std::size_t>(length), hook, &failure);
    if (value == nullptr) return failure.raise();
    return value;
}

}  // namespace merlux
