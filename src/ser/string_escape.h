// A Python str as a JSON string, with merlux's fixed minimal escaping.
//
// Only '"', '\\' and the control characters U+0000 to U+001F are escaped:
// the first two as \" and \\, the controls always in the six-byte form \u00xx
// with lower-case hex digits. Everything else, '/' and DEL included, is
// written raw as UTF-8, so the output is UTF-8 text and not ASCII.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "errors.h"
#include "errors.h"
#include "inline.h"
#include "py_internals.h"
#include "ser/output_buffer.h"

namespace merlux::ser {

// Appends the quoted, escaped form of `length` bytes of well-formed UTF-8.
// Reserves length + 2 bytes once, copies the escape-free prefix in one block,
// and grows only for escapes after it, once per 32 of them. False when the
// buffer could not grow.
[[nodiscard]] bool write_utf8_string(OutputBuffer& output, const unsigned char* bytes,
                                     std::size_t length) noexcept;

namespace string_detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Non-zero iff a byte of `word` is '"', '\\' or below 0x20, for words whose
// bytes are all ASCII (below 0x80). Then no lane sum below carries into the
// next lane, so every lane is tested exactly: b + 0x60 reaches 0x80 iff
// b >= 0x20, and x + 0x7F reaches 0x80 iff x != 0, applied to b ^ '"' and
// b ^ '\\'. The plain lanes are those where all three sums reach 0x80.
template <typename Word>
constexpr Word ascii_stop_mask(Word word) noexcept {
    const Word ones = static_cast<Word>(kOnes);
    const Word plain = (word + ones * 0x60) & ((word ^ (ones * 0x22)) + ones * 0x7F) &
                       ((word ^ (ones * 0x5C)) + ones * 0x7F);
    return static_cast<Word>(~plain & static_cast<Word>(kHighs));
}

constexpr bool ascii_stop_mask_is_exact() noexcept {
    for (std::uint32_t b = 0; b < 0x80; ++b) {
        const bool stop = b < 0x20 || b == '"' || b == '\\';
        for (unsigned lane = 0; lane < 4; ++lane) {
            // The byte in one lane, a plain letter in the others.
            const std::uint32_t word = (0x41414141u & ~(0xFFu << (8 * lane))) | (b << (8 * lane));
            if ((ascii_stop_mask(word) != 0) != stop) return false;
        }
        // Next to every other byte: no lane disturbs its neighbour.
        for (std::uint32_t other = 0; other < 0x80; ++other) {
            const bool other_stop = other < 0x20 || other == '"' || other == '\\';
            const std::uint32_t pair = 0x41410000u | (other << 8) | b;
            if ((ascii_stop_mask(pair) != 0) != (stop || other_stop)) return false;
        }
    }
    return true;
}
static_assert(ascii_stop_mask_is_exact());

template <typename Word>
inline Word load(const unsigned char* bytes) noexcept {
    Word word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

template <typename Word>
inline void store(unsigned char* out, Word word) noexcept {
    std::memcpy(out, &word, sizeof(word));
}

}  // namespace string_detail

// ASCII text up to this length is tested and copied here in words; longer
// text goes to the vector scanner, whose set-up then pays for itself.
inline constexpr std::size_t kShortAsciiMaxInclusive = 32;

// Copies `length` (at most kShortAsciiMaxInclusive) ASCII bytes to out when
// none needs an escape, and returns false without a guarantee about out's
// bytes otherwise. Reads and writes only [0, length): the words overlap
// instead of running past either end.
MERLUX_PER_VALUE_INLINE bool copy_plain_ascii(unsigned char* out, const unsigned char* bytes, std::size_t length) noexcept {
    using namespace string_detail;  // the word helpers above
    if (length >= 8) {
        const std::size_t last = length - 8;
        for (std::size_t i = 0; i < last; i += 8) {
            const auto word = load<std::uint64_t>(bytes + i);
            if (ascii_stop_mask(word) != 0) return false;
            store(out + i, word);
        }
        const auto word = load<std::uint64_t>(bytes + last);
        if (ascii_stop_mask(word) != 0) return false;
        store(out + last, word);
        return true;
    }
    if (length >= 4) {
        const auto head = load<std::uint32_t>(bytes);
        const auto tail = load<std::uint32_t>(bytes + length - 4);
        if (ascii_stop_mask(head) != 0 || ascii_stop_mask(tail) != 0) return false;
        store(out, head);
        store(out + length - 4, tail);
        return true;
    }
    if (length == 0) return true;
    // One to three bytes: the first, the middle and the last byte cover them
    // all; the fourth lane holds a plain letter.
    const unsigned char first = bytes[0];
    const unsigned char middle = bytes[length / 2];
    const unsigned char end = bytes[length - 1];
    const std::uint32_t word = first | (std::uint32_t{middle} << 8) | (std::uint32_t{end} << 16) | 0x41000000u;
    if (ascii_stop_mask(word) != 0) return false;
    out[0] = first;
    out[length / 2] = middle;
    out[length - 1] = end;
    return true;
}

// Appends a separating comma when `comma` is 1 and the JSON string of
// `length` bytes of ASCII text. Short text without escapes is written with
// the one reservation of length + 3 bytes and no call; anything else is left
// to write_utf8_string.
[[nodiscard]] MERLUX_PER_VALUE_INLINE bool write_ascii_string(OutputBuffer& output, const unsigned char* bytes,
                                                              std::size_t length, std::size_t comma = 0) noexcept {
    if (length <= kShortAsciiMaxInclusive) {
        if (!output.reserve(length + 3)) return false;
        unsigned char* out = output.writable();
        out[0] = ',';
        out += comma;
        if (copy_plain_ascii(out + 1, bytes, length)) {
            out[0] = '"';
            out[length + 1] = '"';
            output.advance(comma + length + 2);
            return true;
        }
    }
    if (comma != 0 && !output.push(',')) return false;
    return write_utf8_string(output, bytes, length);
}

// Appends the JSON string of any str that py::ascii_data does not read
// (exact or subclass). Returns an empty error on success.
[[nodiscard]] Failure write_general_string(OutputBuffer& output, PyObject* text);

// Appends the JSON string of a str (or str subclass instance), from the UTF-8
// copy the string already holds, or else encoding it to UTF-8 from its own
// storage: no UTF-8 copy is left cached in the object. A string holding a lone surrogate has no UTF-8 form; it fails with
// the interpreter's own UnicodeEncodeError. Returns an empty error on success.
[[nodiscard]] inline Failure write_string(OutputBuffer& output, PyObject* text) {
    if (const unsigned char* ascii = py::ascii_data(text)) {
        if (!write_ascii_string(output, ascii, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)))) {
            return Failure::out_of_memory();
        }
        return Failure();
    }
    return write_general_string(output, text);
}

}  // namespace merlux::ser
