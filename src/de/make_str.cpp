#include "de/make_str.h"

#include <cstdint>
#include <cstring>

namespace merlux::de {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::size_t ascii_prefix(const unsigned char* bytes, std::size_t length) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        if (word & kHighBits) break;
    }
    while (i < length && bytes[i] < 0x80) ++i;
    return i;
}

struct Survey {
    bool well_formed;
    std::size_t characters;
    Py_UCS4 largest;
};

// One pass: is the text well-formed, how many characters, and the largest.
Survey survey(const unsigned char* bytes, std::size_t length, std::size_t start) noexcept {
    std::size_t characters = start;
    Py_UCS4 largest = 0x7F;
    std::size_t i = start;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            ++characters;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (i + 1 >= length || (bytes[i + 1] & 0xC0) != 0x80) return {false, 0, 0};
            const Py_UCS4 code = (static_cast<Py_UCS4>(lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
            if (code > largest) largest = code;
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (i + 2 >= length) return {false, 0, 0};
            const unsigned char second = bytes[i + 1];
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            if (second < low || second > high || (bytes[i + 2] & 0xC0) != 0x80) return {false, 0, 0};
            if (largest < 0xFFFF) largest = 0xFFFF;
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            if (i + 3 >= length) return {false, 0, 0};
            const unsigned char second = bytes[i + 1];
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            if (second < low || second > high || (bytes[i + 2] & 0xC0) != 0x80 ||
                (bytes[i + 3] & 0xC0) != 0x80) {
                return {false, 0, 0};
            }
            largest = 0x10FFFF;
            i += 4;
        } else {
            return {false, 0, 0};
        }
        ++characters;
    }
    return {true, characters, largest};
}

// Decodes well-formed text into a string of the right kind.
template <typename Unit>
void decode_into(Unit* out, const unsigned char* bytes, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            *out++ = lead;
            ++i;
        } else if (lead < 0xE0) {
            *out++ = static_cast<Unit>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
        } else if (lead < 0xF0) {
            *out++ = static_cast<Unit>(((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) |
                                       (bytes[i + 2] & 0x3F));
            i += 3;
        } else {
            *out++ = static_cast<Unit>(((lead & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) |
                                       ((bytes[i + 2] & 0x3F) << 6) | (bytes[i + 3] & 0x3F));
            i += 4;
        }
    }
}

}  // namespace

PyObject* make_str(const unsigned char* bytes, std::size_t length, bool known_ascii) noexcept {
    const std::size_t ascii = known_ascii ? length : ascii_prefix(bytes, length);
    // Strings of one character are shared singletons in the interpreter;
    // asking it keeps that identity.
    if (length <= 1) {
        return PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(bytes), static_cast<Py_ssize_t>(length));
    }
    if (ascii == length) {
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 0x7F);
        if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), bytes, length);
        return text;
    }
    const Survey found = survey(bytes, length, ascii);
    if (!found.well_formed) {
        return PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(bytes), static_cast<Py_ssize_t>(length));
    }
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(found.characters), found.largest);
    if (text == nullptr) return nullptr;
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            decode_into(PyUnicode_1BYTE_DATA(text), bytes, length);
            break;
        case PyUnicode_2BYTE_KIND:
            decode_into(PyUnicode_2BYTE_DATA(text), bytes, length);
            break;
        default:
            decode_into(PyUnicode_4BYTE_DATA(text), bytes, length);
            break;
    }
    return text;
}

}  // namespace merlux::de
