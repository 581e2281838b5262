// Well-formed UTF-8 as RFC 3629 defines it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace merlux::de {

struct Utf8Check {
    bool valid;
    std::size_t offset;   // length of the longest well-formed prefix
    std::uint8_t length;  // 1 to 3: bytes of the ill-formed sequence; 0: the range ends inside one
};

// Accepts every sequence of 1 to 4 bytes in its shortest form; refuses
// overlong forms (C0, C1, E0 80..9F, F0 80..8F), encoded surrogates
// (ED A0..BF), anything above U+10FFFF (F4 90.., F5..FF) and stray
// continuation bytes. The offset and length of a failure are those that
// Python's own decoder reports as a UnicodeDecodeError's start and end - start.
Utf8Check check_utf8(const unsigned char* bytes, std::size_t length) noexcept;

}  // namespace merlux::de
