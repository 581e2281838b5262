#include "ser/serializer.h"

#include "errors.h"
#include "fragment.h"
#include "ser/float_value.h"
#include "ser/integer.h"
#include "ser/mapping.h"
#include "ser/string_escape.h"

namespace merlux::ser {
namespace {

[[nodiscard]] WriteStep step_from(CapturedError error) {
    if (error.empty()) return WriteStep::written();
    return WriteStep::raised(std::move(error));
}

// Writes items of the sequence frame on top until one that is not a leaf
// (returned as Opened, the frame left on top) or the end of the sequence.
// Items are read afresh from the container's own storage every time: a list
// changed by object_hook is written up to the smaller of its recorded and its
// current size, never from a stale pointer.
WriteStep write_items(Serializer& serializer) {
    for (;;) {
        // No frame is pushed inside this loop, so the reference stays valid.
        SerializeFrame& frame = serializer.frames.top();
        PyObject* sequence = frame.container;
        Py_ssize_t bound = frame.recorded_size;
        PyObject* item = nullptr;
        if (frame.kind == FrameKind::Tuple) {
            if (frame.position < bound) item = PyTuple_GET_ITEM(sequence, frame.position);
        } else {
            const Py_ssize_t current = PyList_GET_SIZE(sequence);
            if (current < bound) bound = current;
            if (frame.position < bound) item = PyList_GET_ITEM(sequence, frame.position);
        }
        if (item == nullptr) {
            if (!serializer.output.push(']')) return WriteStep::raised(out_of_memory());
            leave_container(serializer);
            serializer.frames.drop_top();
            return WriteStep::written();
        }
        if (frame.position++ != 0 && !serializer.output.push(',')) {
            return WriteStep::raised(out_of_memory());
        }
        CapturedError error;
        switch (write_leaf(serializer, item, &error)) {
            case LeafOutcome::Written: break;
            case LeafOutcome::Raised: return WriteStep::raised(std::move(error));
            case LeafOutcome::NotLeaf: return WriteStep::opened(Owned::borrow(item));
        }
    }
}

// '[' and the first items of a list or tuple, or "[]" for an empty one.
WriteStep open_sequence(Serializer& serializer, PyObject* sequence, FrameKind kind) {
    CapturedError error = enter_container(serializer, sequence);
    if (!error.empty()) return WriteStep::raised(std::move(error));
    const Py_ssize_t size = Py_SIZE(sequence);
    if (size == 0) {
        if (!append_literal(serializer.output, "[]")) return WriteStep::raised(out_of_memory());
        leave_container(serializer);
        return WriteStep::written();
    }
    if (!serializer.output.push('[')) return WriteStep::raised(out_of_memory());
    if (!serializer.frames.push(Owned::borrow(sequence), kind, size)) {
        return WriteStep::raised(out_of_memory());
    }
    return write_items(serializer);
}

WriteStep open_dict(Serializer& serializer, PyObject* dict) {
    CapturedError error = enter_container(serializer, dict);
    if (!error.empty()) return WriteStep::raised(std::move(error));
    return open_mapping(serializer, dict);
}

// One value, written whole or opened; never calls the hook. The singletons go
// by identity and the common exact types by one pointer comparison each, so
// that the subclass tests below only run for the rare subclass instance; an
// exact type matches exactly one of the ordered subclass rules, so testing it
// first changes no result. Subclass instances are read from their underlying
// data: no Python-level method of the value is called.
WriteStep write_value_start(Serializer& serializer, PyObject* value) {
    CapturedError error;
    switch (write_leaf(serializer, value, &error)) {
        case LeafOutcome::Written: return WriteStep::written();
        case LeafOutcome::Raised: return WriteStep::raised(std::move(error));
        case LeafOutcome::NotLeaf: break;
    }
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyList_Type) return open_sequence(serializer, value, FrameKind::List);
    if (type == &PyDict_Type) return open_dict(serializer, value);
    if (type == &PyTuple_Type) return open_sequence(serializer, value, FrameKind::Tuple);

    const unsigned long flags = type->tp_flags;
    if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) return step_from(write_string(serializer.output, value));
    if (flags & Py_TPFLAGS_LONG_SUBCLASS) return step_from(write_integer(serializer.output, value));
    if (PyType_IsSubtype(type, &PyFloat_Type)) {
        return step_from(write_float(serializer.output, PyFloat_AS_DOUBLE(value)));
    }
    if (flags & Py_TPFLAGS_LIST_SUBCLASS) return open_sequence(serializer, value, FrameKind::List);
    if (flags & Py_TPFLAGS_TUPLE_SUBCLASS) return open_sequence(serializer, value, FrameKind::Tuple);
    if (flags & Py_TPFLAGS_DICT_SUBCLASS) return open_dict(serializer, value);
    // A fragment's bytes are copied verbatim; they were validated, or not,
    // when the fragment was made.
    if (is_fragment(value)) {
        PyObject* content = fragment_content(value);
        if (!serializer.output.append(PyBytes_AS_STRING(content), static_cast<std::size_t>(PyBytes_GET_SIZE(content)))) {
            return WriteStep::raised(out_of_memory());
        }
        return WriteStep::written();
    }
    return WriteStep::unsupported(Owned::borrow(reinterpret_cast<PyObject*>(type)));
}

// A linear scan, no hashing: the stack holds only what is open, so its cost
// grows with the nesting depth, never with the document's size (deep nesting
// costs time in proportion to the square of the depth).
bool on_cycle_stack(const Serializer& serializer, PyObject* identity) noexcept {
    const auto& stack = serializer.cycle_stack;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (stack[i] == identity) return true;
    }
    return false;
}

// One value with the object_hook fallback. The hook is asked once per value;
// what it returns is written without consulting it again.
//
// The hook's argument is put on the cycle stack while its result is written,
// so a hook that returns something containing the argument is caught. The
// newest entry is dropped as soon as the result has been started: when the
// result is an open container, that entry is the container's own, and the
// argument's entry stands in for it until its closing bracket drops the
// newest entry again.
WriteStep write_value(Serializer& serializer, PyObject* value) {
    WriteStep step = write_value_start(serializer, value);
    if (step.kind != StepKind::Unsupported) return step;
    if (serializer.object_hook == nullptr) {
        return WriteStep::raised(unsupported_type_error(step.object.get()));
    }
    step.object.reset();
    if (serializer.check_circular) {
        if (on_cycle_stack(serializer, value)) return WriteStep::raised(cycle_detected_error());
        if (!serializer.cycle_stack.push(value)) return WriteStep::raised(out_of_memory());
    }
    Owned result = Owned::steal(PyObject_CallOneArg(serializer.object_hook, value));
    if (!result) return WriteStep::raised(take_over_python_error());
    step = write_value_start(serializer, result.get());
    // An opened container holds its own reference in its frame.
    result.reset();
    leave_container(serializer);
    if (step.kind == StepKind::Unsupported) {
        return WriteStep::raised(unsupported_type_error(step.object.get()));
    }
    return step;
}

}  // namespace

LeafOutcome write_leaf(Serializer& serializer, PyObject* value, CapturedError* error) {
    OutputBuffer& output = serializer.output;
    bool grown = true;
    if (value == Py_None) {
        grown = append_literal(output, "null");
    } else if (value == Py_True) {
        grown = append_literal(output, "true");
    } else if (value == Py_False) {
        grown = append_literal(output, "false");
    } else {
        PyTypeObject* type = Py_TYPE(value);
        if (type == &PyUnicode_Type) {
            *error = write_string(output, value);
        } else if (type == &PyLong_Type) {
            *error = write_integer(output, value);
        } else if (type == &PyFloat_Type) {
            *error = write_float(output, PyFloat_AS_DOUBLE(value));
        } else {
            return LeafOutcome::NotLeaf;
        }
        return error->empty() ? LeafOutcome::Written : LeafOutcome::Raised;
    }
    if (grown) return LeafOutcome::Written;
    *error = out_of_memory();
    return LeafOutcome::Raised;
}

CapturedError enter_container(Serializer& serializer, PyObject* container) {
    if (!serializer.check_circular) return CapturedError();
    if (on_cycle_stack(serializer, container)) return cycle_detected_error();
    if (!serializer.cycle_stack.push(container)) return out_of_memory();
    return CapturedError();
}

Owned write_document(PyObject* value, PyObject* object_hook, bool check_circular,
                     CapturedError* failure) {
    // On every return the serializer releases the frames' references and the
    // storage of the output and both stacks; a failure discards the output.
    Serializer serializer(object_hook, check_circular);
    WriteStep step = write_value(serializer, value);
    for (;;) {
        switch (step.kind) {
            case StepKind::Opened: {
                // The child is released only after it has been written (or
                // opened, its frame then holding a reference of its own).
                Owned child = std::move(step.object);
                step = write_value(serializer, child.get());
                break;
            }
            case StepKind::Written:
                if (serializer.frames.empty()) {
                    const OutputBuffer& output = serializer.output;
                    Owned result = Owned::steal(PyBytes_FromStringAndSize(
                        reinterpret_cast<const char*>(output.data()),
                        static_cast<Py_ssize_t>(output.size())));
                    if (!result) *failure = api_call_failed();
                    return result;
                }
                step = serializer.frames.top().kind == FrameKind::Mapping ? next_entry(serializer)
                                                                           : write_items(serializer);
                break;
            case StepKind::Raised:
                *failure = std::move(step.error);
                return Owned();
            case StepKind::Unsupported:
                // write_value turns Unsupported into a hook call or a failure.
                *failure = internal_failure("unsupported value escaped the hook fallback");
                return Owned();
        }
    }
}

}  // namespace merlux::ser
