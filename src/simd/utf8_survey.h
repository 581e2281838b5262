// Utf8Survey: what a str built from a run of UTF-8 bytes will need, read
// before decoding so that the str can be made once, at its final size and
// width, and filled in one pass.
//
// For well-formed text the number of characters is the number of bytes that
// are not continuation bytes (0x80..0xBF), and the largest byte is the lead
// byte of the widest character, which fixes the narrowest str kind that holds
// every character: below 0x80 ASCII, below 0xC4 one byte per character (up to
// U+00FF), below 0xF0 two, else four. For ill-formed text the figures mean
// nothing; the decoder that uses them finds the fault itself.
#pragma once

#include <cstddef>

namespace merlux::simd {

struct Utf8Survey {
    std::size_t continuation_bytes;
    unsigned char largest;
};

inline Utf8Survey survey_utf8_portable(const unsigned char* bytes, std::size_t length) noexcept {
    std::size_t continuation = 0;
    unsigned char largest = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = bytes[i];
        continuation += (byte & 0xC0) == 0x80;
        largest = byte > largest ? byte : largest;
    }
    return {continuation, largest};
}

// The form the decoder calls: 16 bytes per step with SSE2 on x86-64 and NEON
// on AArch64; the portable form elsewhere. All return the same survey.
Utf8Survey survey_utf8(const unsigned char* bytes, std::size_t length) noexcept;

}  // namespace merlux::simd
