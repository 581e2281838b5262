#include "fragment.h"

#include "binding.h"
#include "de/validator.h"
#include "errors.h"
#include "once.h"

namespace merlux {
namespace {

struct FragmentObject {
    PyObject_HEAD
    PyObject* source_bytes;  // owned; the caller's very object, never a copy
};

OnceCell fragment_cell;
std::atomic<PyTypeObject*> fragment_type_ready{nullptr};

const char* const fragment_parameters[] = {"bytes", "validate"};
const SignatureSpec fragment_spec = {"__new__", "Fragment", fragment_parameters, 2, 1, 1};

PyObject* fragment_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* slots[2];
    CapturedError error = bind_tuple(fragment_spec, args, kwargs, slots);
    if (!error.empty()) return error.restore();
    if (!PyBytes_Check(slots[0])) {
        return prefix_argument_error("bytes", cast_error(slots[0], "bytes")).restore();
    }
    Owned source = Owned::borrow(slots[0]);
    bool validate = true;
    if (slots[1] != nullptr) {
        error = convert_flag(slots[1], &validate);
        if (!error.empty()) return prefix_argument_error("validate", std::move(error)).restore();
    }
    if (validate) {
        Failure failure;
        if (!de::validate_document(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(source.get())),
                                   static_cast<std::size_t>(PyBytes_GET_SIZE(source.get())), &failure)) {
            return failure.raise();
        }
    }
    allocfunc alloc = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
    PyObject* self = alloc(type, 0);
    if (self == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        }
        return nullptr;
    }
    reinterpret_cast<FragmentObject*>(self)->source_bytes = source.release();
    return self;
}

void fragment_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(reinterpret_cast<FragmentObject*>(self)->source_bytes);
    type->tp_free(self);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

char fragment_doc[] =
    "Fragment(bytes, /, validate=True)\n--\n\n"
    "Create a JSON fragment from a bytes value, which must contain an\n"
    "already-encoded JSON value.\n\n"
    "If a fragment is encountered during serialization, the fragment contents are\n"
    "emitted directly.  This can be used when one JSON-encoded value needs to be\n"
    "placed inside of a structure that will be serialized to JSON, without the\n"
    "overhead of deserializing it and re-serializing it.\n\n"
    "By default, the provided bytes value is validated and an error thrown if it\n"
    "does not contain valid JSON.  Specify `validate=False` to skip validation.";

PyType_Slot fragment_slots[] = {
    {Py_tp_doc, fragment_doc},
    {Py_tp_new, reinterpret_cast<void*>(fragment_new)},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(fragment_dealloc)},
    {0, nullptr},
};

// Not subclassable, no __dict__, no weak references, and not tracked by the
// collector (a bytes object cannot refer back to anything; a bytes subclass
// with a __dict__ could, and such a cycle is left to leak). Immutable like a
// built-in type: no attribute of it, __new__ included, can be replaced from
// Python, so every instance is made by fragment_new and holds its bytes.
PyType_Spec fragment_type_spec = {
    "builtins.Fragment",
    static_cast<int>(sizeof(FragmentObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    fragment_slots,
};

}  // namespace

PyObject* fragment_type() {
    PyObject* type = once_get(fragment_cell, [] { return PyType_FromSpec(&fragment_type_spec); });
    if (type != nullptr) fragment_type_ready.store(reinterpret_cast<PyTypeObject*>(type), std::memory_order_release);
    return type;
}

bool is_fragment(PyObject* object) noexcept {
    PyTypeObject* type = fragment_type_ready.load(std::memory_order_relaxed);
    if (type == nullptr) return false;
    return Py_TYPE(object) == type || PyType_IsSubtype(Py_TYPE(object), type);
}

PyObject* fragment_content(PyObject* fragment) noexcept {
    return reinterpret_cast<FragmentObject*>(fragment)->source_bytes;
}

}  // namespace merlux
