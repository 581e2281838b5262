// An exception taken over from the interpreter's error indicator.
//
// Failures travel through merlux as values; when the interpreter raises (a
// hook, an int conversion, a dict insertion) the exception is fetched at once
// and carried in a CapturedError until an entry point restores it. The
// exception is kept normalised, as one exception object with its traceback,
// so that a note can be attached to it before it is raised.
#pragma once

#include "owned.h"

namespace merlux {

class CapturedError {
public:
    CapturedError() noexcept = default;

    // Takes the pending exception; when none is pending, substitutes the
    // SystemError that the module reports for "nothing to fetch".
    [[nodiscard]] static CapturedError fetch() noexcept;

    // Wraps a freshly made exception instance (a new reference).
    [[nodiscard]] static CapturedError from_instance(Owned exception) noexcept;

    bool empty() const noexcept { return !exception_; }
    PyObject* exception() const noexcept { return exception_.get(); }

    // Sets the interpreter's error indicator to the held exception and empties
    // this object. Returns null so that entry points can `return x.restore();`.
    PyObject* restore() noexcept;

private:
    Owned exception_;
};

// Raises `type(message)` and returns it captured: the described-exception form
// used for every exception that merlux makes itself.
[[nodiscard]] CapturedError make_error(PyObject* type, const char* message) noexcept;
[[nodiscard]] CapturedError make_error_object(PyObject* type, PyObject* message) noexcept;

}  // namespace merlux
