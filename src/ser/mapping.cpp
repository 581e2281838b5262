#include "ser/mapping.h"

#include "errors.h"
#include "ser/integer.h"
#include "ser/string_escape.h"

namespace merlux::ser {
namespace {

// Writes entries of the mapping frame on top until one whose value is not a
// leaf (returned as Opened, its frame left on top) or the end of the dict.
WriteStep write_entries(Serializer& serializer) {
    for (;;) {
        // No frame is pushed inside this loop, so the reference stays valid;
        // Python code run by write_key (an int subclass's __str__) can change
        // the dict but never this call's stacks.
        SerializeFrame& frame = serializer.frames.top();
        PyObject* dict = frame.container;
        // Checked each time the walk comes back to the dict, before the next
        // entry is fetched, so a change made while the last value was being
        // written is still caught before the closing brace.
        if (PyDict_GET_SIZE(dict) != frame.recorded_size) {
            return WriteStep::raised(internal_failure("dictionary changed size during iteration"));
        }
        if (frame.remaining == -1) {
            return WriteStep::raised(internal_failure("dictionary keys changed during iteration"));
        }
        const bool first = frame.remaining == frame.recorded_size;
        PyObject* borrowed_key = nullptr;
        PyObject* borrowed_value = nullptr;
        if (!PyDict_Next(dict, &frame.position, &borrowed_key, &borrowed_value)) {
            if (!serializer.output.push('}')) return WriteStep::raised(out_of_memory());
            leave_container(serializer);
            serializer.frames.drop_top();
            return WriteStep::written();
        }
        --frame.remaining;
        // Owned before anything else runs: the dict may drop its references
        // while the key or the value is still being written.
        Owned key = Owned::borrow(borrowed_key);
        Owned value = Owned::borrow(borrowed_value);
        if (!first && !serializer.output.push(',')) return WriteStep::raised(out_of_memory());
        CapturedError error = write_key(serializer.output, key.get());
        if (!error.empty()) return WriteStep::raised(std::move(error));
        switch (write_leaf(serializer, value.get(), &error)) {
            case LeafOutcome::Written: break;
            case LeafOutcome::Raised: return WriteStep::raised(std::move(error));
            case LeafOutcome::NotLeaf: return WriteStep::opened(std::move(value));
        }
    }
}

}  // namespace

WriteStep open_mapping(Serializer& serializer, PyObject* dict) {
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    if (size == 0) {
        if (!append_literal(serializer.output, "{}")) return WriteStep::raised(out_of_memory());
        leave_container(serializer);
        return WriteStep::written();
    }
    if (!serializer.output.push('{')) return WriteStep::raised(out_of_memory());
    if (!serializer.frames.push(Owned::borrow(dict), FrameKind::Mapping, size)) {
        return WriteStep::raised(out_of_memory());
    }
    return write_entries(serializer);
}

WriteStep next_entry(Serializer& serializer) { return write_entries(serializer); }

CapturedError write_key(OutputBuffer& output, PyObject* key) {
    if (PyUnicode_Check(key)) {
        CapturedError error = write_string(output, key);
        if (!error.empty()) return error;
    } else if (key == Py_True) {
        if (!append_literal(output, "\"true\"")) return out_of_memory();
    } else if (key == Py_False) {
        if (!append_literal(output, "\"false\"")) return out_of_memory();
    } else if (PyLong_Check(key)) {
        // True and False are ints too; they were caught above.
        if (!output.push('"')) return out_of_memory();
        CapturedError error = write_integer(output, key);
        if (!error.empty()) return error;
        if (!output.push('"')) return out_of_memory();
    } else if (key == Py_None) {
        if (!append_literal(output, "\"null\"")) return out_of_memory();
    } else {
        return unsupported_key_error(reinterpret_cast<PyObject*>(Py_TYPE(key)));
    }
    if (!output.push(':')) return out_of_memory();
    return CapturedError();
}

}  // namespace merlux::ser
