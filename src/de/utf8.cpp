#include "de/utf8.h"

#include <cstring>

namespace merlux::de {

Utf8Check check_utf8(const unsigned char* bytes, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length) {
        // ASCII runs are the common case: eight bytes per step.
        if (length - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof(word));
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Continuation count and the range allowed for the second byte, which
        // is where overlong forms, surrogates and values past U+10FFFF show.
        unsigned extra;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return {false, i, 1};
        }
        for (unsigned k = 1; k <= extra; ++k) {
            if (i + k >= length) return {false, i, 0};
            const unsigned char byte = bytes[i + k];
            const bool fits = k == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
            if (!fits) return {false, i, static_cast<std::uint8_t>(k)};
        }
        i += extra + 1;
    }
    return {true, length, 0};
}

}  // namespace merlux::de
