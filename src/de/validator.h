// The validating parser behind Fragment: is a byte string exactly one JSON
// document, and if not, why and where does it stop?
#pragma once

#include <cstddef>

#include "errors.h"

namespace merlux::de {

// True when the bytes hold one document. Otherwise false with `*failure`
// filled in: the same kind and position as loads reports for the same bytes,
// except that ill-formed UTF-8 inside a string is InvalidUtf8Sequence. Makes
// no Python object and calls nothing in the interpreter (apart from the
// allocator for its stack and for the scratch text of escaped strings).
bool validate_document(const unsigned char* data, std::size_t length, Failure* failure);

}  // namespace merlux::de
