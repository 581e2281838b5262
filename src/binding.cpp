#include "binding.h"

#include <cstring>

#include "module.h"

namespace merlux {
namespace {

// "loads()" or "Fragment.__new__()".
Owned full_name(const SignatureSpec& spec) {
    if (spec.class_name != nullptr) {
        return Owned::steal(PyUnicode_FromFormat("%s.%s()", spec.class_name, spec.function_name));
    }
    return Owned::steal(PyUnicode_FromFormat("%s()", spec.function_name));
}

CapturedError type_error(Owned message) {
    if (!message) return CapturedError::fetch();
    return make_error_object(PyExc_TypeError, message.get());
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
Owned name_list(const char* const* names, Py_ssize_t count) {
    Owned text = Owned::steal(PyUnicode_FromString(""));
    for (Py_ssize_t i = 0; text && i < count; ++i) {
        const char* separator = "";
        if (i > 0) {
            if (i == count - 1) {
                separator = count > 2 ? ", and " : " and ";
            } else {
                separator = count > 2 ? ", " : " ";
            }
        }
        text = Owned::steal(PyUnicode_FromFormat("%U%s'%s'", text.get(), separator, names[i]));
    }
    return text;
}

CapturedError too_many_positional(const SignatureSpec& spec, Py_ssize_t given) {
    Owned name = full_name(spec);
    if (!name) return CapturedError::fetch();
    const char* verb = given == 1 ? "was" : "were";
    if (spec.required_count == spec.parameter_count) {
        return type_error(Owned::steal(PyUnicode_FromFormat(
            "%U takes %zd positional arguments but %zd %s given", name.get(),
            spec.parameter_count, given, verb)));
    }
    return type_error(Owned::steal(PyUnicode_FromFormat(
        "%U takes from %zd to %zd positional arguments but %zd %s given", name.get(),
        spec.required_count, spec.parameter_count, given, verb)));
}

// Index of the parameter named by `keyword`, or -1. The name is compared by
// length and bytes against the static list: no dict of parameters is built.
Py_ssize_t parameter_index(const SignatureSpec& spec, PyObject* keyword) {
    if (!PyUnicode_Check(keyword)) return -1;
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(keyword, &length);
    if (text == nullptr) {
        PyErr_Clear();
        return -1;
    }
    for (Py_ssize_t i = 0; i < spec.parameter_count; ++i) {
        const char* name = spec.parameter_names[i];
        if (std::strlen(name) == static_cast<std::size_t>(length) &&
            std::memcmp(name, text, static_cast<std::size_t>(length)) == 0) {
            return i;
        }
    }
    return -1;
}

// The binding rules after the positional arguments are in their slots; the
// keyword walk is given as a callable so that both front ends share it.
template <typename ForEachKeyword>
CapturedError bind_keywords(const SignatureSpec& spec, Py_ssize_t nargs, PyObject** slots,
                            ForEachKeyword&& for_each_keyword) {
    const char* positional_only[4];
    Py_ssize_t positional_only_found = 0;
    CapturedError error;
    for_each_keyword([&](PyObject* keyword, PyObject* value) -> bool {
        const Py_ssize_t index = parameter_index(spec, keyword);
        if (index < 0) {
            Owned name = full_name(spec);
            if (!name) {
                error = CapturedError::fetch();
                return false;
            }
            error = type_error(Owned::steal(PyUnicode_FromFormat(
                "%U got an unexpected keyword argument '%S'", name.get(), keyword)));
            return false;
        }
        if (index < spec.positional_only_count) {
            if (positional_only_found < 4) positional_only[positional_only_found++] = spec.parameter_names[index];
            return true;
        }
        if (slots[index] != nullptr) {
            Owned name = full_name(spec);
            if (!name) {
                error = CapturedError::fetch();
                return false;
            }
            error = type_error(Owned::steal(PyUnicode_FromFormat(
                "%U got multiple values for argument '%s'", name.get(), spec.parameter_names[index])));
            return false;
        }
        slots[index] = value;
        return true;
    });
    if (!error.empty()) return error;
    if (positional_only_found > 0) {
        Owned name = full_name(spec);
        Owned names = name_list(positional_only, positional_only_found);
        if (!name || !names) return CapturedError::fetch();
        return type_error(Owned::steal(PyUnicode_FromFormat(
            "%U got some positional-only arguments passed as keyword arguments: %U", name.get(),
            names.get())));
    }
    if (nargs < spec.required_count) {
        const char* missing[4];
        Py_ssize_t missing_count = 0;
        for (Py_ssize_t i = 0; i < spec.required_count && missing_count < 4; ++i) {
            if (slots[i] == nullptr) missing[missing_count++] = spec.parameter_names[i];
        }
        if (missing_count > 0) {
            Owned name = full_name(spec);
            Owned names = name_list(missing, missing_count);
            if (!name || !names) return CapturedError::fetch();
            return type_error(Owned::steal(PyUnicode_FromFormat(
                "%U missing %zd required positional %s: %U", name.get(), missing_count,
                missing_count == 1 ? "argument" : "arguments", names.get())));
        }
    }
    return error;
}

}  // namespace

CapturedError bind_vector(const SignatureSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames, PyObject** slots) {
    for (Py_ssize_t i = 0; i < spec.parameter_count; ++i) slots[i] = nullptr;
    if (nargs > spec.parameter_count) return too_many_positional(spec, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    if (kwnames == nullptr && nargs >= spec.required_count) return CapturedError();
    return bind_keywords(spec, nargs, slots, [&](auto&& visit) {
        if (kwnames == nullptr) return;
        const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (!visit(PyTuple_GET_ITEM(kwnames, i), args[nargs + i])) return;
        }
    });
}

CapturedError bind_tuple(const SignatureSpec& spec, PyObject* args, PyObject* kwargs,
                         PyObject** slots) {
    for (Py_ssize_t i = 0; i < spec.parameter_count; ++i) slots[i] = nullptr;
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > spec.parameter_count) return too_many_positional(spec, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
    return bind_keywords(spec, nargs, slots, [&](auto&& visit) {
        if (kwargs == nullptr) return;
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!visit(key, value)) return;
        }
    });
}

CapturedError cast_error(PyObject* object, const char* target) {
    Owned qualname = Owned::steal(PyType_GetQualName(Py_TYPE(object)));
    Owned message;
    if (qualname) {
        message = Owned::steal(PyUnicode_FromFormat("'%U' object cannot be cast as '%s'",
                                                    qualname.get(), target));
    } else {
        PyErr_Clear();
        message = Owned::steal(PyUnicode_FromFormat(
            "'<failed to extract type name>' object cannot be cast as '%s'", target));
    }
    return type_error(std::move(message));
}

CapturedError prefix_argument_error(const char* name, CapturedError error) {
    PyObject* first = error.exception();
    if (first == nullptr || Py_TYPE(first) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
        return error;
    }
    Owned message = Owned::steal(PyUnicode_FromFormat("argument '%s': %S", name, first));
    if (!message) return CapturedError::fetch();
    CapturedError wrapped = make_error_object(PyExc_TypeError, message.get());
    if (PyObject* cause = PyException_GetCause(first)) {  // new reference, stolen below
        PyException_SetCause(wrapped.exception(), cause);
    }
    return wrapped;
}

CapturedError check_object_hook(PyObject* slot, PyObject** hook) {
    *hook = nullptr;
    if (slot == nullptr || slot == Py_None) return CapturedError();
    if (Py_TYPE(slot) == &PyFunction_Type) {
        *hook = slot;
        return CapturedError();
    }
    return prefix_argument_error("object_hook", cast_error(slot, "function"));
}

CapturedError convert_flag(PyObject* object, bool* result) {
    if (Py_TYPE(object) == &PyBool_Type) {
        *result = object == Py_True;
        return CapturedError();
    }
    PyTypeObject* type = Py_TYPE(object);
    bool numpy_bool = false;
    if (PyObject* module_name = interned(Name::DunderModule)) {
        Owned module = Owned::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), module_name));
        if (module && PyUnicode_Check(module.get()) &&
            PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0) {
            Owned type_name = Owned::steal(PyType_GetName(type));
            if (type_name && PyUnicode_Check(type_name.get()) &&
                (PyUnicode_CompareWithASCIIString(type_name.get(), "bool_") == 0 ||
                 PyUnicode_CompareWithASCIIString(type_name.get(), "bool") == 0)) {
                numpy_bool = true;
            }
        }
    }
    PyErr_Clear();
    if (!numpy_bool) return cast_error(object, "bool");
    inquiry truth = type->tp_as_number != nullptr ? type->tp_as_number->nb_bool : nullptr;
    if (truth == nullptr) {
        Owned message = Owned::steal(PyUnicode_FromFormat(
            "object of type '%S' does not define a '__bool__' conversion", type));
        return type_error(std::move(message));
    }
    const int value = truth(object);
    if (value == 0 || value == 1) {
        *result = value == 1;
        return CapturedError();
    }
    return CapturedError::fetch();
}

}  // namespace merlux
