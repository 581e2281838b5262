#include "ser/serializer.h"

#include "errors.h"
#include "fragment.h"
#include "inline.h"
#include "ser/float/write.h"
#include "ser/integer.h"
#include "ser/mapping.h"
#include "ser/string_escape.h"

namespace merlux::ser {
namespace {

// A leaf writer's outcome as a step.
[[nodiscard]] WriteStep step_from(Serializer& serializer, Failure failure) {
    if (!failure.failed()) return WriteStep::written();
    return WriteStep::failed(serializer, std::move(failure));
}

// Stores `failure` as the walk's; always false.
bool fail(Serializer& serializer, Failure failure) {
    serializer.failure = std::move(failure);
    return false;
}

// For a list, tuple or dict (exact or subclass) being started: the cycle
// check ("cycle detected" when its identity is on the cycle stack, else it is
// added there), then "[]" or "{}" when it is empty, or else its opening bracket and
// a frame on top, whose children the walk writes next. Runs no Python code.
// False with the serializer's failure set.
[[nodiscard]] MERLUX_PER_VALUE_INLINE bool open_container(Serializer& serializer, PyObject* container, FrameKind kind,
                                                          Py_ssize_t size) {
    if (serializer.check_circular) {
        if (may_be_on_cycle_stack(container) && on_cycle_stack(serializer, container)) {
            return fail(serializer, Failure::cycle_detected());
        }
        if (!serializer.cycle_stack.push(container)) return fail(serializer, Failure::out_of_memory());
    }
    const unsigned char opening = kind == FrameKind::Mapping ? '{' : '[';
    if (!serializer.output.reserve(2)) return fail(serializer, Failure::out_of_memory());
    serializer.output.put(opening);
    if (size == 0) {
        // '[' + 2 is ']' and '{' + 2 is '}'.
        serializer.output.put(static_cast<unsigned char>(opening + 2));
        leave_container(serializer);
        return true;
    }
    if (!serializer.frames.push(Owned::borrow(container), kind, size)) {
        return fail(serializer, Failure::out_of_memory());
    }
    return true;
}
static_assert('[' + 2 == ']' && '{' + 2 == '}');

// Writes None, True, False and values of the exact types str, int and float,
// and opens values of the exact types list, tuple and dict. None of this runs
// Python code, so a borrowed item of a container may be passed: nothing can
// change the container meanwhile. Written, Failed (the serializer's failure
// set), or Unhandled: the value needs write_value.
// The singletons go by identity and the exact types by one pointer comparison
// each; an exact type matches exactly one of write_value_start's ordered
// subclass rules, so testing it first changes no result.
[[nodiscard]] MERLUX_PER_VALUE_INLINE StepKind write_item(Serializer& serializer, PyObject* value) {
    OutputBuffer& output = serializer.output;
    PyTypeObject* type = Py_TYPE(value);
    bool written;
    if (type == &PyUnicode_Type) {
        if (const unsigned char* ascii = py::ascii_data(value)) {
            written = write_ascii_string(output, ascii, static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
        } else {
            Failure failure = write_general_string(output, value);
            if (!failure.failed()) return StepKind::Written;
            serializer.failure = std::move(failure);
            return StepKind::Failed;
        }
    } else if (type == &PyLong_Type) {
        std::uint64_t magnitude = 0;
        bool negative = false;
        if (py::exact_int_value(value, &magnitude, &negative)) {
            written = write_signed_integer(output, magnitude, negative);
        } else {
            Failure failure = write_wide_integer(output, value);
            if (!failure.failed()) return StepKind::Written;
            serializer.failure = std::move(failure);
            return StepKind::Failed;
        }
    } else if (type == &PyFloat_Type) {
        const double number = PyFloat_AS_DOUBLE(value);
        if (!std::isfinite(number)) {
            serializer.failure = Failure::non_finite_float();
            return StepKind::Failed;
        }
        written = write_finite_float(output, number);
    } else if (type == &PyList_Type) {
        return open_container(serializer, value, FrameKind::List, PyList_GET_SIZE(value)) ? StepKind::Written
                                                                                          : StepKind::Failed;
    } else if (type == &PyDict_Type) {
        return open_container(serializer, value, FrameKind::Mapping, PyDict_GET_SIZE(value)) ? StepKind::Written
                                                                                             : StepKind::Failed;
    } else if (value == Py_None) {
        written = append_literal(output, "null");
    } else if (value == Py_True) {
        written = append_literal(output, "true");
    } else if (value == Py_False) {
        written = append_literal(output, "false");
    } else if (type == &PyTuple_Type) {
        return open_container(serializer, value, FrameKind::Tuple, PyTuple_GET_SIZE(value)) ? StepKind::Written
                                                                                            : StepKind::Failed;
    } else {
        return StepKind::Unhandled;
    }
    if (written) return StepKind::Written;
    serializer.failure = Failure::out_of_memory();
    return StepKind::Failed;
}

// open_container as a step of write_value_start.
WriteStep open_step(Serializer& serializer, PyObject* container, FrameKind kind, Py_ssize_t size) {
    if (open_container(serializer, container, kind, size)) return WriteStep::written();
    return WriteStep::ended(StepKind::Failed);
}

// One value, written whole or opened; never calls the hook. Subclass
// instances are read from their underlying data: no Python-level method of
// the value is called.
WriteStep write_value_start(Serializer& serializer, PyObject* value) {
    switch (write_item(serializer, value)) {
        case StepKind::Written: return WriteStep::written();
        case StepKind::Failed: return WriteStep::ended(StepKind::Failed);
        case StepKind::ValueNext:  // never from write_item
        case StepKind::Unhandled: break;
    }
    PyTypeObject* type = Py_TYPE(value);
    const unsigned long flags = type->tp_flags;
    if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) return step_from(serializer, write_string(serializer.output, value));
    if (flags & Py_TPFLAGS_LONG_SUBCLASS) return step_from(serializer, write_integer(serializer.output, value));
    if (PyType_IsSubtype(type, &PyFloat_Type)) {
        return step_from(serializer, write_float(serializer.output, PyFloat_AS_DOUBLE(value)));
    }
    if (flags & Py_TPFLAGS_LIST_SUBCLASS) return open_step(serializer, value, FrameKind::List, Py_SIZE(value));
    if (flags & Py_TPFLAGS_TUPLE_SUBCLASS) return open_step(serializer, value, FrameKind::Tuple, Py_SIZE(value));
    if (flags & Py_TPFLAGS_DICT_SUBCLASS) {
        return open_step(serializer, value, FrameKind::Mapping, PyDict_GET_SIZE(value));
    }
    // A fragment's bytes are copied verbatim; they were validated, or not,
    // when the fragment was made.
    if (is_fragment(value)) {
        PyObject* content = fragment_content(value);
        if (content == nullptr) return WriteStep::failed(serializer, Failure::internal("Fragment without content"));
        if (!serializer.output.append(PyBytes_AS_STRING(content), static_cast<std::size_t>(PyBytes_GET_SIZE(content)))) {
            return WriteStep::failed(serializer, Failure::out_of_memory());
        }
        return WriteStep::written();
    }
    return WriteStep::unhandled(Owned::borrow(reinterpret_cast<PyObject*>(type)));
}

// One value with the object_hook fallback. The hook is asked once per value;
// what it returns is written without consulting it again.
//
// The hook's argument is put on the cycle stack while its result is written,
// so a hook that returns something containing the argument is caught. The
// newest entry is dropped as soon as the result has been started: when the
// result is an open container, that entry is the container's own, and the
// argument's entry stands in for it until its closing bracket drops the
// newest entry again, and the container's frame keeps the argument alive so
// long. Starting a container therefore never writes into it: its children
// are written by the walk, after this drop.
WriteStep write_value(Serializer& serializer, PyObject* value) {
    WriteStep step = write_value_start(serializer, value);
    if (step.kind != StepKind::Unhandled) return step;
    if (serializer.object_hook == nullptr) {
        return WriteStep::failed(serializer, Failure::unsupported_type(step.object.get()));
    }
    step.object.reset();
    if (serializer.check_circular) {
        if (on_cycle_stack(serializer, value)) return WriteStep::failed(serializer, Failure::cycle_detected());
        if (!serializer.cycle_stack.push(value)) return WriteStep::failed(serializer, Failure::out_of_memory());
    }
    Owned result = Owned::steal(PyObject_CallOneArg(serializer.object_hook, value));
    if (!result) return WriteStep::failed(serializer, Failure::from_python_code());
    const std::size_t open_frames = serializer.frames.size();
    step = write_value_start(serializer, result.get());
    // An opened container holds its own reference in its frame.
    result.reset();
    leave_container(serializer);
    if (serializer.check_circular && serializer.frames.size() > open_frames) {
        serializer.frames.top().hook_argument = Owned::borrow(value).release();
    }
    if (step.kind == StepKind::Unhandled) {
        return WriteStep::failed(serializer, Failure::unsupported_type(step.object.get()));
    }
    return step;
}

// A dict entry whose key py::ascii_data does not read, with its comma. Writing
// the key may run Python code (the interpreter's conversion of a very long
// int, from 3.12 on) that changes the dict, so the key and the value are
// owned from before it until the value has been written, or handed on as
// ValueNext. Written means that the walk goes on (the value may have opened a
// frame on top).
WriteStep write_owned_entry(Serializer& serializer, PyObject* borrowed_key, PyObject* borrowed_value,
                            bool comma) {
    Owned key = Owned::borrow(borrowed_key);
    Owned value = Owned::borrow(borrowed_value);
    if (comma && !serializer.output.push(',')) return WriteStep::failed(serializer, Failure::out_of_memory());
    Failure failure = write_key(serializer.output, key.get());
    if (failure.failed()) return WriteStep::failed(serializer, std::move(failure));
    switch (write_item(serializer, value.get())) {
        case StepKind::Written: return WriteStep::written();
        case StepKind::Failed: return WriteStep::ended(StepKind::Failed);
        case StepKind::ValueNext:  // never from write_item
        case StepKind::Unhandled: break;
    }
    return WriteStep::value_next(std::move(value));
}

// Writes the children of the open frames, always those of the top frame,
// until every frame is closed (Written) or a child needs write_value
// (ValueNext, the frame holding it left on top). Leaves are written and
// exact lists, tuples and dicts opened in place, so most of a document is
// written without leaving this loop.
//
// Sequence items are read afresh from the container's own storage every
// time: a list changed by object_hook is written up to the smaller of its
// recorded and its current size, never from a stale pointer.
WriteStep write_open_frames(Serializer& serializer) {
    OutputBuffer& output = serializer.output;
    for (;;) {
        // Valid until the next push: write_item may open a container.
        SerializeFrame& frame = serializer.frames.top();
        PyObject* item = nullptr;
        char closing;
        if (frame.kind == FrameKind::Mapping) {
            PyObject* key = nullptr;
            switch (fetch_entry(frame, &key, &item, serializer.failure)) {
                case EntryFetch::Entry: break;
                case EntryFetch::End: item = nullptr; break;
                case EntryFetch::Failed: return WriteStep::ended(StepKind::Failed);
            }
            closing = '}';
            if (item != nullptr) {
                const bool comma = !fetched_first_entry(frame);
                const unsigned char* ascii = Py_TYPE(key) == &PyUnicode_Type ? py::ascii_data(key) : nullptr;
                if (ascii != nullptr) {
                    if (!write_ascii_key(output, ascii, static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)), comma)) {
                        return WriteStep::failed(serializer, Failure::out_of_memory());
                    }
                } else {
                    WriteStep step = write_owned_entry(serializer, key, item, comma);
                    if (step.kind != StepKind::Written) return step;
                    continue;
                }
            }
        } else {
            PyObject* sequence = frame.container;
            Py_ssize_t bound = frame.recorded_size;
            if (frame.kind == FrameKind::Tuple) {
                if (frame.position < bound) item = PyTuple_GET_ITEM(sequence, frame.position);
            } else {
                const Py_ssize_t current = PyList_GET_SIZE(sequence);
                if (current < bound) bound = current;
                if (frame.position < bound) item = PyList_GET_ITEM(sequence, frame.position);
            }
            closing = ']';
            if (item != nullptr && frame.position++ != 0 && !output.push(',')) {
                return WriteStep::failed(serializer, Failure::out_of_memory());
            }
        }
        if (item == nullptr) {
            if (!output.push(static_cast<unsigned char>(closing))) {
                return WriteStep::failed(serializer, Failure::out_of_memory());
            }
            leave_container(serializer);
            serializer.frames.drop_top();
            if (serializer.frames.empty()) return WriteStep::written();
            continue;
        }
        switch (write_item(serializer, item)) {
            case StepKind::Written:
            case StepKind::ValueNext:  // never from write_item
                break;
            case StepKind::Failed: return WriteStep::ended(StepKind::Failed);
            case StepKind::Unhandled: return WriteStep::value_next(Owned::borrow(item));
        }
    }
}

}  // namespace

Owned write_document(PyObject* value, PyObject* object_hook, bool check_circular,
                     Failure* failure) {
    // On every return the serializer releases the frames' references and the
    // storage of the output and both stacks; a failure discards the output.
    Serializer serializer(object_hook, check_circular, *failure);
    WriteStep step = write_value(serializer, value);
    for (;;) {
        switch (step.kind) {
            case StepKind::ValueNext: {
                // The child is released only after it has been written (or
                // opened, its frame then holding a reference of its own).
                Owned child = std::move(step.object);
                step = write_value(serializer, child.get());
                break;
            }
            case StepKind::Written:
                if (serializer.frames.empty()) return serializer.output.finish(failure);
                step = write_open_frames(serializer);
                break;
            case StepKind::Failed:
                return Owned();
            case StepKind::Unhandled:
                // write_value turns Unhandled into a hook call or a failure.
                *failure = Failure::internal("unsupported value escaped the hook fallback");
                return Owned();
        }
    }
}

}  // namespace merlux::ser
