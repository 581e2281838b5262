// The building parser: the grammar's walker with a policy that makes Python
// objects, passes every completed object through object_hook, and keeps two
// references per open container.
#include "de/parser.h"

#include "de/collector_pause.h"
#include "de/make_str.h"
#include "de/number.h"
#include "de/string_body.h"
#include "de/walker.h"
#include "growable.h"
#include "inline.h"
#include "owned.h"

namespace merlux::de {
namespace {

// Finishes a string by asking the interpreter for the str; its strict UTF-8
// decoder is the check on the bytes between escapes.
struct MakeStr {
    Owned* result;
    ByteBuffer* scratch_buffer;

    ByteBuffer& scratch() noexcept { return *scratch_buffer; }

    bool plain(const unsigned char* bytes, std::size_t length, bool ascii, Failure* failure) noexcept {
        return make(bytes, length, ascii, failure);
    }
    bool decoded(ByteBuffer& text, bool ascii, Failure* failure) noexcept {
        return make(text.data(), text.size(), ascii, failure);
    }
    bool make(const unsigned char* bytes, std::size_t length, bool ascii, Failure* failure) noexcept {
        *result = Owned::steal(make_str(bytes, length, ascii));
        if (*result) return true;
        return not_made(failure);
    }
    MERLUX_NOINLINE static bool not_made(Failure* failure) noexcept {
        return Failure::store(failure, Failure::pending());
    }
};

// One open container: an object's dict and the key whose value is being
// read (the stack owns both), or, with no dict, an array whose items so far
// wait on the value stack from `first_item` on.
struct ContainerFrame {
    PyObject* target_dict;
    PyObject* slot;
    std::size_t first_item;
};

class DocumentBuilder {
public:
    using Value = Owned;

    DocumentBuilder(PyObject* hook, Failure* failure) noexcept
        : hook_(hook), failure_(failure), collector_(hook == nullptr) {}
    DocumentBuilder(const DocumentBuilder&) = delete;
    DocumentBuilder& operator=(const DocumentBuilder&) = delete;
    ~DocumentBuilder() {
        while (!stack_.empty()) {
            const ContainerFrame frame = stack_.pop();
            Py_XDECREF(frame.target_dict);
            Py_XDECREF(frame.slot);  // an object between members holds no key
        }
        while (!items_.empty()) Py_DECREF(items_.pop());
    }

    bool string(InputCursor& cursor, Owned& out) noexcept {
        MakeStr finish{&out, &scratch_};
        return string_body(cursor, finish, failure_);
    }
    bool number(InputCursor& cursor, Owned& out) noexcept {
        out = Owned::steal(parse_number(cursor, failure_, collector_));
        return static_cast<bool>(out);
    }
    Owned literal(Literal which) noexcept {
        switch (which) {
            case Literal::Null: return Owned::borrow(Py_None);
            case Literal::True: return Owned::borrow(Py_True);
            case Literal::False: return Owned::borrow(Py_False);
        }
        return Owned::borrow(Py_None);
    }
    bool empty_array(Owned& out) noexcept { return created(out, PyList_New(0)); }
    bool new_object(Owned& out) noexcept { return created(out, PyDict_New()); }

    // An array's items wait on the value stack until its ']': the list is then
    // made at its final size and filled in one go, instead of growing by
    // appends. No Python code can see a list before it is complete, so the
    // result is the same.
    bool push_array() noexcept {
        if (!stack_.push({nullptr, nullptr, items_.size()})) return memory_failure();
        return true;
    }
    bool push_object(Owned&& dict, Owned&& key) noexcept {
        if (!stack_.push({dict.get(), key.get(), 0})) return memory_failure();
        (void)dict.release();
        (void)key.release();
        return true;
    }
    bool top_is_array() noexcept { return stack_.top().target_dict == nullptr; }
    bool stack_empty() const noexcept { return stack_.empty(); }

    bool append(Owned&& item) noexcept {
        if (!items_.push(item.get())) return memory_failure();
        (void)item.release();
        return true;
    }
    bool store(Owned&& item) noexcept {
        ContainerFrame& frame = stack_.top();
        const int status = PyDict_SetItem(frame.target_dict, frame.slot, item.get());
        Py_CLEAR(frame.slot);
        if (status == 0) return true;
        return python_failure();
    }
    void next_key(Owned&& key) noexcept { stack_.top().slot = key.release(); }
    Owned pop_object() noexcept {
        const ContainerFrame frame = stack_.pop();
        Py_XDECREF(frame.slot);
        return Owned::steal(frame.target_dict);
    }
    bool close_array(Owned& out) noexcept {
        const std::size_t first = stack_.top().first_item;
        const std::size_t count = items_.size() - first;
        if (!created(out, PyList_New(static_cast<Py_ssize_t>(count)))) return false;
        stack_.drop_last();
        // The list takes over the value stack's references.
        for (std::size_t i = 0; i < count; ++i) {
            PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), items_[first + i]);
        }
        items_.truncate(first);
        return true;
    }

    // Objects go through the hook once each, as their closing brace is
    // consumed; the hook's result, whatever it is, takes the object's place.
    bool finish_object(Owned&& dict, Owned& out) noexcept {
        if (hook_ == nullptr) {
            out = static_cast<Owned&&>(dict);
            return true;
        }
        PyObject* args[2] = {nullptr, dict.get()};
        out = Owned::steal(PyObject_Vectorcall(hook_, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        dict.reset();
        if (out) return true;
        Failure::store(failure_, Failure::from_python_code());
        return false;
    }

private:
    bool created(Owned& out, PyObject* object) noexcept {
        out = Owned::steal(object);
        if (out) return true;
        return not_created();
    }
    // The failures, out of line: the walk inlines the steps that can fail.
    MERLUX_NOINLINE bool not_created() noexcept {
        collector_.lift();  // showing the error may run Python code; the parse ends here
        return Failure::store(failure_, Failure::api_call_failed());
    }
    MERLUX_NOINLINE bool memory_failure() noexcept { return Failure::store(failure_, Failure::out_of_memory()); }
    MERLUX_NOINLINE bool python_failure() noexcept { return Failure::store(failure_, Failure::pending()); }

    PyObject* hook_;
    Failure* failure_;
    GrowableArray<ContainerFrame, 4> stack_;
    GrowableArray<PyObject*, 32> items_;
    ByteBuffer scratch_;
    // Without a hook no Python code of the caller's runs during the parse;
    // see CollectorPause for the calls that may still run some.
    CollectorPause collector_;
};

}  // namespace

PyObject* parse_document(const unsigned char* data, std::size_t length, PyObject* hook,
                         Failure* failure) {
    InputCursor cursor{data, data + length, data};
    Owned result;
    {
        DocumentBuilder builder(hook, failure);
        Walker<DocumentBuilder> walker(builder, cursor, failure);
        if (!walker.walk(result)) return nullptr;
    }
    return result.release();
}

}  // namespace merlux::de
