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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/byte_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define MERLUX_NEON 1
#endif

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

#if defined(MERLUX_NEON)
// A 16-byte compare mask (0xFF or 0x00 per byte) as a 64-bit word with four
// bits per byte, in memory order from the lowest bits.
inline std::uint64_t nibble_mask(uint8x16_t mask) noexcept {
    const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(mask), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

// The stop bytes of a block: '"', '\\' or below 0x20.
inline uint8x16_t stop_bytes(uint8x16_t block) noexcept {
    return vorrq_u8(vorrq_u8(vceqq_u8(block, vdupq_n_u8(0x22)), vceqq_u8(block, vdupq_n_u8(0x5C))),
                    vcltq_u8(block, vdupq_n_u8(0x20)));
}
#endif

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

// The form the string code calls: 16 bytes per step with SSE2 on x86-64 and
// NEON on AArch64, where every processor has them; the portable form
// elsewhere.
PlainRun scan_run(const unsigned char* bytes, std::size_t length) noexcept;

inline std::size_t scan(const unsigned char* bytes, std::size_t length) noexcept {
    return scan_run(bytes, length).length;
}

// The first stop byte among the 16 bytes at `bytes`, all of which must be
// readable: its exact offset, or 16 when there is none, and whether every
// byte before it is ASCII. Most JSON strings, keys above all, end within 16
// bytes; with this test inline the caller finds their closing quote without a
// call or a byte loop. The portable form takes two 8-byte words, the first
// byte in the lowest lane: the lowest flagged lane of stop_mask is always a
// true stop byte.
inline PlainRun first_stop_16_portable(const unsigned char* bytes) noexcept {
    using namespace detail;
    for (std::size_t half = 0; half < 16; half += 8) {
        const std::uint64_t word = load_little_endian<std::uint64_t>(bytes + half);
        const std::uint64_t stops = stop_mask(word);
        if (stops != 0) {
            const std::size_t lane = static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            const std::uint64_t before = lane == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * lane));
            const bool ascii = half == 0 || (load8(bytes) & kHighs) == 0;
            return {half + lane, ascii && (before & kHighs) == 0};
        }
    }
    return {16, ((load8(bytes) | load8(bytes + 8)) & kHighs) == 0};
}

inline PlainRun first_stop_16(const unsigned char* bytes) noexcept {
#if defined(__SSE2__)
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i control_max = _mm_set1_epi8(0x1F);
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(word, _mm_set1_epi8(0x22)), _mm_cmpeq_epi8(word, _mm_set1_epi8(0x5C))),
        _mm_cmpeq_epi8(_mm_max_epu8(word, control_max), control_max));
    // A 17th bit stands for "no stop byte", so the count is 16 then.
    const unsigned stop_bits = static_cast<unsigned>(_mm_movemask_epi8(stops)) | 0x10000u;
    const unsigned offset = static_cast<unsigned>(std::countr_zero(stop_bits));
    const unsigned high_bits = static_cast<unsigned>(_mm_movemask_epi8(word));
    return {offset, (high_bits & ((1u << offset) - 1u)) == 0};
#elif defined(MERLUX_NEON)
    const uint8x16_t block = vld1q_u8(bytes);
    const std::uint64_t stop_bits = detail::nibble_mask(detail::stop_bytes(block));
    const std::uint64_t high_bits = detail::nibble_mask(vcgeq_u8(block, vdupq_n_u8(0x80)));
    if (stop_bits == 0) return {16, high_bits == 0};
    const unsigned offset = static_cast<unsigned>(std::countr_zero(stop_bits)) / 4;
    const std::uint64_t before = offset == 0 ? 0 : high_bits & ((std::uint64_t{1} << (4 * offset)) - 1);
    return {offset, before == 0};
#else
    return first_stop_16_portable(bytes);
#endif
}

// Copies the plain bytes at the start of the range to `out`, which must have
// room for `length` bytes (all of them may be written), and returns how many
// it took: every byte before the returned offset is plain. The portable form
// is scan() and one block copy; the vector form stores each 16-byte block as
// it tests it and stops at the first stop byte itself. Callers go on byte by
// byte from the offset, so both forms give the same output.
std::size_t copy_plain(unsigned char* out, const unsigned char* bytes, std::size_t length) noexcept;

}  // namespace merlux::simd
