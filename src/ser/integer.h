// Integers as JSON number text: an optional minus sign and decimal digits.
#pragma once

#include <Python.h>

#include <cstdint>

#include "captured_error.h"
#include "ser/output_buffer.h"

namespace merlux::ser {

// Longest decimal of an unsigned 64-bit value: 18446744073709551615.
inline constexpr std::size_t kMaxU64Digits = 20;

// Appends the decimal digits of `n` (no sign, no leading zero) with one
// reservation of kMaxU64Digits bytes. False when the buffer could not grow.
[[nodiscard]] bool write_u64(OutputBuffer& output, std::uint64_t n) noexcept;

// Appends the decimal text of an int (or int subclass instance; the caller
// has tested the type's int flag and caught True and False before). Values
// from -2^63 to 2^64-1 are formatted here from the numeric value; anything
// larger is written as the text of str(value), unchecked, which for a
// subclass may run its __str__. Returns an empty error on success.
[[nodiscard]] CapturedError write_integer(OutputBuffer& output, PyObject* value);

}  // namespace merlux::ser
