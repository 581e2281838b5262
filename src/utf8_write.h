// One code point written as UTF-8, for the decoder (the value of a \u escape)
// and the encoder (a str's own storage). Each writer stores its bytes at `out`
// and returns the end; the caller has made room and excluded surrogates.
#pragma once

#include <cstdint>

namespace merlux {

inline unsigned char* put_utf8_2(unsigned char* out, std::uint32_t c) noexcept {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return out + 2;
}

inline unsigned char* put_utf8_3(unsigned char* out, std::uint32_t c) noexcept {
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return out + 3;
}

inline unsigned char* put_utf8_4(unsigned char* out, std::uint32_t c) noexcept {
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return out + 4;
}

// Any code point up to U+10FFFF that is not a surrogate: one to four bytes.
inline unsigned char* put_utf8(unsigned char* out, std::uint32_t c) noexcept {
    if (c < 0x80) {
        *out = static_cast<unsigned char>(c);
        return out + 1;
    }
    if (c < 0x800) return put_utf8_2(out, c);
    if (c < 0x10000) return put_utf8_3(out, c);
    return put_utf8_4(out, c);
}

}  // namespace merlux
