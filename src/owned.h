// Owned and borrowed Python references.
//
// A raw PyObject* anywhere in merlux is a borrowed reference. A new reference
// lives in an Owned, which releases it exactly once: on every early return,
// on overwrite, or explicitly through release() when ownership is handed on
// (to a container that steals it, or to the interpreter as a return value).
#pragma once

#include <Python.h>

namespace merlux {

class Owned {
public:
    Owned() noexcept = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Owned& operator=(Owned&& other) noexcept {
        PyObject* old = object_;
        object_ = other.object_;
        other.object_ = nullptr;
        Py_XDECREF(old);
        return *this;
    }
    ~Owned() { Py_XDECREF(object_); }

    // Takes over a new reference (which may be null: a failed API call).
    [[nodiscard]] static Owned steal(PyObject* object) noexcept {
        Owned result;
        result.object_ = object;
        return result;
    }
    // Adds a reference to a borrowed object.
    [[nodiscard]] static Owned borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return steal(object);
    }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference on; this Owned is empty afterwards.
    [[nodiscard]] PyObject* release() noexcept {
        PyObject* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset() noexcept { Py_CLEAR(object_); }

private:
    PyObject* object_ = nullptr;
};

}  // namespace merlux
