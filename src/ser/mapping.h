// Dicts (and dict subclasses) as JSON objects, in their own storage order.
//
// The walk in serializer.cpp drives a dict's frame: fetch_entry yields the
// next entry with the checks against changes of the dict, write_ascii_key (a
// str key whose characters are all ASCII) or write_key (any other key) writes
// its key and the colon, and the walk writes the value.
#pragma once

#include <Python.h>

#include <cstdint>

#include "errors.h"
#include "inline.h"
#include "ser/output_buffer.h"
#include "ser/serializer.h"
#include "ser/string_escape.h"

namespace merlux::ser {

enum class EntryFetch : std::uint8_t {
    Entry,   // *key and *value are the next entry (borrowed)
    End,     // the dict has no more entries
    Failed,  // the dict changed: `failure` says how
};

// The next entry of the mapping frame `frame`, through PyDict_Next from the
// frame's position. The checks run each time the walk comes back to the
// dict, before the next entry is fetched, so a change made while the last
// value was being written is still caught before the closing brace. A dict
// that yields more entries than it had when it was opened can only have
// changed its keys: the extra entry is written, then the next fetch fails.
[[nodiscard]] inline EntryFetch fetch_entry(SerializeFrame& frame, PyObject** key, PyObject** value,
                                            Failure& failure) noexcept {
    if (PyDict_GET_SIZE(frame.container) != frame.recorded_size) {
        failure = Failure::internal("dictionary changed size during iteration");
        return EntryFetch::Failed;
    }
    if (frame.remaining == -1) {
        failure = Failure::internal("dictionary keys changed during iteration");
        return EntryFetch::Failed;
    }
    if (!PyDict_Next(frame.container, &frame.position, key, value)) return EntryFetch::End;
    --frame.remaining;
    return EntryFetch::Entry;
}

// True for the first entry fetched from the frame (no comma before it).
inline bool fetched_first_entry(const SerializeFrame& frame) noexcept {
    return frame.remaining + 1 == frame.recorded_size;
}

// Appends a key as a JSON string and the colon: a str as itself, True, False
// and None as "true", "false" and "null", an int as its quoted decimal text.
// Any other key type fails with "cannot serialize key type: ...". The
// interpreter's conversion of a very long int may run Python code here (from
// 3.12 on), so the caller holds the entry's key and value as owned references
// across the call.
[[nodiscard]] Failure write_key(OutputBuffer& output, PyObject* key);

// The separating comma (when `comma`) and write_key for a str key whose
// characters py::ascii_data has read (all ASCII), which runs no Python code:
// the caller may pass a borrowed key. A short key without escapes costs one
// reservation of length + 4 bytes. False when the buffer could not grow.
[[nodiscard]] MERLUX_PER_VALUE_INLINE bool write_ascii_key(OutputBuffer& output, const unsigned char* text,
                                                           std::size_t length, bool comma) noexcept {
    if (length <= kShortAsciiMaxInclusive) {
        if (!output.reserve(length + 4)) return false;
        unsigned char* out = output.writable();
        out[0] = ',';
        const std::size_t start = comma ? 1 : 0;
        if (copy_plain_ascii(out + start + 1, text, length)) {
            out[start] = '"';
            out[start + length + 1] = '"';
            out[start + length + 2] = ':';
            output.advance(start + length + 3);
            return true;
        }
    }
    if (comma && !output.push(',')) return false;
    return write_utf8_string(output, text, length) && output.push(':');
}

}  // namespace merlux::ser
