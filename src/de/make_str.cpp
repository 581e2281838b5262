#include "de/make_str.h"

#include <cstdint>
#include <cstring>

namespace merlux::de {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool all_ascii(const unsigned char* bytes, std::size_t length) noexcept {
    std::size_t i = 0;
    std::uint64_t seen = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        seen |= word;
    }
    for (; i < length; ++i) seen |= bytes[i];
    return (seen & kHighBits) == 0;
}

}  // namespace

PyObject* make_str(const unsigned char* bytes, std::size_t length, bool known_ascii) noexcept {
    // Empty and one-character strings are shared singletons of the
    // interpreter, and anything beyond ASCII is decoded best by its own
    // decoder (which also reports ill-formed text in its own words).
    if (length > 1 && (known_ascii || all_ascii(bytes, length))) {
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 0x7F);
        if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), bytes, length);
        return text;
    }
    return PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(bytes), static_cast<Py_ssize_t>(length));
}

}  // namespace merlux::de
