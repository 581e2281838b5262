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

// What write_item did with a value.
enum class ItemKind : std::uint8_t {
    Written,    // written whole
    Opened,     // a frame for it is on top, its children still to be written
    Failed,     // the serializer's failure says why
    Unhandled,  // not one of write_item's types: write_value decides
};

// For a list, tuple or dict (exact or subclass) being started: the cycle
// check ("cycle detected" when its identity is on the cycle stack), then the
// separating comma when `comma` is 1, and "[]" or "{}" when it is empty, or
// else its opening bracket and a frame on top, whose children the walk
// writes next; the frame puts its identity on the cycle stack. Runs no
// Python code.
[[nodiscard]] MERLUX_PER_VALUE_INLINE ItemKind open_container(Serializer& serializer, PyObject* container,
                                                              FrameKind kind, Py_ssize_t size, std::size_t comma) {
    if (serializer.check_circular && may_be_on_cycle_stack(container) && on_cycle_stack(serializer, container)) {
        fail(serializer, Failure::cycle_detected());
        return ItemKind::Failed;
    }
    const unsigned char opening = kind == FrameKind::Mapping ? '{' : '[';
    OutputBuffer& output = serializer.output;
    if (!output.reserve(3)) {
        fail(serializer, Failure::out_of_memory());
        return ItemKind::Failed;
    }
    unsigned char* out = output.writable();
    out[0] = ',';
    out[comma] = opening;
    if (size == 0) {
        // '[' + 2 is ']' and '{' + 2 is '}'.
        out[comma + 1] = static_cast<unsigned char>(opening + 2);
        output.advance(comma + 2);
        return ItemKind::Written;
    }
    output.advance(comma + 1);
    if (!serializer.frames.push(Owned::borrow(container), kind, size)) {
        fail(serializer, Failure::out_of_memory());
        return ItemKind::Failed;
    }
    return ItemKind::Opened;
}
static_assert('[' + 2 == ']' && '{' + 2 == '}');

// Writes None, True, False and values of the exact types str, int and float,
// and opens values of the exact types list, tuple and dict, each after a
// separating comma when `comma` is 1 (a number or a short str in the same
// reservation). None of this runs Python code, so a borrowed item of a
// container may be passed: nothing can change the container meanwhile.
// Unhandled (the comma written) when the value needs write_value.
// The singletons go by identity and the exact types by one pointer comparison
// each; an exact type matches exactly one of write_value_start's ordered
// subclass rules, so testing it first changes no result.
[[nodiscard]] MERLUX_PER_VALUE_INLINE ItemKind write_item(Serializer& serializer, PyObject* value,
                                                          std::size_t comma) {
    OutputBuffer& output = serializer.output;
    PyTypeObject* type = Py_TYPE(value);
    bool written;
    if (type == &PyUnicode_Type) {
        if (const unsigned char* ascii = py::ascii_data(value)) {
            written = write_ascii_string(output, ascii, static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)), comma);
        } else {
            if (comma != 0 && !output.push(',')) {
                fail(serializer, Failure::out_of_memory());
                return ItemKind::Failed;
            }
            Failure failure = write_general_string(output, value);
            if (!failure.failed()) return ItemKind::Written;
            serializer.failure = std::move(failure);
            return ItemKind::Failed;
        }
    } else if (type == &PyLong_Type) {
        std::uint64_t magnitude = 0;
        bool negative = false;
        if (py::exact_int_value(value, &magnitude, &negative)) {
            written = write_signed_integer(output, magnitude, negative, comma);
        } else {
            if (comma != 0 && !output.push(',')) {
                fail(serializer, Failure::out_of_memory());
                return ItemKind::Failed;
            }
            Failure failure = write_wide_integer(output, value);
            if (!failure.failed()) return ItemKind::Written;
            serializer.failure = std::move(failure);
            return ItemKind::Failed;
        }
    } else if (type == &PyFloat_Type) {
        const double number = PyFloat_AS_DOUBLE(value);
        if (!std::isfinite(number)) {
            serializer.failure = Failure::non_finite_float();
            return ItemKind::Failed;
        }
        written = write_finite_float(output, number, comma);
    } else if (type == &PyList_Type) {
        return open_container(serializer, value, FrameKind::List, PyList_GET_SIZE(value), comma);
    } else if (type == &PyDict_Type) {
        return open_container(serializer, value, FrameKind::Mapping, PyDict_GET_SIZE(value), comma);
    } else if (type == &PyTuple_Type) {
        return open_container(serializer, value, FrameKind::Tuple, PyTuple_GET_SIZE(value), comma);
    } else {
        if (comma != 0 && !output.push(',')) {
            fail(serializer, Failure::out_of_memory());
            return ItemKind::Failed;
        }
        if (value == Py_None) {
            written = append_literal(output, "null");
        } else if (value == Py_True) {
            written = append_literal(output, "true");
        } else if (value == Py_False) {
            written = append_literal(output, "false");
        } else {
            return ItemKind::Unhandled;
        }
    }
    if (written) return ItemKind::Written;
    serializer.failure = Failure::out_of_memory();
    return ItemKind::Failed;
}

// open_container as a step of write_value_start.
WriteStep open_step(Serializer& serializer, PyObject* container, FrameKind kind, Py_ssize_t size) {
    if (open_container(serializer, container, kind, size, 0) != ItemKind::Failed) return WriteStep::written();
    return WriteStep::ended(StepKind::Failed);
}

// One value, written whole or opened; never calls the hook. Subclass
// instances are read from their underlying data: no Python-level method of
// the value is called.
WriteStep write_value_start(Serializer& serializer, PyObject* value) {
    switch (write_item(serializer, value, 0)) {
        case ItemKind::Written:
        case ItemKind::Opened: return WriteStep::written();
        case ItemKind::Failed: return WriteStep::ended(StepKind::Failed);
        case ItemKind::Unhandled: break;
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
// so a hook that returns something containing the argument is caught. When
// the result is an open container, its frame stands for the argument instead
// of itself until its closing bracket, and keeps the argument alive so long.
// Starting a container therefore never writes into it: its children are
// written by the walk, after the frame has taken the argument's identity.
WriteStep write_value(Serializer& serializer, PyObject* value) {
    WriteStep step = write_value_start(serializer, value);
    if (step.kind != StepKind::Unhandled) return step;
    if (serializer.object_hook == nullptr) {
        return WriteStep::failed(serializer, Failure::unsupported_type(step.object.get()));
    }
    step.object.reset();
    if (serializer.check_circular) {
        if (on_cycle_stack(serializer, value)) return WriteStep::failed(serializer, Failure::cycle_detected());
        serializer.hook_argument = value;
    }
    Owned result = Owned::steal(PyObject_CallOneArg(serializer.object_hook, value));
    if (!result) {
        serializer.hook_argument = nullptr;
        return WriteStep::failed(serializer, Failure::from_python_code());
    }
    const std::size_t open_frames = serializer.frames.size();
    step = write_value_start(serializer, result.get());
    serializer.hook_argument = nullptr;
    if (serializer.check_circular && serializer.frames.size() > open_frames) {
        serializer.frames.top().identity = Owned::borrow(value).release();
    }
    // An opened container holds its own reference in its frame.
    result.reset();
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
    switch (write_item(serializer, value.get(), 0)) {
        case ItemKind::Written:
        case ItemKind::Opened: return WriteStep::written();
        case ItemKind::Failed: return WriteStep::ended(StepKind::Failed);
        case ItemKind::Unhandled: break;
    }
    return WriteStep::value_next(std::move(value));
}

// Writes the closing bracket of the top frame and drops it. False with the
// serializer's failure set.
bool close_top_frame(Serializer& serializer, unsigned char closing) {
    if (!serializer.output.push(closing)) return fail(serializer, Failure::out_of_memory());
    serializer.frames.drop_top();
    return true;
}

// Writes the children of the open frames, always those of the top frame,
// until every frame is closed (Written) or a child needs write_value
// (ValueNext, the frame holding it left on top). Leaves are written and
// exact lists, tuples and dicts opened in place, so most of a document is
// written without leaving this loop.
//
// A sequence's items are written by an inner loop that keeps the position,
// the bound and the item storage in locals while it writes leaves: nothing
// it calls runs Python code, so the container cannot change meanwhile, and
// the output's stores (through unsigned char, which may alias anything)
// cannot force them to be read again. They are read afresh from the
// container every time the walk comes back to its frame: a list changed by
// object_hook is written up to the smaller of its recorded and its current
// size, never from a stale pointer.
WriteStep write_open_frames(Serializer& serializer) {
    OutputBuffer& output = serializer.output;
    for (;;) {
        // Valid until the next push: write_item may open a container.
        SerializeFrame& frame = serializer.frames.top();
        if (frame.kind == FrameKind::Mapping) {
            PyObject* key = nullptr;
            PyObject* item = nullptr;
            switch (fetch_entry(frame, &key, &item, serializer.failure)) {
                case EntryFetch::Entry: break;
                case EntryFetch::End:
                    if (!close_top_frame(serializer, '}')) return WriteStep::ended(StepKind::Failed);
                    if (serializer.frames.empty()) return WriteStep::written();
                    continue;
                case EntryFetch::Failed: return WriteStep::ended(StepKind::Failed);
            }
            const bool comma = !fetched_first_entry(frame);
            const unsigned char* ascii = Py_TYPE(key) == &PyUnicode_Type ? py::ascii_data(key) : nullptr;
            if (ascii == nullptr) {
                WriteStep step = write_owned_entry(serializer, key, item, comma);
                if (step.kind != StepKind::Written) return step;
                continue;
            }
            if (!write_ascii_key(output, ascii, static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)), comma)) {
                return WriteStep::failed(serializer, Failure::out_of_memory());
            }
            switch (write_item(serializer, item, 0)) {
                case ItemKind::Written:
                case ItemKind::Opened: continue;
                case ItemKind::Failed: return WriteStep::ended(StepKind::Failed);
                case ItemKind::Unhandled: return WriteStep::value_next(Owned::borrow(item));
            }
            continue;
        }
        // PySequence_Fast_ITEMS reads the storage of a list or of a tuple.
        PyObject* const* items = PySequence_Fast_ITEMS(frame.container);
        Py_ssize_t bound = frame.recorded_size;
        if (frame.kind == FrameKind::List) {
            const Py_ssize_t current = PyList_GET_SIZE(frame.container);
            if (current < bound) bound = current;
        }
        Py_ssize_t position = frame.position;
        for (;;) {
            if (position >= bound) {
                if (!close_top_frame(serializer, ']')) return WriteStep::ended(StepKind::Failed);
                if (serializer.frames.empty()) return WriteStep::written();
                break;
            }
            PyObject* item = items[position];
            const std::size_t comma = position != 0 ? 1 : 0;
            frame.position = ++position;
            const ItemKind kind = write_item(serializer, item, comma);
            if (kind == ItemKind::Written) [[likely]] continue;
            if (kind == ItemKind::Opened) break;
            if (kind == ItemKind::Failed) return WriteStep::ended(StepKind::Failed);
            return WriteStep::value_next(Owned::borrow(item));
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
