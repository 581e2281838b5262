// A float value as JSON number text.
#pragma once

#include <cmath>

#include "errors.h"
#include "ser/float/format.h"
#include "ser/output_buffer.h"

namespace merlux::ser {

// Appends a separating comma when `comma` is 1 and the shortest round-trip
// text of a finite double, with one reservation of 1 + kMaxFloatText bytes. False when the buffer could not grow.
[[nodiscard]] inline bool write_finite_float(OutputBuffer& output, double value, std::size_t comma = 0) noexcept {
    if (!output.reserve(1 + kMaxFloatText)) return false;
    unsigned char* out = output.writable();
    out[0] = ',';
    output.advance(comma + format_finite_double(value, reinterpret_cast<char*>(out + comma)));
    return true;
}

// write_finite_float, refusing infinities and NaN, which JSON has no form for.
[[nodiscard]] inline Failure write_float(OutputBuffer& output, double value) {
    if (!std::isfinite(value)) return Failure::non_finite_float();
    if (!write_finite_float(output, value)) return Failure::out_of_memory();
    return Failure();
}

}  // namespace merlux::ser
