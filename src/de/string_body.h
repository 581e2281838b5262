// The body of a JSON string, shared by the building and the validating parser.
//
// Both parsers run the same scan, escape table, \u rules and failure
// positions; they differ only in how a complete string is finished, which the
// caller supplies as a Finish policy:
//   bool plain(const unsigned char* bytes, std::size_t length, bool ascii, Failure*)
//       the string had no escape; its bytes are read in place from the input,
//       and `ascii` says that none of them is 0x80 or above;
//   bool decoded(ByteBuffer& text, bool ascii, Failure*)
//       the string had escapes; `text` holds the decoded bytes, and `ascii`
//       says that none of them is 0x80 or above;
//   ByteBuffer& scratch()
//       the buffer strings with escapes are decoded into: one per parse,
//       cleared and reused by every such string, so that each of them does
//       not allocate and grow a buffer of its own.
// Each returns false after filling in the failure. On entry the opening
// quotation mark has been consumed; on success the cursor stands just after
// the closing one, on failure where the failure is reported.
#pragma once

#include <cstdint>
#include <cstring>

#include "de/cursor.h"
#include "de/utf8.h"
#include "errors.h"
#include "growable.h"
#include "inline.h"
#include "simd/byte_scanner.h"
#include "utf8_write.h"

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

inline bool fail(Failure* failure, DecodeErrorKind kind) noexcept {
    return Failure::fail(failure, kind);
}


// Where a "\uXXXX" escape leaves the input and the output: `out` is null
// when it failed, and `next` is then where the failure is reported.
struct EscapeStep {
    const unsigned char* next;
    unsigned char* out;
};

// Reads "\uXXXX" (and its low half when it is a high surrogate) with `next`
// just after the 'u', and stores the UTF-8 of the code point at `out`, which
// has room for four bytes. Kept out of line: the caller's loop stays small,
// and both positions come back in registers.
MERLUX_NOINLINE inline EscapeStep unicode_escape(const unsigned char* next, const unsigned char* end,
                                                 unsigned char* out, Failure* failure) noexcept {
    const auto failed = [&](DecodeErrorKind kind) noexcept {
        fail(failure, kind);
        return EscapeStep{next, nullptr};
    };
    if (end - next < 4) return failed(DecodeErrorKind::UnexpectedEof);
    if (!four_bytes_well_formed(next)) return failed(DecodeErrorKind::InvalidUtf8);
    const long high = hex4(next);
    next += 4;
    if (high < 0) return failed(DecodeErrorKind::InvalidEscape);
    unsigned long code = static_cast<unsigned long>(high);
    if (code >= 0xDC00 && code <= 0xDFFF) return failed(DecodeErrorKind::InvalidEscape);
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (end - next < 2 || next[0] != '\\' || next[1] != 'u') return failed(DecodeErrorKind::InvalidEscape);
        next += 2;
        if (end - next < 4) return failed(DecodeErrorKind::UnexpectedEof);
        if (!four_bytes_well_formed(next)) return failed(DecodeErrorKind::InvalidUtf8);
        const long low = hex4(next);
        next += 4;
        if (low < 0xDC00 || low > 0xDFFF) return failed(DecodeErrorKind::InvalidEscape);
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
    }
    return {next, put_utf8(out, static_cast<std::uint32_t>(code))};
}

// What the byte after a backslash stands for; 0 for no simple escape ('u'
// is handled on its own, and every other byte is an invalid escape).
struct SimpleEscapes {
    unsigned char replacement[256];
    constexpr SimpleEscapes() : replacement{} {
        map('"', '"');
        map('\\', '\\');
        map('/', '/');
        map('b', '\b');
        map('f', '\f');
        map('n', '\n');
        map('r', '\r');
        map('t', '\t');
    }
    // The index as unsigned char: a plain char may be signed.
    constexpr void map(unsigned char escape, unsigned char byte) { replacement[escape] = byte; }
    constexpr unsigned char operator[](unsigned char byte) const { return replacement[byte]; }
};
inline constexpr SimpleEscapes kSimpleEscapes;

inline bool memory_failure(Failure* failure) noexcept {
    return Failure::store(failure, Failure::out_of_memory());
}

// The string from its first backslash on, decoded into a scratch buffer.
// The input position and the output position live in locals for the whole
// loop: stores of bytes through the buffer could otherwise alias the cursor
// and the buffer's own fields, and force both to be reloaded after every
// byte. `next` is written back to the cursor on every way out, exactly where
// a failure is reported.
template <typename Finish>
bool escaped_body(InputCursor& cursor, const unsigned char* body, bool ascii, Finish& finish,
                  Failure* failure) noexcept {
    ByteBuffer& text = finish.scratch();
    text.clear();
    const std::size_t before_escape = static_cast<std::size_t>(cursor.next - body);
    // Room for the text so far and a little more; every step below makes sure
    // of its own need first.
    if (!text.reserve(before_escape + 64)) return memory_failure(failure);
    std::memcpy(text.writable(), body, before_escape);
    unsigned char* out = text.writable() + before_escape;
    unsigned char* limit = text.writable() + (text.capacity() - text.size());
    const unsigned char* next = cursor.next;
    const unsigned char* const end = cursor.end;
    // Makes room for `need` more bytes at `out`.
    auto room = [&](std::size_t need) noexcept -> bool {
        if (static_cast<std::size_t>(limit - out) >= need) return true;
        text.advance(static_cast<std::size_t>(out - text.writable()));
        if (!text.reserve(need)) return false;
        out = text.writable();
        limit = out + (text.capacity() - text.size());
        return true;
    };
    auto stop = [&](DecodeErrorKind kind) noexcept {
        cursor.next = next;
        return fail(failure, kind);
    };
    auto no_memory = [&]() noexcept {
        cursor.next = next;
        return memory_failure(failure);
    };
    for (;;) {
        const unsigned char byte = *next++;
        if (byte == '\\') {
            if (next == end) return stop(DecodeErrorKind::UnexpectedEof);
            const unsigned char escape = *next++;
            if (escape == 'u') {
                if (!room(4)) return no_memory();
                const EscapeStep step = unicode_escape(next, end, out, failure);
                next = step.next;
                if (step.out == nullptr) {
                    cursor.next = next;
                    return false;
                }
                // Only a code point below 0x80 encodes to one byte.
                ascii = ascii && step.out == out + 1;
                out = step.out;
            } else {
                const unsigned char plain = kSimpleEscapes[escape];
                if (plain == 0) return stop(DecodeErrorKind::InvalidEscape);
                if (!room(1)) return no_memory();
                *out++ = plain;
            }
        } else if (byte == '"') {
            cursor.next = next;
            text.advance(static_cast<std::size_t>(out - text.writable()));
            return finish.decoded(text, ascii, failure);
        } else if (byte < 0x20) {
            return stop(DecodeErrorKind::UnescapedControl);
        } else {
            // A plain run: copy it whole up to the next byte that needs a
            // test. Between escapes runs are often a byte or two long, so the
            // vector scan is only called once a run proves longer.
            const unsigned char* run = next - 1;
            unsigned char seen = byte;
            std::size_t short_steps = 0;
            while (next != end && *next >= 0x20 && *next != '"' && *next != '\\') {
                seen |= *next++;
                if (++short_steps == 8) {
                    const simd::PlainRun rest = simd::scan_run(next, static_cast<std::size_t>(end - next));
                    next += rest.length;
                    if (!rest.ascii) seen |= 0x80;
                }
            }
            ascii = ascii && seen < 0x80;
            const std::size_t count = static_cast<std::size_t>(next - run);
            if (!room(count)) return no_memory();
            if (count <= 8) {
                for (std::size_t i = 0; i < count; ++i) out[i] = run[i];
            } else {
                std::memcpy(out, run, count);
            }
            out += count;
        }
        if (next == end) return stop(DecodeErrorKind::UnexpectedEof);
    }
}

}  // namespace string_detail

template <typename Finish>
bool string_body(InputCursor& cursor, Finish& finish, Failure* failure) noexcept {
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
