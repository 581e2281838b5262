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

[[nodiscard]] WriteStep step_from(CapturedError error) {
    if (error.empty()) return WriteStep::written();
    return WriteStep::raised(std::move(error));
}

// For a list, tuple or dict (exact or subclass) being started: the cycle
// check ("cycle detected" when its identity is on the cycle stack, else it is
// added there), then "[]" or "{}" when it is empty, or else its opening bracket and
// a frame on top, whose children the walk writes next. Runs no Python code.
// False with `*error` set on failure.
[[nodiscard]] MERLUX_PER_VALUE_INLINE bool open_container(Serializer& serializer, PyObject* container, FrameKind kind,
                                                     Py_ssize_t size, CapturedError* error) {
    if (serializer.check_circular) {
        if (may_be_on_cycle_stack(serializer, container) && on_cycle_stack(serializer, container)) {
            *error = cycle_detected_error();
            return false;
        }
        if (!serializer.cycle_stack.push(container)) {
            *error = out_of_memory();
            return false;
        }
    }
    const unsigned char opening = kind == FrameKind::Mapping ? '{' : '[';
    if (!serializer.output.reserve(2)) {
        *error = out_of_memory();
        return false;
    }
    serializer.output.put(opening);
    if (size == 0) {
        // '[' + 2 is ']' and '{' + 2 is '}'.
        serializer.output.put(static_cast<unsigned char>(opening + 2));
        leave_container(serializer);
        return true;
    }
    if (!serializer.frames.push(Owned::borrow(container), kind, size)) {
        *error = out_of_memory();
        return false;
    }
    return true;
}
static_assert('[' + 2 == ']' && '{' + 2 == '}');

enum class ItemOutcome : std::uint8_t { Done, Raised, Other };

// Writes None, True, False and values of the exact types str, int and float,
// and opens values of the exact types list, tuple and dict. None of this runs
// Python code, so a borrowed item of a container may be passed: nothing can
// change the container meanwhile. Other means the value needs write_value.
// The singletons go by identity and the exact types by one pointer comparison
// each; an exact type matches exactly one of write_value_start's ordered
// subclass rules, so testing it first changes no result.
[[nodiscard]] MERLUX_PER_VALUE_INLINE ItemOutcome write_item(Serializer& serializer, PyObject* value,
                                                        CapturedError* error) {
    OutputBuffer& output = serializer.output;
    PyTypeObject* type = Py_TYPE(value);
    bool written;
    if (type == &PyUnicode_Type) {
        if (const unsigned char* ascii = py::ascii_data(value)) {
            written = write_ascii_string(output, ascii, static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
        } else {
            *error = write_general_string(output, value);
            return error->empty() ? ItemOutcome::Done : ItemOutcome::Raised;
        }
    } else if (type == &PyLong_Type) {
        std::uint64_t magnitude = 0;
        bool negative = false;
        if (py::exact_int_value(value, &magnitude, &negative)) {
            written = write_signed_integer(output, magnitude, negative);
        } else {
            *error = write_wide_integer(output, value);
            return error->empty() ? ItemOutcome::Done : ItemOutcome::Raised;
        }
    } else if (type == &PyFloat_Type) {
        const double number = PyFloat_AS_DOUBLE(value);
        if (!std::isfinite(number)) {
            *error = non_finite_float_error();
            return ItemOutcome::Raised;
        }
        written = write_finite_float(output, number);
    } else if (type == &PyList_Type) {
        return open_container(serializer, value, FrameKind::List, PyList_GET_SIZE(value), error)
                   ? ItemOutcome::Done
                   : ItemOutcome::Raised;
    } else if (type == &PyDict_Type) {
        return open_container(serializer, value, FrameKind::Mapping, PyDict_GET_SIZE(value), error)
                   ? ItemOutcome::Done
                   : ItemOutcome::Raised;
    } else if (value == Py_None) {
        written = append_literal(output, "null");
    } else if (value == Py_True) {
        written = append_literal(output, "true");
    } else if (value == Py_False) {
        written = append_literal(output, "false");
    } else if (type == &PyTuple_Type) {
        return open_container(serializer, value, FrameKind::Tuple, PyTuple_GET_SIZE(value), error)
                   ? ItemOutcome::Done
                   : ItemOutcome::Raised;
    } else {
        return ItemOutcome::Other;
    }
    if (written) return ItemOutcome::Done;
    *error = out_of_memory();
    return ItemOutcome::Raised;
}

// open_container as a step of write_value_start.
WriteStep open_step(Serializer& serializer, PyObject* container, FrameKind kind, Py_ssize_t size) {
    CapturedError error;
    if (open_container(serializer, container, kind, size, &error)) return WriteStep::written();
    return WriteStep::raised(std::move(error));
}

// One value, written whole or opened; never calls the hook. Subclass
// instances are read from their underlying data: no Python-level method of
// the value is called.
WriteStep write_value_start(Serializer& serializer, PyObject* value) {
    CapturedError error;
    switch (write_item(serializer, value, &error)) {
        case ItemOutcome::Done: return WriteStep::written();
        case ItemOutcome::Raised: return WriteStep::raised(std::move(error));
        case ItemOutcome::Other: break;
    }
    PyTypeObject* type = Py_TYPE(value);
    const unsigned long flags = type->tp_flags;
    if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) return step_from(write_string(serializer.output, value));
    if (flags & Py_TPFLAGS_LONG_SUBCLASS) return step_from(write_integer(serializer.output, value));
    if (PyType_IsSubtype(type, &PyFloat_Type)) {
        return step_from(write_float(serializer.output, PyFloat_AS_DOUBLE(value)));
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
        if (!serializer.output.append(PyBytes_AS_STRING(content), static_cast<std::size_t>(PyBytes_GET_SIZE(content)))) {
            return WriteStep::raised(out_of_memory());
        }
        return WriteStep::written();
    }
    return WriteStep::unsupported(Owned::borrow(reinterpret_cast<PyObject*>(type)));
}

// One value with the object_hook fallback. The hook is asked once per value;
// what it returns is written without consulting it again.
//
// The hook's argument is put on the cycle stack while its result is written,
// so a hook that returns something containing the argument is caught. The
// newest entry is dropped as soon as the result has been started: when the
// result is an open container, that entry is the container's own, and the
// argument's entry stands in for it until its closing bracket drops the
// newest entry again. Starting a container therefore never writes into it:
// its children are written by the walk, after this drop.
WriteStep write_value(Serializer& serializer, PyObject* value) {
    WriteStep step = write_value_start(serializer, value);
    if (step.kind != StepKind::Unsupported) return step;
    if (serializer.object_hook == nullptr) {
        return WriteStep::raised(unsupported_type_error(step.object.get()));
    }
    step.object.reset();
    serializer.hook_called = true;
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

// A dict entry whose key py::ascii_data does not read, with its comma. Writing
// the key may run Python code (an int subclass's __str__) that changes the
// dict, so the key and the value are owned from before it until the value
// has been written, or handed on as Opened. Written means that the walk goes
// on (the value may have opened a frame on top).
WriteStep write_owned_entry(Serializer& serializer, PyObject* borrowed_key, PyObject* borrowed_value,
                            bool comma) {
    Owned key = Owned::borrow(borrowed_key);
    Owned value = Owned::borrow(borrowed_value);
    if (comma && !serializer.output.push(',')) return WriteStep::raised(out_of_memory());
    CapturedError error = write_key(serializer.output, key.get());
    if (!error.empty()) return WriteStep::raised(std::move(error));
    switch (write_item(serializer, value.get(), &error)) {
        case ItemOutcome::Done: return WriteStep::written();
        case ItemOutcome::Raised: return WriteStep::raised(std::move(error));
        case ItemOutcome::Other: break;
    }
    return WriteStep::opened(std::move(value));
}

// Writes the children of the open frames, always those of the top frame,
// until every frame is closed (Written) or a child needs write_value
// (Opened, the frame holding it left on top). Leaves are written and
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
            switch (fetch_entry(frame, &key, &item)) {
                case EntryFetch::Entry: break;
                case EntryFetch::End: item = nullptr; break;
                case EntryFetch::SizeChanged:
                    return WriteStep::raised(internal_failure("dictionary changed size during iteration"));
                case EntryFetch::KeysChanged:
                    return WriteStep::raised(internal_failure("dictionary keys changed during iteration"));
            }
            closing = '}';
            if (item != nullptr) {
                const bool comma = !fetched_first_entry(frame);
                const unsigned char* ascii = Py_TYPE(key) == &PyUnicode_Type ? py::ascii_data(key) : nullptr;
                if (ascii != nullptr) {
                    if (!write_ascii_key(output, ascii, static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)), comma)) {
                        return WriteStep::raised(out_of_memory());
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
                return WriteStep::raised(out_of_memory());
            }
        }
        if (item == nullptr) {
            if (!output.push(static_cast<unsigned char>(closing))) return WriteStep::raised(out_of_memory());
            leave_container(serializer);
            serializer.frames.drop_top();
            if (serializer.frames.empty()) return WriteStep::written();
            continue;
        }
        CapturedError error;
        switch (write_item(serializer, item, &error)) {
            case ItemOutcome::Done: break;
            case ItemOutcome::Raised: return WriteStep::raised(std::move(error));
            case ItemOutcome::Other: return WriteStep::opened(Owned::borrow(item));
        }
    }
}

}  // namespace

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
                if (serializer.frames.empty()) return serializer.output.finish(failure);
                step = write_open_frames(serializer);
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
