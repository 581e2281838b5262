// The cyclic collector held off while a parse builds its result.
//
// A parse makes many containers, and every one counts toward the collector's
// next run, which would then traverse the half-built tree again and again.
// Holding the collector off until the result is complete replaces those runs
// with one. The collector's switch is process-wide, so the pause must never
// be seen: it is taken only while no Python code can run, and it is lifted
// around every call that may run Python code (the interpreter's conversion of
// a long digit string is written in Python from 3.12 on). Such code sees the
// switch as the caller left it, and whatever it does to the switch holds
// afterwards: the pause is taken again only if the collector is still on.
#pragma once

#include <Python.h>

namespace merlux::de {

class CollectorPause {
public:
    // `wanted` is false when the parse runs Python code of the caller's
    // (a hook): the collector is then left alone throughout.
    explicit CollectorPause(bool wanted) noexcept {
#ifndef Py_GIL_DISABLED
        paused_ = wanted && PyGC_Disable() == 1;
#else
        // Other threads run Python code meanwhile: the switch is never touched.
        (void)wanted;
#endif
        taken_ = paused_;
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() { lift(); }

    // Before a call that may run Python code.
    void lift() noexcept {
        if (paused_) PyGC_Enable();
        paused_ = false;
    }
    // After such a call: paused again only if the collector is still on, so
    // a switch-off made by that code is never undone.
    void take_again() noexcept {
        if (taken_) paused_ = PyGC_Disable() == 1;
    }

private:
    bool paused_ = false;
    bool taken_ = false;  // the pause was taken at the start
};

// The pause lifted for one call that may run Python code.
class CollectorLifted {
public:
    explicit CollectorLifted(CollectorPause& pause) noexcept : pause_(pause) { pause_.lift(); }
    CollectorLifted(const CollectorLifted&) = delete;
    CollectorLifted& operator=(const CollectorLifted&) = delete;
    ~CollectorLifted() { pause_.take_again(); }

private:
    CollectorPause& pause_;
};

}  // namespace merlux::de
