#include "captured_error.h"

namespace merlux {

CapturedError CapturedError::fetch() noexcept {
    CapturedError result;
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exception = PyErr_GetRaisedException();
    if (exception == nullptr) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        exception = PyErr_GetRaisedException();
    }
    result.exception_ = Owned::steal(exception);
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        PyErr_Fetch(&type, &value, &traceback);
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    result.exception_ = Owned::steal(value);
#endif
    return result;
}

CapturedError CapturedError::from_instance(Owned exception) noexcept {
    CapturedError result;
    result.exception_ = std::move(exception);
    return result;
}

PyObject* CapturedError::restore() noexcept {
    PyObject* exception = exception_.release();
    if (exception == nullptr) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception);
#else
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception));
    Py_INCREF(type);
    PyErr_Restore(type, exception, PyException_GetTraceback(exception));
#endif
    return nullptr;
}

CapturedError make_error(PyObject* type, const char* message) noexcept {
    PyErr_SetString(type, message);
    return CapturedError::fetch();
}

CapturedError make_error_object(PyObject* type, PyObject* message) noexcept {
    PyErr_SetObject(type, message);
    return CapturedError::fetch();
}

}  // namespace merlux
