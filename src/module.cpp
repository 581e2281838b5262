// The module object: made once per process by single-phase initialisation,
// handed out again on every later import, refused in a second interpreter.
#include <Python.h>

#include <atomic>
#include <iterator>

#include "binding.h"
#include "entry_points.h"
#include "errors.h"
#include "fragment.h"
#include "module.h"
#include "once.h"

namespace merlux {
namespace {

// A size of 0 and no slots or methods table give a single-phase module with no per-module state;
// make_module creates it from this definition and adds the functions afterwards.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "merlux",
    "",       // merlux.__doc__ is the empty string
    0,
    nullptr,  // functions are added one by one, in __all__ order
    nullptr, nullptr, nullptr, nullptr,
};

// The cast through void(*)() lets the fastcall entry sit in a PyCFunction slot; METH_FASTCALL |
// METH_KEYWORDS makes the interpreter pass an argument array, its count and the keyword names.
PyMethodDef loads_definition = {
    "loads", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(loads_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "loads(json, /, object_hook=None)\n--\n\nDeserialize a JSON-encoded value."};

PyMethodDef dumps_definition = {
    "dumps", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dumps_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "dumps(value, /, object_hook=None, check_circular=True)\n--\n\nSerialize a value as JSON."};

// Holds the id of the first interpreter that imported merlux, or -1 before any import.
std::atomic<std::int64_t> first_interpreter_id{-1};
// Holds the module that make_module built, so every accepted import returns that same object.
OnceCell module_cache;
// One cell and one text per Name, in the enumeration's order.
constexpr std::size_t kNameCount = static_cast<std::size_t>(Name::AddNote) + 1;
// One lazily filled cell per Name, each holding the interned text at the same index of kNameTexts.
OnceCell interned_cells[kNameCount];
constexpr const char* kNameTexts[] = {"__name__", "__all__", "__module__", "add_note"};
static_assert(std::size(kNameTexts) == kNameCount, "a text for every Name");

// Appends `name` to __all__ (made on first use) and sets the attribute.
bool add_module_attribute(PyObject* module, PyObject* name, PyObject* value) {
    PyObject* all_name = interned(Name::DunderAll);
    if (all_name == nullptr) return false;
    // A missing __all__ (AttributeError) starts a new empty list; any other lookup error ends the
    // call with it still set.
    Owned all = Owned::steal(PyObject_GetAttr(module, all_name));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Owned::steal(PyList_New(0));
        if (!all || PyObject_SetAttr(module, all_name, all.get()) < 0) return false;
    }
    // Whatever __all__ holds must be a list before PyList_Append may be called on it.
    if (!PyList_Check(all.get())) {
        cast_error(all.get(), "list").restore();
        return false;
    }
    // The append's own error is cleared and replaced by an InternalFailure.
    if (PyList_Append(all.get(), name) < 0) {
        PyErr_Clear();
        internal_failure("could not append __name__ to __all__: the list refused the item").restore();
        return false;
    }
    return PyObject_SetAttr(module, name, value) == 0;
}

bool add_module_function(PyObject* module, PyMethodDef* definition) {
    Owned module_name = Owned::steal(PyModule_GetNameObject(module));
    if (!module_name) return false;
    // The module is the function's self, and its name becomes the function's __module__.
    Owned function = Owned::steal(PyCMethod_New(definition, module, module_name.get(), nullptr));
    if (!function) return false;
    PyObject* name_attribute = interned(Name::DunderName);
    if (name_attribute == nullptr) return false;
    // The function's __name__ comes from the definition, so the attribute and the __all__ entry
    // are "loads" and "dumps".
    Owned name = Owned::steal(PyObject_GetAttr(function.get(), name_attribute));
    if (!name) return false;
    if (!PyUnicode_Check(name.get())) {
        cast_error(name.get(), "str").restore();
        return false;
    }
    return add_module_attribute(module, name.get(), function.get());
}

// The order of the calls fixes __all__ as loads, dumps, Fragment.
bool populate_module(PyObject* module) {
    if (!add_module_function(module, &loads_definition)) return false;
    if (!add_module_function(module, &dumps_definition)) return false;
    PyObject* type = fragment_type();
    if (type == nullptr) return false;
    Owned name = Owned::steal(PyUnicode_InternFromString("Fragment"));
    if (!name) return false;
    return add_module_attribute(module, name.get(), type);
}

PyObject* make_module() {
    Owned module = Owned::steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    if (!module) return nullptr;
    if (!populate_module(module.get())) return nullptr;
    return module.release();
}

}  // namespace

PyObject* interned(Name name) {
    const auto index = static_cast<std::size_t>(name);
    return once_get(interned_cells[index],
                    [&] { return PyUnicode_InternFromString(kNameTexts[index]); });
}

}  // namespace merlux

// The one exported symbol: PyMODINIT_FUNC exports it in each platform's way
// (default visibility, or dllexport on Windows).
PyMODINIT_FUNC PyInit_merlux() {
    using namespace merlux;
    // An id of -1 means the lookup failed; if no exception came with it, a SystemError is set so
    // that the null return always carries one.
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        }
        return nullptr;
    }
    std::int64_t expected = -1;
    // The exchange stores id only while the slot holds -1; when it fails, expected holds the
    // stored id. For example, a first import from interpreter 0 stores 0, a later one from 0
    // passes, and one from 3 gets ImportError.
    if (!first_interpreter_id.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "merlux does not support sub-interpreters: it can be imported into "
                        "only one interpreter per process");
        return nullptr;
    }
    // Py_XINCREF gives each import its own reference to the cached module and passes a null result
    // through untouched.
    PyObject* module = once_get(module_cache, make_module);
    Py_XINCREF(module);
    return module;
}
