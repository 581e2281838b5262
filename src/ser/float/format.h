// Shortest round-trip text of a double, in merlux's fixed layout.
#pragma once

#include <cstddef>

namespace merlux::ser {

// Longest text of one float: a minus sign, "0.", four zeros and 17 digits, or
// -1.7976931348623157e+308; both are 24 bytes.
inline constexpr std::size_t kMaxFloatText = 24;

// Writes the text of a finite double into `out` and returns its length: the
// shortest decimal that reads back as the same double, plain for decimal
// exponents -5 to 15 ("0.00001", "100.0"), scientific outside ("1e-6",
// "1.5e+16"). `out` must have room for kMaxFloatText bytes, which may all be
// written whatever the length. The caller refuses infinities and NaN beforehand.
std::size_t format_finite_double(double value, char* out) noexcept;

}  // namespace merlux::ser
