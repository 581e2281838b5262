#include "ser/string_escape.h"

#include <cstdint>
#include <cstring>

#include "errors.h"
#include "simd/byte_scanner.h"

namespace merlux::ser {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The longest output of one code point is a control character as \u00xx, six
// bytes; the longest UTF-8 sequence (U+10000 and up) is four.
constexpr std::size_t kMaxBytesPerCodePoint = 6;

// Code points encoded per reservation from UCS-1/2/4 storage. Reserving the
// worst case for a bounded run keeps the over-reservation below 24 KiB
// however long the string is, and leaves the inner loop without checks.
constexpr std::size_t kUnitsPerReservation = 4096;

// Below 0x80 only these need no escape; from 0x80 up every byte is raw.
inline bool is_plain(std::uint32_t c) noexcept { return c >= 0x20 && c != '"' && c != '\\'; }

// Writes the escape of a character below 0x80 that is not plain and returns
// the new end: two bytes for '"' and '\\', six for a control character.
inline unsigned char* write_escape(unsigned char* out, std::uint32_t c) noexcept {
    if (c >= 0x20) {
        out[0] = '\\';
        out[1] = static_cast<unsigned char>(c);
        return out + 2;
    }
    std::memcpy(out, "\\u00", 4);
    out[4] = static_cast<unsigned char>(kHexDigits[c >> 4]);
    out[5] = static_cast<unsigned char>(kHexDigits[c & 0xF]);
    return out + 6;
}

inline std::size_t distance(const unsigned char* from, const unsigned char* to) noexcept {
    return static_cast<std::size_t>(to - from);
}

// The interpreter's own exception for a string without a UTF-8 form: asking
// it for the UTF-8 form fails exactly as a caller of that function sees it,
// and a failed call leaves nothing cached in the string.
CapturedError lone_surrogate_error(PyObject* text) {
    Py_ssize_t length = 0;
    if (PyUnicode_AsUTF8AndSize(text, &length) == nullptr) return CapturedError::fetch();
    return internal_failure("a str with a surrogate code point was encoded as UTF-8");
}

// Encodes UCS-1, UCS-2 or UCS-4 storage to UTF-8 while escaping. A UCS-1
// string reaches here only when it holds a code point from U+0080 up.
template <typename Unit>
CapturedError write_units(OutputBuffer& output, PyObject* text, const Unit* units,
                          std::size_t count) {
    if (!output.push('"')) return out_of_memory();
    std::size_t i = 0;
    while (i < count) {
        const std::size_t end = i + (count - i < kUnitsPerReservation ? count - i : kUnitsPerReservation);
        if (!output.reserve(kMaxBytesPerCodePoint * (end - i) + 1)) return out_of_memory();
        unsigned char* const start = output.writable();
        unsigned char* out = start;
        for (; i < end; ++i) {
            const std::uint32_t c = units[i];
            if (c < 0x80) {
                if (is_plain(c)) {
                    *out++ = static_cast<unsigned char>(c);
                } else {
                    out = write_escape(out, c);
                }
            } else if (c < 0x800) {
                out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
                out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                out += 2;
            } else if constexpr (sizeof(Unit) > 1) {
                if (c < 0x10000) {
                    // U+D800 to U+DFFF. A str keeps an astral character as one
                    // code point, so a surrogate unit is always a code point
                    // of its own, and those have no UTF-8 form.
                    if (c - 0xD800 < 0x800) return lone_surrogate_error(text);
                    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
                    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                    out += 3;
                } else {
                    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
                    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
                    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                    out += 4;
                }
            }
        }
        output.advance(distance(start, out));
    }
    if (!output.push('"')) return out_of_memory();
    return CapturedError();
}

}  // namespace

bool write_utf8_string(OutputBuffer& output, const unsigned char* bytes, std::size_t length) noexcept {
    // A string without escapes needs exactly length + 2 bytes: no growth after this.
    if (!output.reserve(length + 2)) return false;
    output.put('"');
    // The plain prefix, copied as it is found.
    const std::size_t prefix = simd::copy_plain(output.writable(), bytes, length);
    output.advance(prefix);
    // From here on room is kept for every remaining input byte and the closing
    // quote; an escape asks for its own extra bytes on top of that. The
    // scanner is not consulted again: after the first stop byte the rest goes
    // byte by byte.
    unsigned char* out = output.writable();
    for (std::size_t i = prefix; i < length; ++i) {
        const unsigned char byte = bytes[i];
        if (is_plain(byte)) {
            *out++ = byte;
            continue;
        }
        output.advance(distance(output.writable(), out));
        if (!output.reserve(kMaxBytesPerCodePoint + (length - i - 1) + 1)) return false;
        out = write_escape(output.writable(), byte);
    }
    *out++ = '"';
    output.advance(distance(output.writable(), out));
    return true;
}

CapturedError string_detail::write_general_string(OutputBuffer& output, PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
    // Only strings made through the long-deprecated Py_UNICODE constructors
    // can be unready before 3.12; from 3.12 on every str is ready.
    if (PyUnicode_READY(text) < 0) return CapturedError::fetch();
#endif
    const std::size_t count = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const void* data = PyUnicode_DATA(text);
    if (PyUnicode_IS_ASCII(text)) {
        // ASCII storage is its own UTF-8 form.
        if (!write_utf8_string(output, static_cast<const unsigned char*>(data), count)) {
            return out_of_memory();
        }
        return CapturedError();
    }
    // Whoever asked the str for its UTF-8 form first (PyUnicode_AsUTF8 and
    // the like) left it cached in the object: escaping from those bytes is a
    // block copy, where transcoding goes code point by code point. Only a
    // string that is not ASCII has the field. Nothing is cached here, so a
    // string without the form keeps its size.
    const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(text);
    if (compact->utf8 != nullptr) {
        if (!write_utf8_string(output, reinterpret_cast<const unsigned char*>(compact->utf8),
                               static_cast<std::size_t>(compact->utf8_length))) {
            return out_of_memory();
        }
        return CapturedError();
    }
    const int kind = PyUnicode_KIND(text);
    if (kind == PyUnicode_1BYTE_KIND) {
        return write_units(output, text, static_cast<const Py_UCS1*>(data), count);
    }
    if (kind == PyUnicode_2BYTE_KIND) {
        return write_units(output, text, static_cast<const Py_UCS2*>(data), count);
    }
    return write_units(output, text, static_cast<const Py_UCS4*>(data), count);
}

}  // namespace merlux::ser
