// Initialise-once cells for the few objects that live as long as the process
// (the module, the Fragment type, InternalFailure, interned names).
//
// A thread that finds the cell empty releases the interpreter lock before it
// takes the guard and re-acquires the lock inside the guard. A second thread
// that arrives meanwhile therefore waits on the guard without holding the lock,
// so the two cannot deadlock, and afterwards finds the cell filled. The maker
// must not ask for the same cell again (that would wait on itself).
#pragma once

#include <Python.h>

#include <atomic>
#include <mutex>

namespace merlux {

struct OnceCell {
    std::atomic<PyObject*> value{nullptr};
    std::mutex guard;
};

// Returns the cell's object (borrowed; the cell keeps its reference for ever),
// making it with `make` (which returns a new reference, or null with an
// exception set) when the cell is empty. A failed make leaves the cell empty.
template <typename Make>
PyObject* once_get(OnceCell& cell, Make&& make) {
    if (PyObject* ready = cell.value.load(std::memory_order_acquire)) return ready;
    PyThreadState* state = PyEval_SaveThread();
    std::lock_guard<std::mutex> lock(cell.guard);
    PyEval_RestoreThread(state);
    if (PyObject* ready = cell.value.load(std::memory_order_acquire)) return ready;
    PyObject* made = make();
    if (made != nullptr) cell.value.store(made, std::memory_order_release);
    return made;
}

}  // namespace merlux
