#include "ser/string_escape.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "errors.h"
#include "simd/byte_scanner.h"
#include "utf8_write.h"

namespace merlux::ser {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The longest output of one code point is a control character as \u00xx, six
// bytes; the longest UTF-8 sequence (U+10000 and up) is four.
constexpr std::size_t kMaxBytesPerCodePoint = 6;
// write_escape stores eight bytes for its six at most.
constexpr std::size_t kEscapeOverhang = 2;

// Code points encoded per reservation from UCS-1/2/4 storage. Reserving the
// worst case for a bounded run keeps the over-reservation below 24 KiB
// however long the string is, and leaves the inner loop without checks.
constexpr std::size_t kUnitsPerReservation = 4096;

// Escapes written from UTF-8 text per reservation of their extra bytes: the
// over-reservation stays at 160 bytes, and the buffer is consulted once per
// 32 escapes instead of for each.
constexpr std::size_t kEscapesPerReservation = 32;

// Code points per step of the ASCII-run test: one 64-bit word of output.
constexpr std::size_t kUnitsPerBlock = 8;
constexpr std::size_t kLongestStretch = 8 * kUnitsPerBlock;

// True when the eight code points at `units` are all plain ASCII (below 0x80
// and no escape), with their bytes packed into `*block` in memory order. On a
// little-endian machine the units are read in 64-bit words: a unit is below
// 0x80 iff its bits from 7 up are clear, and the low byte of each unit is
// then moved next to the previous one by shifts.
template <typename Unit>
inline bool plain_ascii_units(const Unit* units, std::uint64_t* block) noexcept {
    using string_detail::load;
    const auto* bytes = reinterpret_cast<const unsigned char*>(units);
    std::uint64_t packed = 0;
    if constexpr (std::endian::native != std::endian::little) {
        std::uint32_t seen = 0;
        unsigned char lanes[kUnitsPerBlock];
        for (std::size_t k = 0; k < kUnitsPerBlock; ++k) {
            seen |= units[k];
            lanes[k] = static_cast<unsigned char>(units[k]);
        }
        if (seen >= 0x80) return false;
        std::memcpy(&packed, lanes, sizeof(packed));
    } else if constexpr (sizeof(Unit) == 1) {
        packed = load<std::uint64_t>(bytes);
        if ((packed & string_detail::kHighs) != 0) return false;
    } else if constexpr (sizeof(Unit) == 2) {
        // Four units per word: bytes a 0 b 0 c 0 d 0 become a b c d.
        const auto low = load<std::uint64_t>(bytes);
        const auto high = load<std::uint64_t>(bytes + 8);
        if (((low | high) & 0xFF80FF80FF80FF80u) != 0) return false;
        const auto pack = [](std::uint64_t word) {
            const std::uint64_t pairs = word | (word >> 8);
            return (pairs & 0xFFFFu) | ((pairs >> 16) & 0xFFFF0000u);
        };
        packed = pack(low) | (pack(high) << 32);
    } else {
        // Two units per word: bytes a 0 0 0 b 0 0 0 become a b.
        std::uint64_t words[4];
        std::memcpy(words, bytes, sizeof(words));
        if (((words[0] | words[1] | words[2] | words[3]) & 0xFFFFFF80FFFFFF80u) != 0) return false;
        for (unsigned k = 0; k < 4; ++k) packed |= ((words[k] | (words[k] >> 24)) & 0xFFFFu) << (16 * k);
    }
    if (string_detail::ascii_stop_mask(packed) != 0) return false;
    *block = packed;
    return true;
}

// Every byte's escape: its length, zero for the bytes written as they are
// (0x80 and up among them), and its text padded to eight bytes. Writing an
// escape is then one eight-byte store and no branch on its kind, and telling
// a plain byte from a stop byte is one branch, where the comparisons of
// '"', '\\' and the controls each become a branch of their own, every one
// mispredicted on escape-dense text.
struct EscapeTable {
    std::array<unsigned char, 256> length{};
    std::array<std::array<unsigned char, 8>, 0x60> text{};
};

constexpr EscapeTable kEscapes = [] {
    EscapeTable table;
    for (unsigned c = 0; c < 0x20; ++c) {
        table.length[c] = 6;
        table.text[c] = {'\\', 'u', '0', '0', static_cast<unsigned char>(kHexDigits[c >> 4]),
                         static_cast<unsigned char>(kHexDigits[c & 0xF]), 0, 0};
    }
    for (const unsigned char c : {'"', '\\'}) {
        table.length[c] = 2;
        table.text[c] = {'\\', c, 0, 0, 0, 0, 0, 0};
    }
    return table;
}();
static_assert(kEscapes.length['/'] == 0 && kEscapes.length[0x7F] == 0 && kEscapes.length[0x1F] == 6);

inline bool is_plain(std::uint32_t byte) noexcept { return kEscapes.length[byte] == 0; }

// Writes the escape of a byte that is not plain and returns the new end: two
// bytes for '"' and '\\', six for a control character. Eight bytes from
// `out` may be written.
inline unsigned char* write_escape(unsigned char* out, std::uint32_t byte) noexcept {
    std::memcpy(out, kEscapes.text[byte].data(), 8);
    return out + kEscapes.length[byte];
}

inline std::size_t distance(const unsigned char* from, const unsigned char* to) noexcept {
    return static_cast<std::size_t>(to - from);
}

// The interpreter's own exception for a string without a UTF-8 form: asking
// it for the UTF-8 form fails exactly as a caller of that function sees it,
// and a failed call leaves nothing cached in the string.
Failure lone_surrogate_error(PyObject* text) {
    Py_ssize_t length = 0;
    if (PyUnicode_AsUTF8AndSize(text, &length) == nullptr) return Failure::pending();
    return Failure::internal("a str with a surrogate code point was encoded as UTF-8");
}

// Encodes UCS-1, UCS-2 or UCS-4 storage to UTF-8 while escaping. A UCS-1
// string reaches here only when it holds a code point from U+0080 up. Runs
// of plain ASCII go eight code points at a time (plain_ascii_units). After a
// block that is not all plain ASCII, a stretch of code points is encoded one
// by one before the next block is tried; the stretch doubles with every
// failed try, up to kLongestStretch, and falls back to one block after a
// success. Mostly-ASCII text then leaves the slow loop soon after an accent,
// and text without ASCII runs pays a failed test only every 64 code points.
template <typename Unit>
Failure write_units(OutputBuffer& output, PyObject* text, const Unit* units,
                          std::size_t count) {
    if (!output.push('"')) return Failure::out_of_memory();
    std::size_t i = 0;
    std::size_t stretch = kUnitsPerBlock;
    while (i < count) {
        const std::size_t end = i + (count - i < kUnitsPerReservation ? count - i : kUnitsPerReservation);
        if (!output.reserve(kMaxBytesPerCodePoint * (end - i) + kEscapeOverhang)) return Failure::out_of_memory();
        unsigned char* const start = output.writable();
        unsigned char* out = start;
        while (i < end) {
            if (end - i >= kUnitsPerBlock) {
                std::uint64_t block = 0;
                if (plain_ascii_units(units + i, &block)) {
                    string_detail::store(out, block);
                    out += kUnitsPerBlock;
                    i += kUnitsPerBlock;
                    stretch = kUnitsPerBlock;
                    continue;
                }
            }
            const std::size_t stop = end - i < stretch ? end : i + stretch;
            if (stretch < kLongestStretch) stretch *= 2;
            for (; i < stop; ++i) {
                const std::uint32_t c = units[i];
                if (c < 0x80) {
                    if (is_plain(c)) {
                        *out++ = static_cast<unsigned char>(c);
                    } else {
                        out = write_escape(out, c);
                    }
                } else if (c < 0x800) {
                    out = put_utf8_2(out, c);
                } else if constexpr (sizeof(Unit) > 1) {
                    if (c < 0x10000) {
                        // U+D800 to U+DFFF. A str keeps an astral character as
                        // one code point, so a surrogate unit is always a code
                        // point of its own, and those have no UTF-8 form.
                        if (c - 0xD800 < 0x800) return lone_surrogate_error(text);
                        out = put_utf8_3(out, c);
                    } else {
                        out = put_utf8_4(out, c);
                    }
                }
            }
        }
        output.advance(distance(start, out));
    }
    if (!output.push('"')) return Failure::out_of_memory();
    return Failure();
}

}  // namespace

bool write_utf8_string(OutputBuffer& output, const unsigned char* bytes, std::size_t length) noexcept {
    // A string without escapes needs exactly length + 2 bytes: no growth after this.
    if (!output.reserve(length + 2)) return false;
    output.put('"');
    // The plain prefix, copied as it is found.
    const std::size_t prefix = simd::copy_plain(output.writable(), bytes, length);
    output.advance(prefix);
    // From here on room is kept for every remaining input byte, the closing
    // quote and the escape overhang, plus five bytes for each of
    // `escapes_left` escapes (a byte that becomes six); when those run out,
    // room for the next kEscapesPerReservation is reserved at once, so
    // escape-dense text does not go to the buffer for every escape. After the
    // first stop byte the rest goes byte by byte until eight plain bytes in a
    // row show a longer run: the vector scanner then copies it up to the next
    // stop byte (it may write as many bytes as remain, which the room kept
    // for them covers).
    unsigned char* out = output.writable();
    std::size_t i = prefix;
    std::size_t escapes_left = 0;
    unsigned plain_in_a_row = 0;
    while (i < length) {
        const unsigned char byte = bytes[i];
        if (!is_plain(byte)) {
            if (escapes_left == 0) {
                output.advance(distance(output.writable(), out));
                const std::size_t room =
                    (length - i) + 1 + kEscapeOverhang + (kMaxBytesPerCodePoint - 1) * kEscapesPerReservation;
                if (!output.reserve(room)) return false;
                out = output.writable();
                escapes_left = kEscapesPerReservation;
            }
            --escapes_left;
            out = write_escape(out, byte);
            ++i;
            plain_in_a_row = 0;
            continue;
        }
        *out++ = byte;
        ++i;
        if (++plain_in_a_row < 8) continue;
        plain_in_a_row = 0;
        const std::size_t run = simd::copy_plain(out, bytes + i, length - i);
        out += run;
        i += run;
    }
    *out++ = '"';
    output.advance(distance(output.writable(), out));
    return true;
}

Failure write_general_string(OutputBuffer& output, PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
    // Only strings made through the long-deprecated Py_UNICODE constructors
    // can be unready before 3.12; from 3.12 on every str is ready.
    if (PyUnicode_READY(text) < 0) return Failure::pending();
#endif
    const std::size_t count = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const void* data = PyUnicode_DATA(text);
    if (py::is_ascii(text)) {
        // ASCII storage is its own UTF-8 form.
        if (!write_utf8_string(output, static_cast<const unsigned char*>(data), count)) {
            return Failure::out_of_memory();
        }
        return Failure();
    }
    // Whoever asked the str for its UTF-8 form first (PyUnicode_AsUTF8 and
    // the like) left it cached in the object: escaping from those bytes is a
    // block copy, where transcoding goes code point by code point. Nothing is
    // cached here, so a string without the form keeps its size.
    const unsigned char* utf8 = nullptr;
    std::size_t utf8_length = 0;
    if (py::cached_utf8(text, &utf8, &utf8_length)) {
        if (!write_utf8_string(output, utf8, utf8_length)) return Failure::out_of_memory();
        return Failure();
    }
    const int kind = PyUnicode_KIND(text);
    if (kind == PyUnicode_1BYTE_KIND) {
        return write_units(output, text, static_cast<const Py_UCS1*>(data), count);
    }
    if (kind == PyUnicode_2BYTE_KIND) {
        return write_units(output, text, static_cast<const Py_UCS2*>(data), count);
    }
    return write_units(output, text, static_cast<const Py_UCS4*>(data), count);
}

}  // namespace merlux::ser
