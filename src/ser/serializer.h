// The state of one dumps call and the outcome of one step of its walk.
//
// The walk never recurses: every open list, tuple and dict is a frame on an
// explicit stack on the heap, and the walk always advances the top frame. A
// frame stays on the stack while its children are written and is dropped
// when its closing bracket is written; the step functions work on the top
// frame in place.
#pragma once

#include <Python.h>

#include <cstdint>

#include "errors.h"
#include "growable.h"
#include "ser/output_buffer.h"

namespace merlux::ser {

enum class FrameKind : std::uint8_t { List, Tuple, Mapping };

// One open container. The container reference is owned by the FrameStack.
struct SerializeFrame {
    PyObject* container;
    // The identity this frame stands for in the cycle check: the container
    // itself, or (owned then) the hook argument whose result the container
    // is. The argument must stay alive as long as its identity is checked
    // against: were it freed, a new container could be made at its address
    // and be taken for a cycle.
    PyObject* identity;
    // Sequences: index of the next item. Mappings: the PyDict_Next position.
    Py_ssize_t position;
    // The container's size when it was opened: a list is written up to at
    // most this many items, a dict must keep exactly this many entries.
    Py_ssize_t recorded_size;
    // Mappings: entries not yet yielded; -1 means the dict yielded more
    // entries than it had, which only a change of keys can cause.
    Py_ssize_t remaining;
    FrameKind kind;
};

// The stack of open containers; each frame owns one reference to its
// container (and to its identity, when that is a hook argument), released
// when the frame is dropped or the stack is destroyed. Storage grows to
// max(2 * capacity, 4) frames and never shrinks in a call.
class FrameStack {
public:
    FrameStack() noexcept = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    ~FrameStack() {
        while (!frames_.empty()) drop_top();
    }

    // Takes over `container` into a new top frame, which stands for the
    // container's own identity. False when the stack could not grow; the
    // reference is then released.
    [[nodiscard]] bool push(Owned container, FrameKind kind, Py_ssize_t size) noexcept {
        SerializeFrame* frame = frames_.push_slot();
        if (frame == nullptr) return false;
        PyObject* object = container.release();
        frame->container = object;
        frame->identity = object;
        frame->position = 0;
        frame->recorded_size = size;
        frame->remaining = size;
        frame->kind = kind;
        return true;
    }
    // Valid until the next push: growth may move the frames.
    SerializeFrame& top() noexcept { return frames_.top(); }
    bool empty() const noexcept { return frames_.empty(); }
    std::size_t size() const noexcept { return frames_.size(); }
    // Pops before releasing: a finaliser run by the release sees a
    // consistent stack.
    void drop_top() noexcept {
        const SerializeFrame& frame = frames_.top();
        PyObject* container = frame.container;
        PyObject* identity = frame.identity;
        frames_.drop_last();
        Py_DECREF(container);
        if (identity != container) Py_DECREF(identity);
    }
    // True when a frame stands for `identity`. A linear scan, no hashing:
    // the stack holds only what is open, so its cost grows with the nesting
    // depth, never with the document's size (deep nesting costs time in
    // proportion to the square of the depth).
    bool stands_for(PyObject* identity) const noexcept {
        const std::size_t size = frames_.size();
        std::size_t i = 0;
        // Four frames per test and branch: the scan usually runs to the end.
        // (A bitwise or of the four compares; || would branch on each.)
        for (; i + 4 <= size; i += 4) {
            const auto hit = [&](std::size_t k) { return static_cast<unsigned>(frames_[k].identity == identity); };
            if ((hit(i) | hit(i + 1) | hit(i + 2) | hit(i + 3)) != 0) return true;
        }
        for (; i < size; ++i) {
            if (frames_[i].identity == identity) return true;
        }
        return false;
    }

private:
    GrowableArray<SerializeFrame, 4> frames_;
};

// Everything one dumps call works with; nothing of it outlives the call.
struct Serializer {
    Serializer(PyObject* hook, bool check, Failure& failure_slot) noexcept
        : object_hook(hook), check_circular(check), failure(failure_slot) {}

    OutputBuffer output;
    // With check_circular, the open frames' identities and the hook argument
    // below are the identities on the cycle stack: a container met again
    // while one of them is open is a cycle.
    FrameStack frames;
    // With check_circular, the value whose hook is running or whose hook
    // result is being started (borrowed: its caller holds it); null
    // otherwise. When the result opens a frame, the frame takes over the
    // argument's identity.
    PyObject* hook_argument = nullptr;
    PyObject* object_hook;  // borrowed; null when absent
    bool check_circular;
    // Why the walk stopped: set by the step that failed, which then returns
    // StepKind::Failed; handed to the entry point.
    Failure& failure;
};

// The outcome of one step of the walk.
enum class StepKind : std::uint8_t {
    Written,    // the value is complete (a container may have been opened on top)
    ValueNext,  // a frame is on top and `object` is its next child, for write_value
    Failed,     // the serializer's failure says why
    Unhandled,  // no rule of this step fits the value; the next level decides
};

class [[nodiscard]] WriteStep {
public:
    static WriteStep written() noexcept { return WriteStep(StepKind::Written); }
    static WriteStep value_next(Owned child) noexcept {
        WriteStep step(StepKind::ValueNext);
        step.object = std::move(child);
        return step;
    }
    // Stores `failure` as the walk's and says so.
    static WriteStep failed(Serializer& serializer, Failure failure) noexcept {
        serializer.failure = std::move(failure);
        return WriteStep(StepKind::Failed);
    }
    // The step ended as `kind` says, any failure already stored.
    static WriteStep ended(StepKind kind) noexcept { return WriteStep(kind); }
    // No dispatch rule fits; `type` is the value's type.
    static WriteStep unhandled(Owned type) noexcept {
        WriteStep step(StepKind::Unhandled);
        step.object = std::move(type);
        return step;
    }

    StepKind kind;
    Owned object;

private:
    explicit WriteStep(StepKind step_kind) noexcept : kind(step_kind) {}
};

// True when `identity` is on the cycle stack (see Serializer::frames).
inline bool on_cycle_stack(const Serializer& serializer, PyObject* identity) noexcept {
    return identity == serializer.hook_argument || serializer.frames.stands_for(identity);
}

// False only for a container that cannot be on the cycle stack, so that most
// containers skip the scan. A container on the stack is owned by its frame;
// the container about to be opened is also referenced by the slot it was read
// from (or by whoever passed it to write_value), so if it is on the stack its
// reference count is at least two, and a count of one rules it out. (Hook
// arguments on the stack are never lists, tuples or dicts, and are kept
// alive, so no container can share an identity with one.) Builds without the
// interpreter lock have no plain reference count and always scan.
inline bool may_be_on_cycle_stack(PyObject* container) noexcept {
#ifdef Py_GIL_DISABLED
    (void)container;
    return true;
#else
    return Py_REFCNT(container) > 1;
#endif
}

// Writes a whole document. Returns the JSON text as a new bytes object, or
// an empty Owned with `*failure` set; the partial output is then discarded.
[[nodiscard]] Owned write_document(PyObject* value, PyObject* object_hook, bool check_circular,
                                   Failure* failure);

}  // namespace merlux::ser
