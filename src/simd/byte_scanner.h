// ByteScanner: how far from the start of a byte range no byte needs special
// treatment inside a JSON string.
//
// A byte is plain when it is at least 0x20 and neither '"' (0x22) nor '\\'
// (0x5C); bytes from 0x7F up are plain, so UTF-8 passes untouched. scan()
// returns k = 4 * floor(f / 4), where f is the position of the first stop
// byte, or the length when there is none. Callers resume at k with their own
// byte loop, which meets the first stop byte (or the end) within four steps.
//
// scan_portable is the reference form: eight bytes per step in plain 64-bit
// integer arithmetic. scan() is the form the string code calls; a vector form,
// where one is built, must return exactly what scan_portable returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace merlux::simd {

namespace detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero iff some byte of `word` is a stop byte. The classic "has zero byte"
// test, (x - 0x01..) & ~x & 0x80.., finds bytes equal to zero; applied to
// word ^ 0x22.. and word ^ 0x5C.. it finds the quotation mark and the
// backslash, and (word - 0x20..) & ~word & 0x80.. finds bytes below 0x20.
// Borrows between lanes can only flag a lane above a true hit, never create a
// hit where there is none, so the word-level answer (any hit or not) is exact.
inline std::uint64_t stop_mask(std::uint64_t word) noexcept {
    const std::uint64_t quote = word ^ (kOnes * 0x22);
    const std::uint64_t backslash = word ^ (kOnes * 0x5C);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
    const std::uint64_t is_quote = (quote - kOnes) & ~quote;
    const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
    return (below_space | is_quote | is_backslash) & kHighs;
}

inline std::uint64_t load8(const unsigned char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

inline std::uint32_t load4(const unsigned char* bytes) noexcept {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

}  // namespace detail

// The scan's offset, and whether every byte before it is ASCII: a string
// whose text is all ASCII becomes a str with one copy and no decoding.
struct PlainRun {
    std::size_t length;
    bool ascii;
};

inline PlainRun scan_portable_run(const unsigned char* bytes, std::size_t length) noexcept {
    using namespace detail;
    const std::size_t blocks_end = length & ~static_cast<std::size_t>(7);
    std::size_t block = 0;
    std::uint64_t seen = 0;
    while (block < blocks_end) {
        const std::uint64_t word = load8(bytes + block);
        if (stop_mask(word) != 0) break;
        seen |= word;
        block += 8;
    }
    if (length - block < 4) return {block, (seen & kHighs) == 0};
    // Only the first half of the block (or the 4-byte tail) is tested again;
    // the upper half is padded with a plain ASCII letter.
    const std::uint64_t half = load4(bytes + block);
    const std::uint64_t padded = half | (kOnes * 0x41 & 0xFFFFFFFF00000000ULL);
    if (stop_mask(padded) != 0) return {block, (seen & kHighs) == 0};
    return {block + 4, ((seen | half) & kHighs) == 0};
}

inline std::size_t scan_portable(const unsigned char* bytes, std::size_t length) noexcept {
    return scan_portable_run(bytes, length).length;
}

// The form the string code calls: 16 bytes per step with SSE2 on x86-64,
// where every x86-64 processor has it; the portable form elsewhere.
PlainRun scan_run(const unsigned char* bytes, std::size_t length) noexcept;

inline std::size_t scan(const unsigned char* bytes, std::size_t length) noexcept {
    return scan_run(bytes, length).length;
}

// Copies the plain bytes at the start of the range to `out`, which must have
// room for `length` bytes (all of them may be written), and returns how many
// it took: every byte before the returned offset is plain. The portable form
// is scan() and one block copy; the vector form stores each 16-byte block as
// it tests it and stops at the first stop byte itself. Callers go on byte by
// byte from the offset, so both forms give the same output.
std::size_t copy_plain(unsigned char* out, const unsigned char* bytes, std::size_t length) noexcept;

}  // namespace merlux::simd
