#include "de/parser.h"

namespace merlux::de {

PyObject* parse_document(const unsigned char*, std::size_t length, PyObject*, DecodeFailure* failure) {
    failure->kind = DecodeErrorKind::UnexpectedEof;
    failure->position = length;
    return nullptr;
}

}  // namespace merlux::de
