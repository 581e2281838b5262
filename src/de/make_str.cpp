#include "de/make_str.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "simd/utf8_survey.h"
#include "simd/widen.h"

namespace merlux::de {

namespace {

// Decodes the character at `bytes` (four bytes readable) into `*out`; its
// length in bytes, or 0 when the sequence is ill-formed (overlong, an encoded
// surrogate, beyond U+10FFFF, a stray or missing continuation byte). Text
// comes in runs of characters of one length, which keeps the branches on the
// lead byte well predicted; a branch-free form that reads the length from a
// table is slower, since every step then waits on the previous one's load.
template <typename Char>
inline unsigned decode_one(const unsigned char* bytes, Char* out) noexcept {
    const std::uint32_t lead = bytes[0];
    if (lead < 0x80) {
        *out = static_cast<Char>(lead);
        return 1;
    }
    const std::uint32_t c1 = bytes[1];
    if ((c1 & 0xC0) != 0x80) return 0;
    if (lead < 0xE0) {
        if (lead < 0xC2) return 0;
        *out = static_cast<Char>(((lead & 0x1F) << 6) | (c1 & 0x3F));
        return 2;
    }
    const std::uint32_t c2 = bytes[2];
    if ((c2 & 0xC0) != 0x80) return 0;
    if (lead < 0xF0) {
        const std::uint32_t value = ((lead & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
        if (value < 0x800 || (value >> 11) == 0x1B) return 0;
        *out = static_cast<Char>(value);
        return 3;
    }
    const std::uint32_t c3 = bytes[3];
    if ((c3 & 0xC0) != 0x80 || lead > 0xF4) return 0;
    const std::uint32_t value = ((lead & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
    if (value < 0x10000 || value > 0x10FFFF) return 0;
    *out = static_cast<Char>(value);
    return 4;
}

// Decodes well-formed UTF-8 into `out`, which has room for exactly the
// surveyed number of characters; false at the first ill-formed sequence. Only
// well-formed characters are stored, and each of them takes one lead byte and
// its own continuation bytes, so the stores stay within that count.
template <typename Char>
bool decode(const unsigned char* bytes, std::size_t length, Char* out) noexcept {
    const unsigned char* end = bytes + length;
    // Mostly-ASCII text with a few wider characters: sixteen ASCII bytes are
    // widened per step, and before a wider character the ASCII bytes ahead of
    // it are taken one by one. Sixteen characters are stored only when all
    // sixteen are ASCII, so the stores never pass the surveyed count.
    while (simd::kWidenIsVector && end - bytes >= 16) {
        const unsigned ascii = simd::widen_ascii_16(bytes, out);
        if (ascii == 16) {
            out += 16;
            bytes += 16;
            continue;
        }
        for (unsigned k = 0; k < ascii; ++k) out[k] = static_cast<Char>(bytes[k]);
        out += ascii;
        bytes += ascii;
        // A character is only decoded here when all four bytes it may take
        // lie within the text; one nearer the end goes to the padded tail.
        if (end - bytes < 4) break;
        // Wider characters come in runs (the words of a non-Latin script):
        // they are taken one by one while they last.
        do {
            const unsigned taken = decode_one(bytes, out);
            if (taken == 0) return false;
            ++out;
            bytes += taken;
        } while (end - bytes >= 4 && bytes[0] >= 0x80);
    }
    while (end - bytes >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof(word));
        if ((word & 0x8080808080808080ULL) == 0) {
            // A run of ASCII: eight characters a step.
            for (int k = 0; k < 8; ++k) out[k] = static_cast<Char>(bytes[k]);
            out += 8;
            bytes += 8;
            continue;
        }
        const unsigned taken = decode_one(bytes, out);
        if (taken == 0) return false;
        ++out;
        bytes += taken;
    }
    // The last few bytes are decoded from a zero-padded copy, so that every
    // step can read four bytes; a sequence cut short by the end meets zeros,
    // which are not continuation bytes.
    unsigned char padded[16] = {};
    const std::size_t rest = static_cast<std::size_t>(end - bytes);
    std::memcpy(padded, bytes, rest);
    for (std::size_t at = 0; at < rest;) {
        const unsigned taken = decode_one(padded + at, out);
        if (taken == 0) return false;
        ++out;
        at += taken;
    }
    return true;
}

// Copies 2 to 16 bytes with at most two overlapping loads and stores: most
// keys and short values are that long, and a call to memcpy costs more than
// the copy itself.
inline void copy_short(unsigned char* out, const unsigned char* bytes, std::size_t length) noexcept {
    if (length >= 8) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, bytes, sizeof(head));
        std::memcpy(&tail, bytes + length - sizeof(tail), sizeof(tail));
        std::memcpy(out, &head, sizeof(head));
        std::memcpy(out + length - sizeof(tail), &tail, sizeof(tail));
    } else if (length >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, bytes, sizeof(head));
        std::memcpy(&tail, bytes + length - sizeof(tail), sizeof(tail));
        std::memcpy(out, &head, sizeof(head));
        std::memcpy(out + length - sizeof(tail), &tail, sizeof(tail));
    } else {
        out[0] = bytes[0];
        out[1] = bytes[1];
        out[length - 1] = bytes[length - 1];
    }
}

template <typename Char>
PyObject* build(const unsigned char* bytes, std::size_t length, std::size_t characters, Py_UCS4 widest) noexcept {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(characters), widest);
    if (text == nullptr) return nullptr;
    if (decode(bytes, length, static_cast<Char*>(PyUnicode_DATA(text)))) return text;
    Py_DECREF(text);
    return nullptr;
}

}  // namespace

PyObject* make_str(const unsigned char* bytes, std::size_t length, bool known_ascii) noexcept {
    // Empty and one-character strings are shared singletons of the
    // interpreter; leave them to it. Past two bytes a str that is not ASCII
    // has at least two characters (none takes more than two bytes below
    // U+0100, and the interpreter shares no wider one).
    if (length > 1 && known_ascii) {
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 0x7F);
        if (text == nullptr) return nullptr;
        if (length <= 16) {
            copy_short(PyUnicode_1BYTE_DATA(text), bytes, length);
        } else {
            std::memcpy(PyUnicode_1BYTE_DATA(text), bytes, length);
        }
        return text;
    }
    if (length > 2) {
        // Decoded here at the width the survey gives. Ill-formed text goes
        // on to the interpreter's decoder below, so that the failure is its
        // own UnicodeDecodeError.
        const simd::Utf8Survey survey = simd::survey_utf8(bytes, length);
        const std::size_t characters = length - survey.continuation_bytes;
        PyObject* text = nullptr;
        if (survey.largest < 0x80) {
            text = build<Py_UCS1>(bytes, length, characters, 0x7F);
        } else if (survey.largest < 0xC4) {
            text = build<Py_UCS1>(bytes, length, characters, 0xFF);
        } else if (survey.largest < 0xF0) {
            text = build<Py_UCS2>(bytes, length, characters, 0xFFFF);
        } else {
            text = build<Py_UCS4>(bytes, length, characters, 0x10FFFF);
        }
        if (text != nullptr) return text;
        if (PyErr_Occurred()) return nullptr;
    }
    return PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(bytes), static_cast<Py_ssize_t>(length));
}

}  // namespace merlux::de
