// Machine words read from memory with the first byte in the lowest bits,
// whatever the machine's byte order.
//
// The word tricks of the portable scanning forms (stop bytes, spaces, digits)
// find the first byte of a kind as the lowest flagged lane. That is exact only
// when the lanes that come first in memory are the low ones: the subtractions
// and additions that flag a lane carry or borrow only towards higher lanes,
// so a false flag can only appear above a true one. On a big-endian machine
// the load reverses the bytes (compilers emit one reversed load or byte swap
// for the loop below); on a little-endian one it is the plain load.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace merlux {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the word-at-a-time forms need a little-endian or big-endian machine");

template <typename Word>
inline Word load_little_endian(const unsigned char* bytes) noexcept {
    Word word;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof(word));
    } else {
        word = 0;
        for (std::size_t i = 0; i < sizeof(word); ++i) word |= static_cast<Word>(Word{bytes[i]} << (8 * i));
    }
    return word;
}

}  // namespace merlux
