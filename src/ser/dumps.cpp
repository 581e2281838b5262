// dumps(value, /, object_hook=None, check_circular=True)
#include "binding.h"
#include "entry_points.h"
#include "ser/serializer.h"

namespace merlux {
namespace {

// The order of these names is the order of the slots in dumps_entry: slots[0] holds the value,
// slots[1] the hook and slots[2] the flag.
const char* const dumps_parameters[] = {"value", "object_hook", "check_circular"};
const SignatureSpec dumps_spec = {"dumps", nullptr, dumps_parameters, 3, 1, 1};

}  // namespace

PyObject* dumps_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* slots[3];
    CapturedError error = bind_vector(dumps_spec, args, PyVectorcall_NARGS(nargsf), kwnames, slots);
    if (!error.empty()) return error.restore();
    PyObject* hook = nullptr;
    error = check_object_hook(slots[1], &hook);
    if (!error.empty()) return error.restore();
    bool check_circular = true;
    // A null slot means check_circular was not passed, so the default of true stands.
    if (slots[2] != nullptr) {
        error = convert_flag(slots[2], &check_circular);
        // The conversion error is raised with the argument's name prefixed.
        if (!error.empty()) return prefix_argument_error("check_circular", std::move(error)).restore();
    }
    // Encoder failures have no position, so no location note.
    Failure failure;
    Owned result = ser::write_document(slots[0], hook, check_circular, &failure);
    // A null result means write_document filled `failure`, which raise turns into the Python
    // exception.
    if (!result) return failure.raise();
    // The new reference passes to the caller.
    return result.release();
}

}  // namespace merlux
