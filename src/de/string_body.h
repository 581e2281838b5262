// The body of a JSON string, shared by the building and the validating parser.
//
// Both parsers run the same scan, escape table, \u rules and failure
// positions; they differ only in how a complete string is finished, which the
// caller supplies as a Finish policy:
//   bool plain(const unsigned char* bytes, std::size_t length, bool ascii, DecodeFailure*)
//       the string had no escape; its bytes are read in place from the input,
//       and `ascii` says that none of them is 0x80 or above;
//   bool decoded(ByteBuffer& text, bool ascii, DecodeFailure*)
//       the string had escapes; `text` holds the decoded bytes, and `ascii`
//       says that none of them is 0x80 or above.
// Each returns false after filling in the failure. On entry the opening
// quotation mark has been consumed; on success the cursor stands just after
// the closing one, on failure where the failure is reported.
#pragma once

#include <cstring>

#include "de/cursor.h"
#include "de/utf8.h"
#include "errors.h"
#include "growable.h"
#include "simd/byte_scanner.h"

namespace merlux::de {

namespace string_detail {

// The value of a hexadecimal digit (either case), or -1.
struct HexDigits {
    signed char value[256];
    constexpr HexDigits() : value{} {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<signed char>(10 + i);
            value['A' + i] = static_cast<signed char>(10 + i);
        }
    }
};
inline constexpr HexDigits kHexDigits;

// The four bytes after "\u": -1 when one is not a hexadecimal digit. OR-ing
// the four lookups shows any -1 at once.
inline long hex4(const unsigned char* bytes) noexcept {
    const int a = kHexDigits.value[bytes[0]];
    const int b = kHexDigits.value[bytes[1]];
    const int c = kHexDigits.value[bytes[2]];
    const int d = kHexDigits.value[bytes[3]];
    if ((a | b | c | d) < 0) return -1;
    return (a << 12) | (b << 8) | (c << 4) | d;
}

// The four bytes after "\u", taken on their own, must be well-formed UTF-8
// before they are read as digits, so that a multi-byte character cut by the
// escape is reported as an encoding fault rather than a bad digit.
inline bool four_bytes_well_formed(const unsigned char* bytes) noexcept {
    if (((bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) == 0) return true;
    return check_utf8(bytes, 4).valid;
}

inline bool fail(DecodeFailure* failure, DecodeErrorKind kind) noexcept {
    failure->kind = kind;
    return false;
}

// Reads "\uXXXX" (and its low half when it is a high surrogate) with the
// cursor just after the 'u', and appends the UTF-8 of the code point.
inline bool unicode_escape(InputCursor& cursor, ByteBuffer& text, DecodeFailure* failure) noexcept {
    if (cursor.remaining() < 4) return fail(failure, DecodeErrorKind::UnexpectedEof);
    if (!four_bytes_well_formed(cursor.next)) return fail(failure, DecodeErrorKind::InvalidUtf8);
    const long high = hex4(cursor.next);
    cursor.next += 4;
    if (high < 0) return fail(failure, DecodeErrorKind::InvalidEscape);
    unsigned long code = static_cast<unsigned long>(high);
    if (code >= 0xDC00 && code <= 0xDFFF) return fail(failure, DecodeErrorKind::InvalidEscape);
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (cursor.remaining() < 2 || cursor.next[0] != '\\' || cursor.next[1] != 'u') {
            return fail(failure, DecodeErrorKind::InvalidEscape);
        }
        cursor.next += 2;
        if (cursor.remaining() < 4) return fail(failure, DecodeErrorKind::UnexpectedEof);
        if (!four_bytes_well_formed(cursor.next)) return fail(failure, DecodeErrorKind::InvalidUtf8);
        const long low = hex4(cursor.next);
        cursor.next += 4;
        if (low < 0xDC00 || low > 0xDFFF) return fail(failure, DecodeErrorKind::InvalidEscape);
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
    }
    if (!text.reserve(4)) {
        failure->kind = DecodeErrorKind::PythonError;
        failure->error = out_of_memory();
        return false;
    }
    if (code < 0x80) {
        text.put(static_cast<unsigned char>(code));
    } else if (code < 0x800) {
        text.put(static_cast<unsigned char>(0xC0 | (code >> 6)));
        text.put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        text.put(static_cast<unsigned char>(0xE0 | (code >> 12)));
        text.put(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
        text.put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else {
        text.put(static_cast<unsigned char>(0xF0 | (code >> 18)));
        text.put(static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)));
        text.put(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
        text.put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    }
    return true;
}

// What the byte after a backslash stands for; 0 for no simple escape ('u'
// is handled on its own, and every other byte is an invalid escape).
struct SimpleEscapes {
    unsigned char replacement[256];
    constexpr SimpleEscapes() : replacement{} {
        replacement['"'] = '"';
        replacement['\\'] = '\\';
        replacement['/'] = '/';
        replacement['b'] = '\b';
        replacement['f'] = '\f';
        replacement['n'] = '\n';
        replacement['r'] = '\r';
        replacement['t'] = '\t';
    }
    constexpr unsigned char operator[](unsigned char byte) const { return replacement[byte]; }
};
inline constexpr SimpleEscapes kSimpleEscapes;

inline bool memory_failure(DecodeFailure* failure) noexcept {
    failure->kind = DecodeErrorKind::PythonError;
    failure->error = out_of_memory();
    return false;
}

// The string from its first backslash on, decoded into a scratch buffer.
template <typename Finish>
bool escaped_body(InputCursor& cursor, const unsigned char* body, bool ascii, Finish& finish,
                  DecodeFailure* failure) noexcept {
    ByteBuffer text;
    if (!text.append(body, static_cast<std::size_t>(cursor.next - body))) return memory_failure(failure);
    for (;;) {
        const unsigned char byte = *cursor.next++;
        if (byte == '\\') {
            if (cursor.empty()) return fail(failure, DecodeErrorKind::UnexpectedEof);
            const unsigned char escape = *cursor.next++;
            if (escape == 'u') {
                const std::size_t before = text.size();
                if (!unicode_escape(cursor, text, failure)) return false;
                // Only a code point below 0x80 encodes to one byte.
                ascii = ascii && text.size() == before + 1;
                goto next_byte;
            }
            const unsigned char plain = kSimpleEscapes[escape];
            if (plain == 0) return fail(failure, DecodeErrorKind::InvalidEscape);
            if (!text.push(plain)) return memory_failure(failure);
        } else if (byte == '"') {
            return finish.decoded(text, ascii, failure);
        } else if (byte < 0x20) {
            return fail(failure, DecodeErrorKind::UnescapedControl);
        } else {
            // A plain run: copy it whole up to the next byte that needs a
            // test. Between escapes runs are often a byte or two long, so the
            // vector scan is only called once a run proves longer.
            const unsigned char* run = cursor.next - 1;
            unsigned char seen = byte;
            std::size_t short_steps = 0;
            while (cursor.next != cursor.end && *cursor.next >= 0x20 && *cursor.next != '"' &&
                   *cursor.next != '\\') {
                seen |= *cursor.next++;
                if (++short_steps == 8) {
                    const simd::PlainRun rest = simd::scan_run(cursor.next, cursor.remaining());
                    cursor.next += rest.length;
                    if (!rest.ascii) seen |= 0x80;
                }
            }
            ascii = ascii && seen < 0x80;
            const std::size_t count = static_cast<std::size_t>(cursor.next - run);
            if (!text.reserve(count)) return memory_failure(failure);
            if (count <= 8) {
                for (std::size_t i = 0; i < count; ++i) text.put(run[i]);
            } else {
                std::memcpy(text.writable(), run, count);
                text.advance(count);
            }
        }
    next_byte:
        if (cursor.empty()) return fail(failure, DecodeErrorKind::UnexpectedEof);
    }
}

}  // namespace string_detail

template <typename Finish>
bool string_body(InputCursor& cursor, Finish& finish, DecodeFailure* failure) noexcept {
    const unsigned char* body = cursor.next;
    // Most strings, keys above all, are short: one inline 16-byte step gives
    // the exact offset of the first stop byte, and often that is the closing
    // quote. Past it the out-of-line scan takes over, whose loop is the
    // faster one for long runs.
    bool ascii = true;
    bool stopped = false;
    if (cursor.remaining() >= 16) {
        const simd::PlainRun head = simd::first_stop_16(cursor.next);
        ascii = head.ascii;
        stopped = head.length < 16;
        cursor.next += head.length;
    }
    if (!stopped) {
        const simd::PlainRun run = simd::scan_run(cursor.next, cursor.remaining());
        cursor.next += run.length;
        ascii = ascii && run.ascii;
    }
    for (;;) {
        if (cursor.empty()) return string_detail::fail(failure, DecodeErrorKind::UnexpectedEof);
        const unsigned char byte = *cursor.next;
        if (byte == '"') {
            const std::size_t length = static_cast<std::size_t>(cursor.next - body);
            ++cursor.next;
            return finish.plain(body, length, ascii, failure);
        }
        if (byte == '\\') return string_detail::escaped_body(cursor, body, ascii, finish, failure);
        if (byte < 0x20) return string_detail::fail(failure, DecodeErrorKind::UnescapedControl);
        ascii = ascii && byte < 0x80;
        ++cursor.next;
    }
}

}  // namespace merlux::de
