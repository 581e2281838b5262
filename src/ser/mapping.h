// Dicts (and dict subclasses) as JSON objects, in their own storage order.
#pragma once

#include <Python.h>

#include "captured_error.h"
#include "ser/output_buffer.h"
#include "ser/serializer.h"

namespace merlux::ser {

// Writes '{' and its entries for a dict that enter_container has accepted.
// Entries whose values are leaves are written at once; at the first other
// value the dict's frame is left on top and the value returned as Opened.
// Written when the dict is finished ('}' written, frame dropped).
WriteStep open_mapping(Serializer& serializer, PyObject* dict);

// Resumes the mapping frame on top of the stack after its current entry's
// value has been written, with the same outcomes as open_mapping. A change
// of the dict's size, or a change of its keys that keeps the size, ends the
// call with InternalFailure.
WriteStep next_entry(Serializer& serializer);

// Appends a key as a JSON string and the colon: a str as itself, True, False
// and None as "true", "false" and "null", an int as its quoted decimal text.
// Any other key type fails with "cannot serialize key type: ...".
[[nodiscard]] CapturedError write_key(OutputBuffer& output, PyObject* key);

}  // namespace merlux::ser
